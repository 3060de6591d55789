#include "telephony/LineMessages.h"

#include "language/Clanguage.h"
#include "telephony/TelephonyLine.h"

namespace {

/** What the name alone says against opening a line, in the person's language; else empty. */
QString reasonOf(const QString& lineName)
{
    switch (TelephonyLine::problemOf(lineName)) {
    case TelephonyLine::NameProblem::None:
        break;
    case TelephonyLine::NameProblem::NoDevice:
        return LanguageText(QStringLiteral("msgDeviceMissing"));
    case TelephonyLine::NameProblem::NotADevice:
        return LanguageText(QStringLiteral("msgNotADevice"));
    case TelephonyLine::NameProblem::NoAccess:
        return LanguageText(QStringLiteral("msgDeviceNoAccess"));
    }
    return QString();
}

/**
 * A reason of the telephony control ("the modem did not answer") as a sentence of the
 * notice: it follows a full stop there.
 */
QString asSentence(const QString& reason)
{
    QString sentence = reason.trimmed();
    if (sentence.isEmpty())
        return sentence;
    sentence[0] = sentence.at(0).toUpper();
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    return sentence;
}

} // namespace

QString LineMessages::problem(const QString& lineName)
{
    const QString reason = reasonOf(lineName);
    return reason.isEmpty() ? QString()
                            : LanguageText(QStringLiteral("msgLineCannotOpen")) + reason;
}

QString LineMessages::notOpened(const QString& line, const QString& error)
{
    QString reason = reasonOf(line);
    if (reason.isEmpty())
        reason = asSentence(error);
    // Without a name there is no line to speak of, only the reason ("No line is selected").
    if (line.trimmed().isEmpty())
        return reason;
    return LanguageText(QStringLiteral("msgTheLine")) + line +
           LanguageText(QStringLiteral("msgModemNotAvailable")) + reason;
}
