#pragma once
/**
 * A push-only line server: listens on all interfaces, greets every connection, reads and
 * ignores whatever clients send and sends lines to every connection. The call server and
 * the NCID-protocol server are two of these that differ only in their greeting and the
 * lines they send.
 *
 * All connections are non-blocking native sockets in one epoll set, watched by a single
 * QSocketNotifier on the main thread. This keeps an idle client at a few hundred bytes of
 * daemon memory and makes one event-loop round cost the same with 10 or 10,000 clients, so
 * a crowd of connecting clients cannot hold up a call.
 *
 * Bounds that keep one client from hurting the others:
 *  - output the kernel will not take is kept per connection up to outputCap() bytes
 *    (64 KB; the kernel's send buffer for the socket is sized after it too); a client
 *    that lets more pile up is closed. A send never blocks.
 *  - a client that sends more than MaxLineLength bytes without LF is closed.
 *  - clients outside the allowed list are closed before the greeting; each refusal is
 *    logged with the client's address, rate-limited by TRefusedClientLog.
 *  - when the process runs out of descriptors, accepting pauses for a second instead of
 *    spinning, and the failure is logged once per episode.
 */
#include "common/FileDescriptor.h"
#include "sharing/TClientFilter.h"
#include "sharing/TRefusedClientLog.h"
#include "sharing/TTcpSrvClient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <exception>
#include <vector>

class QSocketNotifier;
class QTimer;
struct epoll_event;

class TLineServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype DefaultOutputCap = 64 * 1024;
    static constexpr qsizetype MaxLineLength = 65536;

    /** Why the last listen() failed. */
    enum class ListenError
    {
        None,
        InvalidPort,
        PortInUse,
        PermissionDenied,
        AddressNotAvailable,
        Other
    };

    explicit TLineServer(QObject* parent = nullptr);
    ~TLineServer() override;

    /** The bytes every accepted connection gets first (empty: none). */
    void setGreeting(const QByteArray& greeting) { m_greeting = greeting; }
    const QByteArray& greeting() const { return m_greeting; }

    /**
     * Starts listening on port (0 picks a free one). The default address listens on every
     * interface, IPv4 and IPv6. On failure returns false; listenError() and errorString()
     * say why.
     */
    bool listen(quint16 port, const QHostAddress& address = QHostAddress::Any);
    /**
     * The same with the port as the settings hold it: a number from 1 to 65535, blanks
     * around it allowed. Any other text fails with ListenError::InvalidPort.
     */
    bool listen(const QString& port, const QHostAddress& address = QHostAddress::Any);
    /** Stops listening and closes every connection. */
    void close();
    bool isListening() const { return bool(m_listenFd); }
    quint16 serverPort() const { return m_port; }
    ListenError listenError() const { return m_listenError; }
    /**
     * The last failure in words, for a log line or a status: "port 50134 is already in
     * use", "not a valid port: abc", "no permission to listen on port 80, ...".
     */
    QString errorString() const { return m_error; }

    /** Open connections in the order they were accepted (index 0 is the oldest). */
    int clientCount() const { return int(m_clients.size()); }
    TTcpSrvClient* client(int index) const { return m_clients.at(size_t(index)); }

    /**
     * Sends line to every open connection, from the last accepted to the first. Never
     * blocks; a connection whose unsent output would pass the cap is closed, and a failing
     * connection does not stop the others.
     */
    void SendToAll(const QByteArray& line);

    /**
     * The longest queue of connections not yet taken that the system allows: the larger of
     * SOMAXCONN and net.core.somaxconn. A restarted daemon is met by every desktop client at
     * once; with a short queue the kernel drops the handshakes beyond it, and each of those
     * clients waits 1 s, 3 s, ... before it tries again.
     */
    static int MaxListenBacklog();

    /** Unsent output allowed per connection; RINGTELL_TEST_OUTPUT_CAP (bytes) lowers it. */
    qsizetype outputCap() const { return m_outputCap; }
    void setOutputCap(qsizetype bytes);

    /** Applies the "AllowedClients" setting to connections accepted from now on. */
    void setAllowedClients(const QString& list);
    const TClientFilter& allowedClients() const { return m_filter; }

    /**
     * Raises this process's open-file limit to its hard limit so that the number of clients
     * is bounded by the system only. Returns the soft limit now in force.
     */
    static quint64 RaiseOpenFileLimit();

Q_SIGNALS:
    /** A connection was accepted (ConnectedAt set); its greeting follows when this returns. */
    void clientConnected(TTcpSrvClient* client);

protected:
    /** Acts on a line a client sent (in client->LastLine). Client input has no effect. */
    virtual void ProcessClientRequest(TTcpSrvClient* client);
    /** A connection was accepted and has its greeting; what else it gets is the subclass's. */
    virtual void clientGreeted(TTcpSrvClient* client) { Q_UNUSED(client); }
    /** The connection is closed; its object goes once the events naming it are through. */
    virtual void clientClosed(TTcpSrvClient* client) { Q_UNUSED(client); }
    /** Sends bytes to one connection, bounded as SendToAll is. */
    void SendTo(TTcpSrvClient* client, const QByteArray& bytes)
    {
        sendTo(client, bytes.constData(), bytes.size());
    }

private:
    bool fail(ListenError kind, const QString& text);
    bool failSystem(int code, quint16 port, const QHostAddress& address);
    void onEvents();
    void acceptClients();
    void logRefusal(const QHostAddress& peer);
    void logHeldBackRefusals();
    void pauseAccepting();
    void resumeAccepting();
    void readClient(TTcpSrvClient* client);
    void ClientDataAvailable(TTcpSrvClient* client, const QByteArray& line);
    void sendTo(TTcpSrvClient* client, const char* data, qsizetype size);
    void flush(TTcpSrvClient* client);
    void watchWrites(TTcpSrvClient* client, bool on);
    void closeClient(TTcpSrvClient* client);
    void collectClosed();
    void ClientBgException(TTcpSrvClient* client, const std::exception& error);
    void IPCServerBgException(const std::exception& error);

    FileDescriptor m_epollFd;
    FileDescriptor m_listenFd;
    quint16 m_port = 0;
    QString m_error;
    ListenError m_listenError = ListenError::None;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_resumeTimer = nullptr;
    bool m_acceptPaused = false;
    bool m_acceptFailing = false;
    std::vector<TTcpSrvClient*> m_clients;
    /** Closed connections whose objects may still be named by events being dispatched. */
    std::vector<TTcpSrvClient*> m_closed;
    int m_dispatchDepth = 0;
    qsizetype m_outputCap = DefaultOutputCap;
    TClientFilter m_filter;
    TRefusedClientLog m_refusals;
    QElapsedTimer m_clock;
    QTimer* m_refusalSummaryTimer = nullptr;
    QByteArray m_greeting;
};
