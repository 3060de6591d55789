/*
 * Chooses a contact file format, either from a name or by sniffing the first bytes, and builds the
 * matching reader. The base class also collects what readers report. DetectContactFormat first
 * rules out binary data, then looks for a vCard start, an XML '<' or a separator in the first
 * line. addProblem keeps at most MaxProblems messages plus one last line counting the rest, and
 * setError keeps only the latest error. Both put a translated line label in front when a line
 * number is given.
 */
#include "contacts/ContactReader.h"

#include "contacts/CsvReader.h"
#include "contacts/FritzBoxReader.h"
#include "contacts/VCardReader.h"
#include "language/Clanguage.h"

namespace {

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    // A text shorter than the prefix never matches; only the first prefix.size() bytes are
    // compared, ignoring letter case.
    return text.size() >= prefix.size() &&
           QByteArrayView(text.first(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0;
}

QString placeText(qint64 line)
{
    // A line of 0 or less means no place is known, so the message gets no prefix.
    return line > 0 ? LanguageText(QStringLiteral("msgImportLine")) + QString::number(line) +
                          QStringLiteral(": ")
                    : QString();
}

} // namespace

ContactFormat ContactFormatFromName(const QString& name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("vcard") || n == QLatin1String("vcf"))
        return ContactFormat::VCard;
    if (n == QLatin1String("fritzbox") || n == QLatin1String("xml"))
        return ContactFormat::FritzBox;
    if (n == QLatin1String("csv"))
        return ContactFormat::Csv;
    return ContactFormat::Unknown;
}

ContactFormat DetectContactFormat(QByteArrayView head)
{
    // A UTF-8 byte order mark would hide "BEGIN:VCARD" or '<' from the start checks below.
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    // The limit grows with the sample: for 1000 bytes, more than 18 control characters (8 + 1000 /
    // 100) make it Unknown.
    int control = 0;
    for (const char c : head) {
        const auto u = static_cast<unsigned char>(c);
        // A single NUL byte is enough to count the data as binary.
        if (u == 0)
            return ContactFormat::Unknown;
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || u == 0x7f)
            ++control;
    }
    // Text has hardly any control characters; a few may come from a broken line.
    if (control > 8 + head.size() / 100)
        return ContactFormat::Unknown;
    qsizetype i = 0;
    // Leading whitespace, blank lines included, is skipped before the start checks.
    while (i < head.size() && QChar::isSpace(static_cast<unsigned char>(head.at(i))))
        ++i;
    const QByteArrayView text = head.sliced(i);
    if (startsWithNoCase(text, "BEGIN:VCARD"))
        return ContactFormat::VCard;
    if (text.startsWith('<'))
        return ContactFormat::FritzBox;
    // A vCard file may begin with other lines (a comment of the program that wrote it).
    const QByteArray lower = text.toByteArray().toLower();
    if (lower.contains("\nbegin:vcard") || lower.contains("\rbegin:vcard"))
        return ContactFormat::VCard;
    // Only the first line decides CSV: one ';', ',' or tab is enough, so a header "Name;Number"
    // gives Csv.
    qsizetype end = 0;
    while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
        ++end;
    const QByteArrayView first = text.first(end);
    if (first.contains(';') || first.contains(',') || first.contains('\t'))
        return ContactFormat::Csv;
    return ContactFormat::Unknown;
}

std::unique_ptr<ContactReader> ContactReader::create(ContactFormat format, QIODevice& device)
{
    switch (format) {
    case ContactFormat::VCard:
        return std::make_unique<VCardReader>(device);
    case ContactFormat::FritzBox:
        return std::make_unique<FritzBoxReader>(device);
    case ContactFormat::Csv:
        return std::make_unique<CsvReader>(device);
    case ContactFormat::Unknown:
        break;
    }
    // Unknown gives no reader, and so does any value the switch does not list.
    return nullptr;
}

void ContactReader::addProblem(qint64 line, const QString& text)
{
    // Up to MaxProblems messages are kept as they come.
    if (m_problems.size() < MaxProblems) {
        m_problems.append(placeText(line) + text);
        return;
    }
    // The first overflow appends one extra line and every later overflow rewrites it, so after 203
    // problems the list holds 200 messages and one line counting 3. The line numbers of those
    // counted problems are dropped.
    if (m_moreProblems++ == 0)
        m_problems.append(QString());
    m_problems.last() =
        LanguageText(QStringLiteral("msgImportMoreProblems")) + QString::number(m_moreProblems);
}

void ContactReader::setError(qint64 line, const QString& text)
{
    // Each call replaces the earlier error, so only the last one is reported.
    m_error = placeText(line) + text;
}
