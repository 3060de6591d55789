#pragma once
/**
 * The web page's connections counted against two limits: all of them at once, and those
 * of one client address. The second keeps a single machine (or a script on it) from
 * holding every slot of the first, so the rest of the household is still served while one
 * address misbehaves.
 *
 * A slot is taken when a connection is accepted and given back when its socket object is
 * destroyed, however it ended (answered, reset, upgraded to a push channel and closed).
 */
#include <QHash>
#include <QHostAddress>
#include <QString>

class TConnectionSlots
{
public:
    TConnectionSlots(int total, int perAddress) : m_total(total), m_perAddress(perAddress) {}

    /** Takes a slot for a connection from address; false when either limit is reached. */
    bool Take(const QHostAddress& address);
    /** Gives back the slot Take() gave for address. */
    void Give(const QHostAddress& address);
    /** Whether address holds as many connections as it may (without taking one). */
    bool AddressFull(const QHostAddress& address) const;

    int Count() const { return m_count; }
    int CountOf(const QHostAddress& address) const;

private:
    int m_total;
    int m_perAddress;
    int m_count = 0;
    QHash<QString, int> m_byAddress;
};
