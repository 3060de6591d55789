#pragma once
#include <QString>

/**
 * The form in which the program shows, stores and matches a reported number: a number of
 * exactly ten characters is written AAA-BBB-CCCC, any other is kept as it came. The call
 * handler applies it to every number a line reports, and the contacts import to every
 * number it stores, so that an imported caller is found when the line reports the number.
 */
QString FormatCallerID(const QString& number);
