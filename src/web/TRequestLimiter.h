#pragma once
/**
 * Counts requests per client address in windows of one minute and says when an address
 * has used up its share, so one browser gone wild (or a script guessing passwords) cannot
 * keep the daemon busy. Time is passed in, which keeps this free of timers.
 */
#include <QHash>
#include <QHostAddress>

class TRequestLimiter
{
public:
    static constexpr qint64 WindowMs = 60 * 1000;
    /** Addresses remembered at most; beyond, the oldest windows are dropped. */
    static constexpr int MaxAddresses = 4096;

    explicit TRequestLimiter(int perWindow) : m_limit(perWindow) {}

    /** Counts one request of address at nowMs; false when it is beyond the limit. */
    bool Allow(const QHostAddress& address, qint64 nowMs);
    /** Whether address has used up its share at nowMs, without counting. */
    bool Exhausted(const QHostAddress& address, qint64 nowMs) const;
    /** Milliseconds until address may send again (0 when it may now). */
    qint64 RetryAfterMs(const QHostAddress& address, qint64 nowMs) const;

    /** The name a client is counted under: an IPv4 client reached over IPv6 is itself. */
    static QString KeyOf(const QHostAddress& address);

private:
    struct Window
    {
        qint64 startMs = 0;
        int count = 0;
    };
    int m_limit;
    QHash<QString, Window> m_windows;
};
