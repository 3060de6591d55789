/*
 * Reads contacts from a CSV file one record at a time. readRecord joins physical lines until the
 * quotes close, findColumns reads the first record as a header, and next turns each later record
 * into a TContact. The separator is fixed once, from a leading "sep=" line or by counting
 * candidates in the first record, and then holds for the whole file. Column roles are found from
 * header words in several languages. When the first record names no column, it is taken as data,
 * with the name in column 0 and the number in column 1.
 */
#include "contacts/CsvReader.h"

#include "common/TextLines.h"
#include "language/Clanguage.h"

#include <QRegularExpression>

namespace {

/** The words of a header cell, lower case ("Mobile Phone" gives mobile, phone). */
QStringList words(const QString& cell)
{
    // Splits at runs of anything but letters and digits: "E-Mail / Phone 2" gives e, mail, phone,
    // 2.
    static const QRegularExpression nonLetters(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return cell.toLower().split(nonLetters, Qt::SkipEmptyParts);
}

// Only whole words match, so "phonenumber" is not the word "phone"; that is why callers also
// search the joined text.
bool hasWord(const QStringList& w, std::initializer_list<const char*> list)
{
    for (const char* word : list) {
        if (w.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

bool isNumberHeader(const QString& cell)
{
    const QStringList w = words(cell);
    // A header that names a type, such as "Phone Type", is not a number column even though it also
    // says phone.
    if (hasWord(w, {"type", "typ", "label", "art"}))
        return false;
    // Joining the words without spaces catches compounds: "Mobil-Nummer" gives "mobilnummer",
    // which the "nummer" search finds.
    const QString joined = w.join(QString());
    return hasWord(w, {"number", "phone", "telephone", "tel", "mobile", "cell", "fax", "pager",
                       "handy", "mobil", "numéro", "numero", "téléphone", "telephone", "portable",
                       "fon"}) ||
           joined.contains(QLatin1String("nummer")) || joined.contains(QLatin1String("telefon")) ||
           joined.contains(QLatin1String("phone"));
}

QString numberType(const QString& cell)
{
    const QStringList w = words(cell);
    const QString joined = w.join(QString());
    const bool fax = joined.contains(QLatin1String("fax"));
    const bool work = hasWord(w, {"work", "business", "office", "company", "geschäftlich",
                                  "dienstlich", "büro", "firma", "travail", "bureau"});
    const bool home = hasWord(w, {"home", "private", "privat", "domicile"});
    // Fax wins over mobile, and work over home: "Business Fax" gives "work fax", "Mobile" gives
    // "mobile", and a plain "Phone" gives an empty type.
    if (fax)
        return work   ? QStringLiteral("work fax")
               : home ? QStringLiteral("home fax")
                      : QStringLiteral("fax");
    if (hasWord(w, {"mobile", "cell", "mobil", "handy", "portable"}) ||
        joined.contains(QLatin1String("handy")) || joined.contains(QLatin1String("mobil")))
        return QStringLiteral("mobile");
    if (work)
        return QStringLiteral("work");
    if (home)
        return QStringLiteral("home");
    return QString();
}

/** Splits one record's text at separators outside quotes; false when a quote is still open. */
bool splitFields(const QString& text, QChar separator, QStringList& fields)
{
    fields.clear();
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one quote character.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            field.clear();
        } else if (c == separator) {
            // An unquoted field is trimmed, while a quoted one keeps its inner spaces.
            fields.append(wasQuoted ? field : field.trimmed());
            field.clear();
            wasQuoted = false;
            // Once MaxColumns fields are read, the rest of the record is dropped and the record
            // counts as complete, even inside an open quote.
            if (fields.size() >= CsvReader::MaxColumns)
                return true;
        } else if (!wasQuoted || !c.isSpace()) {
            field.append(c);
        }
    }
    fields.append(wasQuoted ? field : field.trimmed());
    // An open quote means the record goes on in the next line; readRecord then tries again with
    // more text.
    return !quoted;
}

QChar detectSeparator(const QString& line)
{
    // Only separators outside quotes are counted. A tie goes to the earlier candidate, so
    // "Name,Phone;Fax" gives ';', and a line with no separator at all also gives ';'.
    int counts[3] = {0, 0, 0};
    const QChar candidates[3] = {QLatin1Char(';'), QLatin1Char(','), QLatin1Char('\t')};
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        for (int k = 0; k < 3 && !quoted; ++k)
            counts[k] += c == candidates[k];
    }
    int best = 0;
    for (int k = 1; k < 3; ++k) {
        if (counts[k] > counts[best])
            best = k;
    }
    return candidates[best];
}

} // namespace

// MaxRecordLength bounds each physical line that m_lines hands over; a longer one comes back
// marked truncated and is reported, not decoded.
CsvReader::CsvReader(QIODevice& device) : m_lines(device, MaxRecordLength) {}

// Fills fields with one record and sets line to the file line where the record began; a record
// spans several lines, joined with '\n', while a quote stays open.
bool CsvReader::readRecord(QStringList& fields, qint64& line)
{
    QByteArray bytes;
    bool truncated = false;
    QString text;
    line = 0;
    while (m_lines.next(bytes, truncated)) {
        // line stays 0 until a record's first line is read, so a line that is not 0 here continues
        // an open quote.
        const bool continued = line != 0;
        if (!continued)
            line = m_lines.lineNumber();
        // A line that is too long throws away the whole record built so far, and reading starts
        // again at the next line.
        if (truncated) {
            addProblem(m_lines.lineNumber(),
                       LanguageText(QStringLiteral("msgImportEntryTooLarge")));
            text.clear();
            line = 0;
            continue;
        }
        if (continued)
            text.append(QLatin1Char('\n'));
        // Each line is decoded on its own, so one Latin-1 line does not spoil its UTF-8
        // neighbours.
        text.append(DecodeTextLine(bytes));
        if (m_separator.isNull()) {
            // Only the first record can set the separator this way: "sep=;" is exactly five
            // characters, and the line is used up instead of being read as a header.
            if (text.startsWith(QLatin1String("sep="), Qt::CaseInsensitive) && text.size() == 5) {
                m_separator = text.at(4);
                text.clear();
                line = 0;
                continue;
            }
            m_separator = detectSeparator(text);
        }
        if (splitFields(text, m_separator, fields))
            return true;
        // The joined text of a record still open is checked against the same limit as a single
        // line; once it is longer, the record is dropped and reading starts afresh.
        if (text.size() > MaxRecordLength) {
            // A quote that is never closed would take the rest of the file into one field.
            addProblem(line, LanguageText(QStringLiteral("msgImportEntryTooLarge")));
            text.clear();
            line = 0;
        }
    }
    // Text left over at the end of the file is a record whose quote never closed.
    if (!text.isEmpty())
        addProblem(line, LanguageText(QStringLiteral("msgImportFileEndsEarly")));
    return false;
}

void CsvReader::findColumns(const QStringList& header)
{
    static const char* const full[] = {"name",        "full name",   "fullname",    "display name",
                                       "displayname", "anzeigename", "nom complet", "realname",
                                       "kontakt",     "contact",     "contact name"};
    static const char* const given[] = {"first name", "firstname", "given name",
                                        "vorname",    "prénom",    "prenom"};
    static const char* const family[] = {"last name", "lastname",     "family name", "surname",
                                         "nachname",  "familienname", "nom"};
    auto matches = [](const QString& cell, const auto& list) {
        const QString c = words(cell).join(QLatin1Char(' '));
        for (const char* w : list) {
            if (c == QLatin1String(w))
                return true;
        }
        return false;
    };
    // Each header cell takes at most one role, checked as full name, given, family, then number.
    // Only the first cell of each name kind is kept, while every number cell is added. Cells are
    // compared by their words, so "First-Name" matches "first name".
    for (int i = 0; i < header.size(); ++i) {
        const QString& cell = header.at(i);
        if (m_nameColumn < 0 && matches(cell, full))
            m_nameColumn = i;
        else if (m_givenColumn < 0 && matches(cell, given))
            m_givenColumn = i;
        else if (m_familyColumn < 0 && matches(cell, family))
            m_familyColumn = i;
        else if (isNumberHeader(cell))
            m_numberColumns.append({i, numberType(cell)});
    }
    const bool named = m_nameColumn >= 0 || m_givenColumn >= 0 || m_familyColumn >= 0;
    // When nothing is recognised, the first record is data: it is kept in m_firstRow so that next
    // returns it before reading on.
    if (!named && m_numberColumns.isEmpty()) {
        // No header: the first column is the name, the second the number.
        m_nameColumn = 0;
        m_numberColumns = {{1, QString()}};
        m_firstRow = header;
        return;
    }
    // With number columns but no name header, the first column that is not a number column becomes
    // the name. A header of number columns only leaves no name column, and names then come out
    // empty.
    if (!named) {
        for (int i = 0; i < header.size() && m_nameColumn < 0; ++i) {
            if (std::none_of(m_numberColumns.cbegin(), m_numberColumns.cend(),
                             [i](const auto& c) { return c.first == i; }))
                m_nameColumn = i;
        }
    }
    // The first number column is the main number: its own type only when the header says.
}

bool CsvReader::next(TContact& contact)
{
    QStringList fields;
    qint64 line = 0;
    // On the first call the header is read and the columns are found; a missing number column is
    // reported, but reading still goes on.
    if (!m_started) {
        m_started = true;
        if (!readRecord(fields, line))
            return false;
        findColumns(fields);
        // m_firstRow is filled only when findColumns took the first record as data.
        if (!m_firstRow.isEmpty())
            m_firstRowLine = line;
        if (m_numberColumns.isEmpty())
            addProblem(line, LanguageText(QStringLiteral("msgImportNoNumberColumn")));
    }
    for (;;) {
        if (!m_firstRow.isEmpty()) {
            fields = m_firstRow;
            line = m_firstRowLine;
            m_firstRow.clear();
        } else if (!readRecord(fields, line)) {
            return false;
        }
        // A record whose fields are all blank is skipped, not returned as a nameless contact.
        if (std::all_of(fields.cbegin(), fields.cend(),
                        [](const QString& f) { return f.trimmed().isEmpty(); }))
            continue;
        contact = TContact();
        contact.line = line;
        if (m_nameColumn >= 0) {
            contact.name = fields.value(m_nameColumn).simplified();
        } else {
            // Without a full-name column, the given and family names are joined. A missing column
            // reads as empty through value(), and simplified() drops the spare space.
            contact.name =
                (fields.value(m_givenColumn) + QLatin1Char(' ') + fields.value(m_familyColumn))
                    .simplified();
        }
        // Numbers follow header order, and empty cells add nothing, so a contact may end up with
        // no number at all.
        for (const auto& [column, type] : std::as_const(m_numberColumns)) {
            const QString number = fields.value(column).trimmed();
            if (!number.isEmpty())
                contact.numbers.append({number, type, false});
        }
        return true;
    }
}
