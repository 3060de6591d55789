/*
 * Counts requests per client key in fixed windows. A window starts at an address's first request
 * and is replaced by a new one once WindowMs has passed. Allow counts requests, while Exhausted
 * and RetryAfterMs only read the table.
 */
#include "web/TRequestLimiter.h"

QString TRequestLimiter::KeyOf(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

bool TRequestLimiter::Allow(const QHostAddress& address, qint64 nowMs)
{
    const QString key = KeyOf(address);
    auto it = m_windows.find(key);
    if (it == m_windows.end()) {
        // When the table is full, expired windows are dropped first. If none has expired, the
        // entry the hash iterates first is dropped.
        if (m_windows.size() >= MaxAddresses) {
            for (auto old = m_windows.begin(); old != m_windows.end();) {
                if (nowMs - old->startMs >= WindowMs)
                    old = m_windows.erase(old);
                else
                    ++old;
            }
            if (m_windows.size() >= MaxAddresses)
                m_windows.erase(m_windows.begin());
        }
        it = m_windows.insert(key, Window{nowMs, 0});
    }
    if (nowMs - it->startMs >= WindowMs)
        *it = Window{nowMs, 0};
    // A refused request is not counted. With a limit of 3, the fourth request in a window returns
    // false and the count stays 3.
    if (it->count >= m_limit)
        return false;
    ++it->count;
    return true;
}

bool TRequestLimiter::Exhausted(const QHostAddress& address, qint64 nowMs) const
{
    const auto it = m_windows.constFind(KeyOf(address));
    return it != m_windows.constEnd() && nowMs - it->startMs < WindowMs && it->count >= m_limit;
}

qint64 TRequestLimiter::RetryAfterMs(const QHostAddress& address, qint64 nowMs) const
{
    if (!Exhausted(address, nowMs))
        return 0;
    // A window started at 1000, with now at 31000, gives 1000 + 60000 - 31000 = 30000 ms.
    return m_windows.value(KeyOf(address)).startMs + WindowMs - nowMs;
}
