#pragma once
/**
 * Decides which refusals of clients outside "AllowedClients" reach the log, so that a
 * misconfigured desktop can be found from the log while a port scan or a client that
 * retries forever cannot flood it.
 *
 *  - Each address is logged once, then again at the earliest RepeatMs later, with how
 *    often it was refused in between (a desktop client retries once a minute).
 *  - At most LinesPerWindow addresses are logged per WindowMs; the refusals held back
 *    beyond that are told in one summary line when the window is over.
 *  - At most MaxAddresses addresses are remembered.
 *
 * Time is passed in (milliseconds of a monotonic clock), which keeps this free of timers.
 */
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

class TRefusedClientLog
{
public:
    static constexpr qint64 WindowMs = 60 * 1000;
    static constexpr int LinesPerWindow = 10;
    static constexpr qint64 RepeatMs = 60 * 60 * 1000;
    static constexpr int MaxAddresses = 1024;

    /**
     * The lines to log for a refusal of address at nowMs: none, its own, or the summary of
     * a window that is over and then its own.
     */
    QStringList refused(const QHostAddress& address, qint64 nowMs);
    /**
     * The summary of the refusals held back in a window that is over at nowMs, or an empty
     * text; call it when windowEnd() has passed.
     */
    QString summary(qint64 nowMs);
    /** When the current window ends, if refusals were held back in it; -1 otherwise. */
    qint64 windowEnd() const { return m_heldBack > 0 ? m_windowStart + WindowMs : -1; }

private:
    struct Seen
    {
        qint64 loggedAt = 0;
        qint64 refusedSince = 0;
    };
    void forgetOld(qint64 nowMs);

    QHash<QString, Seen> m_seen;
    qint64 m_windowStart = -WindowMs;
    int m_linesInWindow = 0;
    qint64 m_heldBack = 0;
};
