/*
 * Chooses the line class a name calls for: a SIP account first, then a network URL, otherwise a
 * modem. problemOf passes empty and network names through and leaves the rest to the modem's
 * file-system check.
 */
#include "telephony/TelephonyLine.h"

#include "telephony/ModemLine.h"
#include "telephony/NetworkLine.h"
#include "telephony/SipLine.h"

std::unique_ptr<TelephonyLine> TelephonyLine::create(const QString& lineName)
{
    if (SipLine::isSipName(lineName))
        return std::make_unique<SipLine>();
    if (NetworkLine::isNetworkName(lineName))
        return std::make_unique<NetworkLine>();
    // Any name neither test matches, such as a device path, becomes a modem line.
    return std::make_unique<ModemLine>();
}

TelephonyLine::NameProblem TelephonyLine::problemOf(const QString& lineName)
{
    if (lineName.trimmed().isEmpty() || NetworkLine::isNetworkName(lineName))
        return NameProblem::None;
    return ModemLine::problemOf(lineName);
}
