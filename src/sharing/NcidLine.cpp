/*
 * Builds the byte lines an NCID client receives: the greeting, the end of the start-up with or
 * without the call log, CID lines for calls, CIDLOG lines for the history and CIDINFO ring lines.
 * Every value passes through fieldValue, which blanks "*", CR, LF and NUL and puts a fallback in
 * place of an empty value. A history entry is turned into a TCall first so that its CIDLOG line is
 * built by the same code as a live CID line.
 */
#include "sharing/NcidLine.h"

#include <QRegularExpression>

namespace {

/** A value that cannot break the field or line structure; "-" stands for nothing. */
QString fieldValue(const QString& value, const QString& empty = QStringLiteral("-"))
{
    // Replaces first, then trims: " A*B\r\n" becomes " A B  " and then "A B"; a value of only "*"
    // trims to empty and comes back as the fallback.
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
                             "210 API 1.0 Feature Set 1\r\n");
}

QByteArray NcidStartupEnd(NcidCallLog log, const QList<TCallEntry>& calls)
{
    QByteArray bytes;
    // Send with an empty log still ends in 252 rather than 250, and every branch is followed by
    // the 300 line.
    switch (log) {
    case NcidCallLog::Off:
        bytes = QByteArrayLiteral("253 No call log\r\n");
        break;
    case NcidCallLog::NotWanted:
        bytes = QByteArrayLiteral("251 Call log not sent\r\n");
        break;
    case NcidCallLog::Send:
        for (const TCallEntry& call : calls)
            bytes += BuildNcidLogLine(call);
        bytes += calls.isEmpty() ? QByteArrayLiteral("252 Call log empty\r\n")
                                 : QByteArrayLiteral("250 End of call log\r\n");
        break;
    }
    return bytes + QByteArrayLiteral("300 End of connection startup\r\n");
}

QByteArray BuildNcidLogLine(const TCallEntry& entry)
{
    // The history keeps the number as shown: ten digits with the display's dashes.
    TCall call;
    const QString& number = entry.Number;
    // Only exactly 3-3-4 digits lose their dashes ("555-123-4567" gives "5551234567"); any other
    // number is kept as written.
    static const QRegularExpression dashed(QStringLiteral("^\\d{3}-\\d{3}-\\d{4}$"));
    call.withheld = number == TCall::Blocked;
    if (!call.withheld && number != TCall::NoData)
        call.digits =
            dashed.match(number).hasMatch() ? QString(number).remove(QLatin1Char('-')) : number;
    call.name = entry.Name;
    call.lineLabel = entry.Line;
    // Converted to local time so the date and time fields read like those of live calls.
    call.time = entry.Time.toLocalTime();
    // mid(4) drops "CID:" and keeps the blank after it, giving "CIDLOG: *DATE*...".
    return QByteArrayLiteral("CIDLOG:") + BuildNcidCidLine(call).mid(4);
}

QByteArray BuildNcidCidLine(const TCall& call)
{
    // Clients show the API's special names for a number withheld or not sent at all.
    const QString special = call.withheld ? QStringLiteral("PRIVATE")
                            : fieldValue(call.digits) == QLatin1String("-")
                                ? QStringLiteral("OUT-OF-AREA")
                                : QString();
    const QString number = special.isEmpty() ? fieldValue(call.digits) : special;
    const QString noName = special.isEmpty() ? QStringLiteral("NO NAME") : special;
    // The date is MMddyyyy and the time HHmm, both in the zone call.time carries.
    const QString text =
        QStringLiteral("CID: *DATE*%1*TIME*%2*LINE*%3*NMBR*%4*MESG*NONE*NAME*%5*\r\n")
            .arg(call.time.toString(QStringLiteral("MMddyyyy")),
                 call.time.toString(QStringLiteral("HHmm")), fieldValue(call.lineLabel), number,
                 fieldValue(call.callerName(), noName));
    return text.toUtf8();
}

QByteArray BuildNcidInfoLine(const QString& lineLabel, int ring, const QDateTime& time)
{
    // The time carries seconds here, unlike the CID line.
    return QStringLiteral("CIDINFO: *LINE*%1*RING*%2*TIME*%3*\r\n")
        .arg(fieldValue(lineLabel))
        .arg(ring)
        .arg(time.toString(QStringLiteral("HH:mm:ss")))
        .toUtf8();
}

int NcidEndRing(const TCall& call)
{
    // Every outcome other than Answered, Unknown included, gives -1.
    return call.outcome == TCall::Outcome::Answered ? NcidRingHungUpAfterAnswer
                                                    : NcidRingEndedUnanswered;
}
