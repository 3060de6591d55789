#pragma once
/**
 * The "AllowedClients" setting: addresses and CIDR ranges, comma-separated, IPv4 and IPv6.
 * An empty setting lets every client in. A client reaching a dual-stack listener over IPv4
 * shows up as an IPv4-mapped IPv6 address (::ffff:a.b.c.d); it is matched as the IPv4
 * address it is, so "192.168.1.0/24" admits it.
 */
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TClientFilter
{
public:
    TClientFilter() = default;
    /** Parses the setting's text; unreadable entries are kept in invalidEntries(). */
    explicit TClientFilter(const QString& text);

    /**
     * True when the address may connect. A setting that names entries but none that can be
     * read admits nobody: a mistyped list must not silently open the server to everyone.
     */
    bool allows(const QHostAddress& address) const;
    bool acceptsEveryone() const { return m_ranges.isEmpty() && m_invalid.isEmpty(); }
    const QStringList& invalidEntries() const { return m_invalid; }

private:
    QList<QPair<QHostAddress, int>> m_ranges;
    QStringList m_invalid;
};
