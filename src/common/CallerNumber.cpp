/*
 * Puts hyphens into ten-character numbers, 5551234567 becoming 555-123-4567; others pass
 * unchanged.
 */
#include "common/CallerNumber.h"

QString FormatCallerID(const QString& number)
{
    if (number.size() != 10)
        return number;
    return number.left(3) + QLatin1Char('-') + number.mid(3, 3) + QLatin1Char('-') + number.mid(6);
}
