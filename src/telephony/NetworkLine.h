#pragma once
/**
 * A telephone line behind a network caller-ID source: a Fritz!Box call monitor
 * ("fritzbox://HOST[:PORT]", port 1012 by default) or an NCID server ("ncid://HOST[:PORT]",
 * port 3333 by default). It never blocks: the connection is made, read and watched on the
 * event loop, and it reports calls in the telephony control's terms (Ring for a call
 * offered, CallerId, NoCarrier when the last call in progress is over).
 *
 * A connection that drops, times out, or delivers what is not the source's protocol (a
 * line over 4 KB, binary data) is reported once by fault() and made again with back-off:
 * 1 s, doubling with every further failure, at most 60 s; the delay starts again at 1 s
 * once a connection has held for the longest delay. TCP keep-alive finds a source that
 * lost power within about a minute.
 */
#include "telephony/CallerIdParser.h"
#include "telephony/LineSplitter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class QTcpSocket;

class NetworkLine : public QObject
{
    Q_OBJECT

public:
    enum class Protocol
    {
        FritzBox,
        Ncid
    };

    struct Address
    {
        Protocol protocol = Protocol::FritzBox;
        QString host;
        quint16 port = 0;
        /** "fritzbox://host:port" with the port always written: one name per source. */
        QString url() const;
    };

    static constexpr quint16 FritzBoxPort = 1012;
    static constexpr quint16 NcidPort = 3333;
    /** Calls in progress at once that are told apart; a source never has more. */
    static constexpr int MaxCalls = 16;

    /** True when lineName is written as a network line's URL, valid or not. */
    static bool isNetworkName(const QString& lineName);
    /** The address lineName names; nothing, with the reason in *error, when it names none. */
    static std::optional<Address> addressOf(const QString& lineName, QString* error = nullptr);

    explicit NetworkLine(QObject* parent = nullptr);
    ~NetworkLine() override;

    /**
     * Starts connecting; opened() follows when the source is there (an NCID server has
     * greeted), failed() when it is not within timeoutMs. Later connections wait as long.
     */
    void open(const Address& address, int timeoutMs);
    /** Drops the connection and stops reconnecting; an open() in progress ends with failed(). */
    void close();
    /**
     * After an open() that failed: tries again with back-off as after a fault, and says
     * restored() once the source is there. close() stops it.
     */
    void keepTrying();

    bool isOpening() const { return m_state == State::Opening; }
    bool isUp() const { return m_state == State::Up; }

    /**
     * While paused nothing more is read: the bytes wait in the socket's bounded buffer and
     * the kernel's, and TCP slows the source down. Lines already read are handled.
     */
    void setPaused(bool paused);

    /** The first reconnection delay and the longest (milliseconds). */
    void setBackoff(int firstMs, int maxMs);

Q_SIGNALS:
    void opened();
    void failed(const QString& message);
    void report(const CallerIdParser::Report& report);
    /** The connection was lost or the source misbehaved; a reconnection is scheduled. */
    void fault(const QString& message);
    /** The next reconnection is tried after delayMs. */
    void reconnecting(int delayMs);
    /** Connected again after a fault. */
    void restored();

private:
    enum class State
    {
        Closed,
        Opening,
        Up,
        Waiting,
        Reconnecting
    };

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
    void offerIdentified(const QString& id, const CallerIdParser::Report& caller);
    void offerRinging(const QString& id);
    void finish(const QString& id);
    void emitKind(CallerIdParser::Report::Kind kind);

    struct Call
    {
        QString id;
        bool identified = false;
    };

    Address m_address;
    int m_timeoutMs = 5000;
    int m_firstDelayMs = 1000;
    int m_maxDelayMs = 60000;
    int m_nextDelayMs = 1000;
    State m_state = State::Closed;
    bool m_greeted = false;
    bool m_paused = false;
    QPointer<QTcpSocket> m_socket;
    LineSplitter m_splitter;
    QList<Call> m_calls;
    QTimer m_attemptTimer;
    QTimer m_reconnectTimer;
    QElapsedTimer m_upSince;
};
