#include "sharing/CallLine.h"

#include "common/CallerNumber.h"
#include "common/Rt_common.h"

namespace {

QString lineSafe(const QString& field)
{
    return RemoveChars(field, QStringLiteral("\r\n") + QChar(0));
}

} // namespace

QByteArray BuildCallLine(const QString& number, const QString& name)
{
    return (QStringLiteral("CALLERID:") + lineSafe(number) + QLatin1Char(';') + lineSafe(name) +
            QStringLiteral("\r\n"))
        .toUtf8();
}

bool ParseCallLine(const QString& line, QString* number, QString* name)
{
    const QString colon = QStringLiteral(":");
    const QString semicolon = QStringLiteral(";");
    // A line with no ":" at all is no call line even if it reads "CALLERID": taking it as one
    // would report a call from the number "CALLERID".
    if (!line.contains(colon) || TextBefore(line, colon) != QLatin1String("CALLERID"))
        return false;
    if (name)
        *name = TextBetween(line, semicolon, QStringLiteral("\r"));
    if (number)
        *number = TextBetween(line, colon, semicolon);
    return true;
}

TCall CallOfLine(const QString& number, const QString& name)
{
    TCall call;
    call.number = number;
    call.name = name;
    call.withheld = number == TCall::Blocked;
    if (name != TCall::NoData)
        call.lineName = name;
    if (call.withheld || number == TCall::NoData)
        return call;
    const QString bare = QString(number).remove(QLatin1Char('-'));
    call.digits = bare.size() == 10 && FormatCallerID(bare) == number ? bare : number;
    return call;
}
