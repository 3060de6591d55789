#pragma once
/**
 * Checks sign-in passwords away from the event loop. A check runs PBKDF2 over the stored
 * digest (TWebPassword::Iterations rounds, over a tenth of a second): run on the event
 * loop, 200 addresses trying 5 passwords each held up a call to the clients by half a
 * minute. The checks run one at a time on a thread of their own, and each answer comes
 * back to the event loop as a queued signal.
 *
 * Limits keep the checks themselves from becoming the load, each refusing at once with
 * the time to wait before trying again:
 *  - FailuresPerAddress wrong passwords a minute from one client address;
 *  - MaxInFlight checks started and not yet answered, from all addresses together;
 *  - PerMinute checks started a minute, from all addresses together, so that many
 *    addresses guessing at once get no more than that between them, and the hashing
 *    takes at most a few seconds of one core a minute.
 * A crowd of guessers can keep a person from signing in for a while this way, but never
 * from the calls; a page already signed in keeps its session.
 */
#include "web/TRequestLimiter.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>

class TWebSignIns : public QObject
{
    Q_OBJECT
public:
    static constexpr int FailuresPerAddress = 5;
    static constexpr int MaxInFlight = 2;
    static constexpr int PerMinute = 30;
    static constexpr qint64 WindowMs = TRequestLimiter::WindowMs;
    /** What a refusal for checks under way asks to wait: about one check's time. */
    static constexpr qint64 BusyRetryMs = 1000;

    /** Called on this object's thread with the outcome of one check. */
    using Done = std::function<void(bool matches)>;

    explicit TWebSignIns(QObject* parent = nullptr);
    /** Drops the checks not yet begun and waits for the one under way. */
    ~TWebSignIns() override;

    /**
     * Starts checking password against the stored digest for a client at address, at
     * nowMs; done gets the answer later, from the event loop, with a wrong password already
     * counted against the address. Returns 0 when the check started, or else the
     * milliseconds to wait before trying again (done is then never called).
     */
    qint64 Start(const QString& digest, const QString& password, const QHostAddress& address,
                 qint64 nowMs, Done done);
    /** Checks started whose answer has not come back yet. */
    int InFlight() const { return int(m_pending.size()); }

Q_SIGNALS:
    /** From the checking thread: check id is done. */
    void checked(quint64 id, bool matches);

private:
    void finish(quint64 id, bool matches);

    struct Pending
    {
        QHostAddress address;
        qint64 startedMs = 0;
        Done done;
    };
    QThreadPool m_pool;
    TRequestLimiter m_failures{FailuresPerAddress};
    /** When each check of the last minute started, oldest first. */
    std::deque<qint64> m_started;
    QHash<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
};
