/*
 * Builds a call record stamped with the current time: "BLOCKED" marks the number withheld, "NO
 * DATA" leaves a field empty, and a number shown as 555-123-4567 is kept as 5551234567.
 */
#include "sharing/CallEvent.h"

#include <QRegularExpression>

TCallEvent TCallEvent::FromCurrentCall(const QString& displayNumber, const QString& name)
{
    static const QRegularExpression displayed(QStringLiteral("^(\\d{3})-(\\d{3})-(\\d{4})$"));
    const QString noData = QStringLiteral("NO DATA");
    TCallEvent call;
    call.withheld = displayNumber == QLatin1String("BLOCKED");
    if (!call.withheld && displayNumber != noData) {
        const QRegularExpressionMatch m = displayed.match(displayNumber);
        // A number in any other shape is stored exactly as shown, dashes included.
        call.number = m.hasMatch() ? m.captured(1) + m.captured(2) + m.captured(3) : displayNumber;
    }
    if (name != noData)
        call.name = name.trimmed();
    call.time = QDateTime::currentDateTime();
    return call;
}
