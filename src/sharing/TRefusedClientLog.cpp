/*
 * Decides, per refused address and per one-minute window, whether a refusal becomes a log line,
 * using only the times passed in. refused() first checks the address's own repeat limit, then
 * closes a finished window (prepending its summary), then checks the window's line quota, and only
 * then records the address as logged. summary() is also called on its own once windowEnd() has
 * passed, so held-back counts are reported even when no further refusal arrives.
 */
#include "sharing/TRefusedClientLog.h"

namespace {

/** A client on the dual-stack listener that came over IPv4 is shown as the IPv4 address. */
QString addressText(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

QStringList TRefusedClientLog::refused(const QHostAddress& address, qint64 nowMs)
{
    QStringList lines;
    const QString key = addressText(address);
    auto it = m_seen.find(key);
    // A repeat within the hour is only counted. It is checked before the window quota, so a client
    // retrying every minute never uses up lines in the window.
    if (it != m_seen.end() && nowMs - it->loggedAt < RepeatMs) {
        ++it->refusedSince;
        return lines;
    }
    // m_windowStart starts at -WindowMs, so the first refusal, even at nowMs 0, opens a window: 0
    // - (-60000) >= 60000.
    if (nowMs - m_windowStart >= WindowMs) {
        const QString held = summary(nowMs);
        if (!held.isEmpty())
            lines << held;
        m_windowStart = nowMs;
        m_linesInWindow = 0;
    }
    // A held-back refusal is not recorded in m_seen, so the same address may still get its own
    // line in a later window.
    if (m_linesInWindow >= LinesPerWindow) {
        ++m_heldBack;
        return lines;
    }
    ++m_linesInWindow;
    QString line = QStringLiteral("Refused a client outside AllowedClients: ") + key;
    if (it != m_seen.end() && it->refusedSince > 0)
        line += QStringLiteral(" (refused %1 more %2 since it was last logged)")
                    .arg(it->refusedSince)
                    .arg(it->refusedSince == 1 ? QStringLiteral("time") : QStringLiteral("times"));
    if (it == m_seen.end()) {
        // Old addresses are dropped only when a new one must be added, which keeps m_seen at most
        // MaxAddresses.
        if (m_seen.size() >= MaxAddresses)
            forgetOld(nowMs);
        it = m_seen.insert(key, Seen{});
    }
    it->loggedAt = nowMs;
    it->refusedSince = 0;
    lines << line;
    return lines;
}

QString TRefusedClientLog::summary(qint64 nowMs)
{
    // m_heldBack is cleared only when a summary is produced; otherwise it keeps counting into the
    // running window.
    if (m_heldBack == 0 || nowMs - m_windowStart < WindowMs)
        return QString();
    const QString text =
        QStringLiteral("Refused %1 more %2 from clients outside AllowedClients within a minute; "
                       "not logged one by one")
            .arg(m_heldBack)
            .arg(m_heldBack == 1 ? QStringLiteral("connection") : QStringLiteral("connections"));
    m_heldBack = 0;
    return text;
}

void TRefusedClientLog::forgetOld(qint64 nowMs)
{
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (nowMs - it->loggedAt >= RepeatMs)
            it = m_seen.erase(it);
        else
            ++it;
    }
    if (m_seen.size() >= MaxAddresses)
        m_seen.clear(); // a flood of new addresses within the hour: start afresh
}
