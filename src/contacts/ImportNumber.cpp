/*
 * Turns telephone numbers from contact files or typed input into the form the caller list stores.
 * TNumberRule::FromTexts keeps only the digits of the country and area code settings.
 * NormalizeImportedNumber checks the characters, decides whether the number is international,
 * rewrites numbers of the own country to national form, strips the own area code, and checks the
 * length. NormalizeTypedNumber lets letters-only texts through as typed, and NumberRefusal turns a
 * problem into a message.
 */
#include "contacts/ImportNumber.h"

#include "common/CallerNumber.h"
#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "store/CallerBook.h"

#include <algorithm>

namespace {

// Any Unicode decimal digit is converted to its ASCII digit through digitValue, so digits of other
// scripts compare equal to plain ones.
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(QChar(u'0' + c.digitValue()));
    }
    return digits;
}

bool isDropped(QChar c)
{
    // These are the separators dropped silently: blanks, tab, no-break space, dashes, dots,
    // brackets, slash and Unicode hyphens and dashes.
    static const QString dropped = QStringLiteral(" -.()[]/\t\u00a0\u2010\u2011\u2012\u2013");
    return dropped.contains(c);
}

} // namespace

TNumberRule TNumberRule::FromSettings()
{
    return FromTexts(Settings::text(Setting::CountryCode), Settings::text(Setting::AreaCode));
}

TNumberRule TNumberRule::FromTexts(const QString& countryCode, const QString& areaCode)
{
    TNumberRule rule;
    rule.countryCode = digitsOf(countryCode);
    // Leading zeros are removed, so "0049", "+49" and "49" all give "49".
    while (rule.countryCode.startsWith(QLatin1Char('0')))
        rule.countryCode.remove(0, 1);
    rule.areaCode = digitsOf(areaCode);
    return rule;
}

TImportedNumber NormalizeImportedNumber(const QString& text, const TNumberRule& rule)
{
    TImportedNumber result;
    QString digits;
    bool plus = false;
    QString written = text.trimmed();
    // "+49 (0)30 ...": the 0 in brackets is dialled only within the country.
    if (written.startsWith(QLatin1Char('+')))
        written.remove(QStringLiteral("(0)"));
    // Only one "+" before any digit is accepted; a second plus or one after digits is not dropped,
    // so it gives BadCharacters.
    for (const QChar c : std::as_const(written)) {
        if (c.isDigit()) {
            digits.append(QChar(u'0' + c.digitValue()));
        } else if (c == QLatin1Char('+') && digits.isEmpty() && !plus) {
            plus = true;
        } else if (!isDropped(c)) {
            result.problem = TImportedNumber::BadCharacters;
            // The trimmed text as written is returned, so the report names it.
            result.number = text.trimmed();
            return result;
        }
    }
    if (digits.isEmpty()) {
        result.problem = TImportedNumber::Empty;
        return result;
    }
    QString number = digits;
    // With "+" all the digits are international; with a leading "00" the digits after it are;
    // otherwise the number is national or local.
    const QString international = plus                                     ? digits
                                  : digits.startsWith(QLatin1String("00")) ? digits.mid(2)
                                                                           : QString();
    // With country code 49, "+49 (0)30 12345" gives digits "493012345", which becomes "03012345";
    // with country code 1, "+1 555 123 4567" gives "5551234567". A number that is only the country
    // code stays as it is.
    if (!international.isEmpty() && !rule.countryCode.isEmpty() &&
        international.startsWith(rule.countryCode) &&
        international.size() > rule.countryCode.size()) {
        const QString trunk =
            rule.countryCode == QLatin1String("1") ? QString() : QStringLiteral("0");
        number = trunk + international.mid(rule.countryCode.size());
    } else if (plus) {
        number = QStringLiteral("00") + digits;
    }
    // With area code "030", "03012345" becomes "12345"; international numbers, and a number equal
    // to the area code, are left alone.
    if (!rule.areaCode.isEmpty() && !number.startsWith(QLatin1String("00")) &&
        number.startsWith(rule.areaCode) && number.size() > rule.areaCode.size())
        number = number.mid(rule.areaCode.size());
    result.number = FormatCallerID(number);
    // The length is checked on the unformatted digits, and those digits are what is reported when
    // the number is too long.
    if (number.size() > CallerBook::NumberLength) {
        result.problem = TImportedNumber::TooLong;
        result.number = number;
    }
    return result;
}

TImportedNumber NormalizeTypedNumber(const QString& text, const TNumberRule& rule)
{
    const QString written = text.trimmed();
    // At least one letter and nothing but letters and spaces: "NO DATA" passes, while "NO-DATA"
    // goes on to normalizing and fails there with BadCharacters, and empty text gives Empty.
    const bool lettersOnly =
        std::any_of(written.cbegin(), written.cend(), [](QChar c) { return c.isLetter(); }) &&
        std::all_of(written.cbegin(), written.cend(),
                    [](QChar c) { return c.isLetter() || c == QLatin1Char(' '); });
    if (!lettersOnly)
        return NormalizeImportedNumber(text, rule);
    if (CharCount(written) > CallerBook::NumberLength)
        return {written, TImportedNumber::TooLong};
    return {written, TImportedNumber::None};
}

QString NumberRefusal(const QString& typed, TImportedNumber::Problem problem)
{
    switch (problem) {
    case TImportedNumber::None:
        // None gives an empty text.
        break;
    case TImportedNumber::Empty:
        return LanguageText(QStringLiteral("msgImportNoNumber"));
    case TImportedNumber::BadCharacters:
        return QLatin1Char('"') + typed + QStringLiteral("\": ") +
               LanguageText(QStringLiteral("msgImportBadNumber"));
    case TImportedNumber::TooLong:
        return QLatin1Char('"') + typed + QStringLiteral("\": ") +
               LanguageText(QStringLiteral("msgImportNumberTooLong"));
    }
    return {};
}
