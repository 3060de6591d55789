/*
 * Counts open connections overall and per client key from TRequestLimiter::KeyOf, so an IPv4
 * client reached over IPv6 shares one count. Take checks both limits before adding, and Give
 * undoes one Take.
 */
#include "web/TConnectionSlots.h"

#include "web/TRequestLimiter.h"

bool TConnectionSlots::Take(const QHostAddress& address)
{
    const QString key = TRequestLimiter::KeyOf(address);
    if (m_count >= m_total || m_byAddress.value(key) >= m_perAddress)
        return false;
    ++m_byAddress[key];
    ++m_count;
    return true;
}

void TConnectionSlots::Give(const QHostAddress& address)
{
    const auto it = m_byAddress.find(TRequestLimiter::KeyOf(address));
    // Give for an address with no entry changes neither count.
    if (it == m_byAddress.end())
        return;
    --m_count;
    // An address with nothing open is forgotten: the table holds open connections only.
    if (--*it <= 0)
        m_byAddress.erase(it);
}

bool TConnectionSlots::AddressFull(const QHostAddress& address) const
{
    return CountOf(address) >= m_perAddress;
}

int TConnectionSlots::CountOf(const QHostAddress& address) const
{
    return m_byAddress.value(TRequestLimiter::KeyOf(address));
}
