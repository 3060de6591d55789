#pragma once
/**
 * What the web page keeps for one accepted connection. It is a child of the connection's
 * socket, so it lives exactly as long as the socket does, however the socket ends. That
 * matters for the slot: Qt HttpServer cuts every signal connection of a socket it hands to
 * its WebSocket server, so a slot given back on the socket's destroyed() signal was never
 * given back for a push channel, and after 512 of them the page refused everyone.
 *
 * It holds:
 *  - the connection's slot in TConnectionSlots, given back in the destructor;
 *  - the idle limit: a connection that sends nothing for IdleMs is closed (counted from
 *    the last byte received or answer sent, and not while an answer is being worked out);
 *  - the header deadline: a request's header must be complete within the deadline of its
 *    first byte (of the accept, for the first request). Bytes that trickle in do not move
 *    it, so a client sending one header line every few seconds cannot hold a slot for
 *    longer than that; the body of an upload is not under it;
 *  - for a push channel, the cap on unsent output: a page that never reads (and keeps
 *    sending pings, each answered with a pong) is closed before its output piles up.
 */
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <memory>

class QTcpSocket;
class QTimer;
class TConnectionSlots;

class TWebConnection : public QObject
{
    Q_OBJECT
public:
    /** A connection that sends nothing for this long is closed (not a push channel). */
    static constexpr int IdleMs = 30 * 1000;

    /** Holds the slot taken for socket in slots until the socket is gone. */
    TWebConnection(QTcpSocket* socket, std::shared_ptr<TConnectionSlots> slots,
                   int headerDeadlineMs);
    ~TWebConnection() override;

    /** The object kept for socket; nullptr for a socket the page did not accept. */
    static TWebConnection* Of(QTcpSocket* socket);

    /** An answer went out: the next request's header gets a deadline of its own. */
    void Answered();
    /**
     * The request's answer is being worked out and will be sent later. Meanwhile the
     * client waits for us, so the idle limit does not run.
     */
    void SetAnswerPending();
    bool AnswerPending() const { return m_answerPending; }
    /**
     * The connection became a push channel: it may stay quiet for as long as the page is
     * open, and is closed when more than maxUnsentBytes of its output are not taken.
     */
    void Upgraded(qint64 maxUnsentBytes);
    /** A refused upload: what still comes is dropped, and the connection closed in ms. */
    void Linger(int ms);

private:
    enum class Stage
    {
        Header,  // a request's header is coming in, under the deadline
        Body,    // its header is complete
        Between, // answered; the next request has not begun
        Channel, // a push channel
        Closing, // refused; only waiting to be closed
    };
    void received();
    void watchOutput(qint64 maxUnsentBytes);

    QTcpSocket* m_socket;
    std::shared_ptr<TConnectionSlots> m_slots;
    QHostAddress m_peer;
    int m_headerDeadlineMs;
    QTimer* m_idle;
    QTimer* m_deadline;
    Stage m_stage = Stage::Header;
    /** The last bytes seen, so an end of header split over two reads is found. */
    QByteArray m_tail;
    bool m_answerPending = false;
};
