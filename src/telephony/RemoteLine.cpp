/*
 * Carries the opening, stopping and back-off steps shared by remote lines. m_state runs Closed →
 * Opening → Up, or into Waiting after a failure. The retry timer calls the subclass's retry() only
 * while the state is still Waiting. cameUp() emits opened() when it came from Opening, and
 * Restored otherwise.
 */
#include "telephony/RemoteLine.h"

#include <QEventLoop>

RemoteLine::RemoteLine(QObject* parent) : TelephonyLine(parent)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Waiting)
            retry();
    });
}

void RemoteLine::setBackoff(int firstMs, int maxMs)
{
    // Clamped so the first delay is at least 1 ms and the longest is at least the first, e.g. (0,
    // 0) gives 1 and 1. The next delay starts over.
    m_firstDelayMs = qMax(1, firstMs);
    m_maxDelayMs = qMax(m_firstDelayMs, maxMs);
    m_nextDelayMs = m_firstDelayMs;
}

void RemoteLine::close()
{
    // The count lets AddressedLine::open() notice a close() that ran inside its wait.
    ++m_closings;
    stop();
    m_name.clear();
}

void RemoteLine::stop()
{
    const bool wasOpening = m_state == State::Opening;
    m_state = State::Closed;
    m_retryTimer.stop();
    release();
    if (wasOpening)
        Q_EMIT failed(QStringLiteral("the line was closed while it was being opened"));
}

std::optional<QString>
RemoteLine::waitForOpening(const std::function<std::optional<QString>()>& begin)
{
    // Both connections are removed after the wait. A line that neither failed nor ended up open
    // counts as closed.
    std::optional<QString> failure;
    QEventLoop loop;
    const auto opened = connect(this, &RemoteLine::opened, &loop, &QEventLoop::quit);
    const auto failed = connect(this, &RemoteLine::failed, &loop, [&](const QString& message) {
        failure = message;
        loop.quit();
    });
    if (const std::optional<QString> error = begin())
        failure = error;
    else if (isOpening())
        loop.exec(); // The line's own timer ends this wait.
    disconnect(opened);
    disconnect(failed);
    if (!failure && !isOpen())
        failure = QStringLiteral("the line was closed");
    return failure;
}

void RemoteLine::cameUp()
{
    m_retryTimer.stop();
    m_upSince.start();
    const State before = m_state;
    m_state = State::Up;
    if (before == State::Opening)
        Q_EMIT opened();
    else
        tell(Report::Restored);
}

int RemoteLine::scheduleRetry()
{
    m_state = State::Waiting;
    // Returns the current delay and doubles the next one up to the maximum: with 1000 and 60000
    // that gives 1000, 2000 and so on to 32000, then 60000 from there on.
    const int delay = m_nextDelayMs;
    m_nextDelayMs = qMin(m_maxDelayMs, delay * 2);
    m_retryTimer.start(delay);
    return delay;
}

void RemoteLine::resetBackoffIfHeld()
{
    // m_upSince is invalid until the line first came up, so nothing is reset before that.
    if (m_upSince.isValid() && m_upSince.elapsed() >= m_maxDelayMs)
        m_nextDelayMs = m_firstDelayMs;
}

TelephonyLine::Report RemoteLine::reportEnded(const QString& line, const QString& call,
                                              TCall::Outcome outcome, int durationSeconds)
{
    Report ended;
    ended.kind = Report::Ended;
    ended.line = line;
    ended.call = call;
    ended.outcome = outcome;
    ended.durationSeconds = durationSeconds;
    Q_EMIT report(ended);
    return ended;
}

void RemoteLine::reportIdle(const Report& ended)
{
    Report idle = ended;
    idle.kind = Report::Idle;
    Q_EMIT report(idle);
}
