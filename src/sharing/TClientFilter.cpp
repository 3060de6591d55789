/*
 * Parses the comma-separated setting into address and prefix-length ranges, keeping entries it
 * cannot read apart, and checks a connecting address against those ranges. An IPv4-mapped IPv6
 * address is tried both in that form and as plain IPv4.
 */
#include "sharing/TClientFilter.h"

namespace {

/** An IPv4-mapped IPv6 address as plain IPv4; any other address unchanged. */
QHostAddress unmapped(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    bool mapped = false;
    // mapped is set only for the ::ffff: form; any other IPv6 address is returned unchanged.
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

} // namespace

TClientFilter::TClientFilter(const QString& text)
{
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        QPair<QHostAddress, int> range;
        if (entry.contains(QLatin1Char('/'))) {
            range = QHostAddress::parseSubnet(entry);
        } else {
            const QHostAddress address(entry);
            const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            // A single address becomes a host range, /32 for IPv4 or /128 for IPv6; an unreadable
            // one gets -1 so the check below rejects it.
            range = {address, address.isNull() ? -1 : (v4 ? 32 : 128)};
        }
        if (range.first.isNull() || range.second < 0) {
            m_invalid.append(entry);
            continue;
        }
        // A mapped range of at least /96 is an IPv4 range in disguise.
        const QHostAddress plain = unmapped(range.first);
        if (plain.protocol() == QAbstractSocket::IPv4Protocol &&
            range.first.protocol() == QAbstractSocket::IPv6Protocol) {
            if (range.second >= 96)
                range = {plain, range.second - 96};
        }
        m_ranges.append(range);
    }
}

bool TClientFilter::allows(const QHostAddress& address) const
{
    // With only unreadable entries, no range exists and the loop below admits nobody.
    if (acceptsEveryone())
        return true;
    if (address.isNull())
        return false;
    const QHostAddress plain = unmapped(address);
    for (const auto& range : m_ranges) {
        // Both forms are tried so a mapped client matches a plain IPv4 range as well as an IPv6
        // range written in mapped form.
        if (plain.isInSubnet(range) || address.isInSubnet(range))
            return true;
    }
    return false;
}
