#pragma once
/**
 * The client end of call sharing: one connection to a server, whose lines are handed on one
 * by one through lineReceived().
 *
 * Reception keeps at most 1,023 bytes of a line. A complete line is taken out of the buffer
 * before it is handed on, because its handler may run the event loop (the call handler
 * waits and plays voice files) and so re-enter reception; the buffer is consistent at every
 * such point. A line that fills the buffer without LF is dropped, and reading resumes after
 * its LF. What is left of a line when the connection ends is dropped at the next connect.
 *
 * TCP keep-alive probes the server after 20 s of silence, so that a server that vanished
 * without closing (power loss) shows as not connected within about a minute.
 */
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>

class TIPCClient : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Unconnected,
        Connecting,
        Connected
    };
    Q_ENUM(State)

    /** Bytes of one line the client keeps (the buffer holds one more for a zero byte). */
    static constexpr int ReceiveCapacity = 1023;

    explicit TIPCClient(QObject* parent = nullptr);
    ~TIPCClient() override;

    /**
     * Starts connecting; a connection in place is dropped first. Returns false with error
     * set when the request cannot even be made (empty address, no port).
     */
    bool connectToServer(const QString& address, quint16 port, QString* error = nullptr);
    bool connectToServer(const QString& address, const QString& port, QString* error = nullptr);
    void disconnectFromServer();

    State state() const;

    /**
     * Keeps the event loop running while connecting. Returns as soon as the attempt ends,
     * when ending() says the program is being asked to end (checked every 50 ms), or after
     * timeoutMs, which gives the attempt up. Returns the state then.
     */
    State waitWhileConnecting(const std::function<bool()>& ending, int timeoutMs = 30000);

    /** Data bytes held of an unfinished line. */
    int ReceiveCount() const { return m_receiveCount; }
    QTcpSocket* socket() { return &m_socket; }

Q_SIGNALS:
    /** One line from the server without its LF; a CR before the LF is kept. */
    void lineReceived(const QString& line);
    void stateChanged(TIPCClient::State state);

private:
    void IPCClientDataAvailable();
    void handleCompleteLines();
    void resetReception();
    void onConnected();

    QTcpSocket m_socket;
    char m_receiveBuffer[ReceiveCapacity + 1] = {};
    int m_receiveCount = 0;
    /** Set after an overlong line was dropped: bytes are skipped up to and with the next LF. */
    bool m_skipToLf = false;
};
