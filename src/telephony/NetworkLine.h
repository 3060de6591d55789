#pragma once
/**
 * A telephone line behind a network caller-ID source: a Fritz!Box call monitor
 * ("fritzbox://HOST[:PORT]", port 1012 by default) or an NCID server ("ncid://HOST[:PORT]",
 * port 3333 by default). Apart from open() and probe(), which wait for their answer, it
 * never blocks: the connection is made, read and watched on the event loop, and it reports
 * calls as every line does (Offering, CallerId, Idle when the last call in progress is
 * over). A source that cannot be reached when the line is opened is looked for in the
 * background until close(); Restored tells when it is there.
 *
 * A connection that drops, times out, or delivers what is not the source's protocol (a
 * line over 4 KB, binary data) is reported once as a Fault and made again with back-off:
 * 1 s, doubling with every further failure, at most 60 s; the delay starts again at 1 s
 * once a connection has held for the longest delay. TCP keep-alive finds a source that
 * lost power within about a minute.
 */
#include "telephony/LineSplitter.h"
#include "telephony/RemoteLine.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class QTcpSocket;

struct NetworkLineAddress
{
    enum class Protocol
    {
        FritzBox,
        Ncid
    };

    Protocol protocol = Protocol::FritzBox;
    QString host;
    quint16 port = 0;
    /** "fritzbox://host:port" with the port always written: one name per source. */
    QString url() const;
};

class NetworkLine : public AddressedLine<NetworkLine, NetworkLineAddress>
{
    Q_OBJECT

public:
    using Protocol = NetworkLineAddress::Protocol;
    using Address = NetworkLineAddress;

    static constexpr quint16 FritzBoxPort = 1012;
    static constexpr quint16 NcidPort = 3333;
    /** Calls in progress at once that are told apart; a source never has more. */
    static constexpr int MaxCalls = 16;
    /** How long probe() tries a source. */
    static constexpr int ProbeTimeoutMs = 1000;

    /** True when lineName is written as a network line's URL, valid or not. */
    static bool isNetworkName(const QString& lineName);
    /** The address lineName names; nothing, with the reason in *error, when it names none. */
    static std::optional<Address> addressOf(const QString& lineName, QString* error = nullptr);

    explicit NetworkLine(QObject* parent = nullptr);
    ~NetworkLine() override;

    /**
     * While paused nothing more is read: the bytes wait in the socket's bounded buffer and
     * the kernel's, and TCP slows the source down. Lines already read are handled.
     */
    void setPaused(bool paused) override;

    /**
     * Starts connecting; opened() follows when the source is there (an NCID server has
     * greeted), failed() when it is not within timeoutMs. Later connections wait as long.
     */
    void start(const Address& address, int timeoutMs);
    /**
     * After a start() that failed: tries again with back-off as after a fault, and reports
     * Restored once the source is there. close() stops it.
     */
    void keepTrying();

    bool isUp() const { return isOpen(); }

Q_SIGNALS:
    /** The next reconnection is tried after delayMs. */
    void reconnecting(int delayMs);

private:
    /** start() and a wait for its answer with events running; the reason when it failed. */
    std::optional<QString> startAndWait(const Address& address, int timeoutMs) override;
    void openFailed(bool closedMeanwhile) override;
    /** Drops the connection. */
    void release() override;
    void retry() override;
    void connectSocket();
    void onConnected();
    void onSocketError();
    void onAttemptTimeout();
    void onReadyRead();
    void established();
    void attemptFailed(const QString& message);
    void lost(const QString& message);
    void scheduleReconnect();
    void dropSocket();
    QString socketErrorText() const;

    void handleLine(const QByteArray& line);
    void handleFritzBox(const QByteArray& line);
    void handleNcid(const QByteArray& line);
    /** A caller on connection id; a caller already told there means its end was missed. */
    void offerIdentified(const QString& id, const Report& caller);
    void offerRinging(const QString& id, int rings);
    void answered(const QString& id);
    /** The call on id is over, as Ended; Idle follows when it was the last one. */
    void finish(const QString& id, TCall::Outcome outcome = TCall::Outcome::Unknown,
                int durationSeconds = -1);

    struct Call
    {
        QString id;
        bool identified = false;
        bool answered = false;
        QString label;
    };

    int m_timeoutMs = 5000;
    bool m_greeted = false;
    bool m_paused = false;
    QPointer<QTcpSocket> m_socket;
    LineSplitter m_splitter;
    QList<Call> m_calls;
    QTimer m_attemptTimer;
};
