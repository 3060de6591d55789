#include "sharing/NcidLine.h"

namespace {

/** A value that cannot break the field or line structure; "-" stands for nothing. */
QString fieldValue(const QString& value, const QString& empty = QStringLiteral("-"))
{
    QString text = value;
    for (QChar& c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
            c == QChar(0))
            c = QLatin1Char(' ');
    }
    text = text.trimmed();
    return text.isEmpty() ? empty : text;
}

} // namespace

QByteArray NcidGreeting()
{
    return QByteArrayLiteral("200 Ringtell " RINGTELL_VERSION "\r\n"
                             "251 Call log not sent\r\n"
                             "300 End of connection startup\r\n");
}

QByteArray BuildNcidCidLine(const TCall& call)
{
    const QString number = call.withheld ? QStringLiteral("P") : fieldValue(call.digits);
    const QString text =
        QStringLiteral("CID: *DATE*%1*TIME*%2*LINE*%3*NMBR*%4*MESG*NONE*NAME*%5*\r\n")
            .arg(call.time.toString(QStringLiteral("MMddyyyy")),
                 call.time.toString(QStringLiteral("HHmm")), fieldValue(call.line), number,
                 fieldValue(call.callerName(), QStringLiteral("NO NAME")));
    return text.toUtf8();
}

QByteArray BuildNcidHangupLine(const QString& line, const QDateTime& time)
{
    return QStringLiteral("CIDINFO: *LINE*%1*RING*-1*TIME*%2*\r\n")
        .arg(fieldValue(line), time.toString(QStringLiteral("HH:mm:ss")))
        .toUtf8();
}
