#pragma once
#include <QString>

/**
 * The kind of line a line name (the Modem setting, an entry of the device box) names: a
 * network caller-ID source is written as a URL, "fritzbox://HOST[:PORT]" or
 * "ncid://HOST[:PORT]"; anything else is a serial device. Asked by the telephony control,
 * which opens the line, and by the preferences dialog, which must not try to open a URL
 * while it is still being typed; it sits here so that both ask the same question.
 */
bool IsNetworkLineName(const QString& lineName);
