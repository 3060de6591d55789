#pragma once
#include <QString>

/**
 * The kind of line a line name (the Modem setting, an entry of the device box) names: a
 * network caller-ID source is written as a URL, "fritzbox://HOST[:PORT]" or
 * "ncid://HOST[:PORT]", a SIP account as "sip:USER@REGISTRAR[:PORT][;transport=...]";
 * anything else is a serial device. The telephony control asks it to make the line object
 * a name calls for.
 */
bool IsNetworkLineName(const QString& lineName);
/** True for a SIP account's name, which is a network line too. */
bool IsSipLineName(const QString& lineName);
