#include "web/TWebSignIns.h"

#include "web/TWebPassword.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int NiceCheckingThread = 10;

/**
 * Lowers the checking thread's share of a busy machine (Linux keeps a nice value per
 * thread), so that the event loop, and with it the calls, comes first. A check still gets
 * its turn: a niced thread is slowed, never stopped.
 */
void yieldToEventLoop()
{
    thread_local bool done = false;
    if (!done) {
        ::setpriority(PRIO_PROCESS, ::gettid(), NiceCheckingThread);
        done = true;
    }
}

} // namespace

TWebSignIns::TWebSignIns(QObject* parent) : QObject(parent)
{
    // One check at a time: the other core stays with the event loop on a small board.
    m_pool.setMaxThreadCount(1);
    connect(this, &TWebSignIns::checked, this, &TWebSignIns::finish, Qt::QueuedConnection);
}

TWebSignIns::~TWebSignIns()
{
    m_pool.clear();
    m_pool.waitForDone();
}

qint64 TWebSignIns::Start(const QString& digest, const QString& password,
                          const QHostAddress& address, qint64 nowMs, Done done)
{
    if (m_failures.Exhausted(address, nowMs))
        return m_failures.RetryAfterMs(address, nowMs);
    if (m_pending.size() >= MaxInFlight)
        return BusyRetryMs;
    while (!m_started.empty() && nowMs - m_started.front() >= WindowMs)
        m_started.pop_front();
    if (m_started.size() >= size_t(PerMinute))
        return m_started.front() + WindowMs - nowMs;

    m_started.push_back(nowMs);
    const quint64 id = m_nextId++;
    m_pending.insert(id, Pending{address, nowMs, std::move(done)});
    m_pool.start([this, id, digest, password] {
        yieldToEventLoop();
        Q_EMIT checked(id, TWebPassword::Matches(digest, password));
    });
    return 0;
}

void TWebSignIns::finish(quint64 id, bool matches)
{
    const Pending pending = m_pending.take(id);
    if (!matches)
        m_failures.Allow(pending.address, pending.startedMs);
    if (pending.done)
        pending.done(matches);
}
