/*
 * Converts call entries to and from the CSV lines of the call history, and decides whether an
 * entry matches a filter. ToLine and ToEndLine build lines from fields that cleanField cuts and
 * rids of control characters and that csvField quotes where needed. FromLine and FromEndLine split
 * a line with splitFields, decode each text field as UTF-8 with a Latin-1 fallback, and read the
 * time with parseTime, which has a fast path for the exact form timeField writes. A reader matches
 * an "end" line to its earlier call with SameCall and merges it in with Complete.
 */
#include "history/TCallEntry.h"

#include "common/Rt_common.h"
#include "common/TCall.h"

#include <QList>
#include <QStringDecoder>

namespace {

/** A field as it can stand in a line: no control characters, at most MaxFieldChars long. */
QString cleanField(const QString& text)
{
    // Cutting comes first and each replacement swaps one character for one, so the result never
    // exceeds MaxFieldChars.
    QString clean = CutText(text, TCallEntry::MaxFieldChars);
    for (QChar& c : clean) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return clean;
}

QByteArray csvField(const QString& text)
{
    QByteArray bytes = cleanField(text).toUtf8();
    // Quoting keeps blanks at the ends as written and protects separators: Doe, John becomes "Doe,
    // John", and say "hi" becomes "say ""hi""".
    const bool quote =
        bytes.contains(',') || bytes.contains('"') || bytes.startsWith(' ') || bytes.endsWith(' ');
    if (!quote)
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

/** Splits a CSV line into its fields; false for a quote left open or text after a closing one. */
bool splitFields(QByteArrayView line, QList<QByteArray>& fields)
{
    // Example: a,"b,c", splits into a, b,c and an empty third field, because a trailing comma
    // starts one more field; an empty line gives one empty field.
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        QByteArray field;
        if (i < n && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // After a closing quote only a comma or the end of the line may follow, so "a"b is
            // rejected.
            if (i < n && line[i] != ',')
                return false;
        } else {
            const qsizetype start = i;
            while (i < n && line[i] != ',')
                ++i;
            field = line.sliced(start, i - start).toByteArray();
        }
        fields << field;
        if (i >= n)
            return true;
        ++i; // the comma
    }
}

QString decoded(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    // The whole field falls back to Latin-1, so invalid UTF-8 never turns into replacement
    // characters.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return cleanField(text);
}

bool isDigitFilter(const QString& filter)
{
    // Separators alone are not a digit filter: "-" returns false and falls back to plain text
    // matching.
    bool digits = false;
    for (const QChar c : filter) {
        if (c.isDigit())
            digits = true;
        else if (!QStringLiteral(" -/.()+").contains(c))
            return false;
    }
    return digits;
}

QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits += c;
    }
    return digits;
}

/** digits of text from position at as a number; -1 unless all count characters are digits. */
int number(QByteArrayView text, qsizetype at, int count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text[i];
        // The -1 makes QDate or QTime invalid, so a non-digit anywhere sends the text to the
        // general parser.
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

/**
 * The time as this program writes it ("2026-12-15T09:03:12+01:00" or with "Z"), read
 * without the general ISO 8601 parser, which costs most of a read of a full history.
 * Anything else is left to that parser.
 */
QDateTime parseTime(QByteArrayView text)
{
    // 25 characters fits the "+01:00" form and 20 fits the "Z" form; the fixed separator positions
    // rule out other layouts before any digits are read.
    if ((text.size() == 25 || text.size() == 20) && text[4] == '-' && text[7] == '-' &&
        text[10] == 'T' && text[13] == ':' && text[16] == ':') {
        const int year = number(text, 0, 4);
        // Not a year before the common era, which the general parser does not read either.
        const QDate date = year > 0 ? QDate(year, number(text, 5, 2), number(text, 8, 2)) : QDate();
        const QTime time(number(text, 11, 2), number(text, 14, 2), number(text, 17, 2));
        int offset = 0;
        bool zoned = text.size() == 20 && text[19] == 'Z';
        if (!zoned && text.size() == 25 && (text[19] == '+' || text[19] == '-') &&
            text[22] == ':') {
            const int hours = number(text, 20, 2);
            const int minutes = number(text, 23, 2);
            zoned = hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60;
            // Example: "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
            offset = (text[19] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        }
        if (date.isValid() && time.isValid() && zoned)
            return QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    // Times in other forms, such as those without an offset or with fractions of a second, land
    // here; surrounding blanks are trimmed first.
    return QDateTime::fromString(QString::fromLatin1(text.toByteArray().trimmed()), Qt::ISODate);
}

const QByteArray EndMarker = QByteArrayLiteral("end");

QByteArray timeField(const QDateTime& when)
{
    // Seconds are enough for a call, and the offset keeps the time right across zones
    // and the change to and from summer time.
    QDateTime time = when.isValid() ? when : QDateTime::currentDateTime();
    // Pinning the current offset makes the text carry an explicit offset instead of a zone name.
    time = time.toOffsetFromUtc(time.offsetFromUtc());
    const QTime t = time.time();
    // Milliseconds are dropped, so the text stays in the seconds-only form that parseTime reads on
    // its fast path.
    time.setTime(QTime(t.hour(), t.minute(), t.second()));
    return time.toString(Qt::ISODate).toLatin1();
}

QByteArray outcomeField(TCall::Outcome outcome)
{
    // Unknown is written as an empty field, which outcomeOf reads back as Unknown.
    return outcome == TCall::Outcome::Unknown ? QByteArray()
                                              : TCallEntry::OutcomeText(outcome).toLatin1();
}

TCall::Outcome outcomeOf(const QByteArray& field)
{
    // Matching ignores case and blanks; "unknown" and any other text both give Unknown.
    const QByteArray text = field.trimmed().toLower();
    if (text == "answered")
        return TCall::Outcome::Answered;
    if (text == "missed")
        return TCall::Outcome::Missed;
    if (text == "blocked")
        return TCall::Outcome::Blocked;
    return TCall::Outcome::Unknown;
}

QByteArray durationField(int seconds)
{
    // An unknown duration of -1 is written as an empty field, not as "-1".
    return seconds < 0 ? QByteArray() : QByteArray::number(seconds);
}

int durationOf(const QByteArray& field)
{
    bool ok = false;
    const int seconds = field.trimmed().toInt(&ok);
    // Empty, non-numeric and negative fields all read back as -1, meaning unknown.
    return ok && seconds >= 0 ? seconds : -1;
}

} // namespace

QByteArray TCallEntry::ToLine() const
{
    // The field order is time, number, name, the known flag as 1 or 0, outcome, duration and line
    // label; FromLine reads them by these positions.
    return timeField(Time) + ',' + csvField(Number) + ',' + csvField(Name) + ',' +
           (Known ? '1' : '0') + ',' + outcomeField(Outcome) + ',' +
           durationField(DurationSeconds) + ',' + csvField(Line) + '\n';
}

QByteArray TCallEntry::ToEndLine() const
{
    // The time and number let a reader find the call this line ends, through SameCall.
    return EndMarker + ',' + timeField(Time) + ',' + csvField(Number) + ',' +
           outcomeField(Outcome) + ',' + durationField(DurationSeconds) + '\n';
}

bool TCallEntry::FromEndLine(QByteArrayView line, TCallEntry& entry)
{
    // The prefix check comes before the CR is chopped; field 0 is the marker, so five fields are
    // the minimum.
    if (!line.startsWith(EndMarker + ','))
        return false;
    if (line.endsWith('\r'))
        line.chop(1);
    QList<QByteArray> fields;
    if (line.size() > MaxLineBytes || !splitFields(line, fields) || fields.size() < 5)
        return false;
    entry.Time = parseTime(fields.at(1));
    if (!entry.Time.isValid())
        return false;
    entry.Number = decoded(fields.at(2));
    entry.Outcome = outcomeOf(fields.at(3));
    entry.DurationSeconds = durationOf(fields.at(4));
    return true;
}

void TCallEntry::Complete(const TCallEntry& end)
{
    // A blocked call stays blocked, however its line ended it.
    if (end.Outcome != TCall::Outcome::Unknown && Outcome != TCall::Outcome::Blocked)
        Outcome = end.Outcome;
    if (end.DurationSeconds >= 0)
        DurationSeconds = end.DurationSeconds;
}

QString TCallEntry::OutcomeText(TCall::Outcome outcome)
{
    switch (outcome) {
    case TCall::Outcome::Answered:
        return QStringLiteral("answered");
    case TCall::Outcome::Missed:
        return QStringLiteral("missed");
    case TCall::Outcome::Blocked:
        return QStringLiteral("blocked");
    case TCall::Outcome::Unknown:
        break;
    }
    // Unknown maps to "unknown" here, while outcomeField writes an empty field for it.
    return QStringLiteral("unknown");
}

TCallEntry TCallEntry::FromCall(const TCall& call)
{
    TCallEntry entry{call.time, call.number, call.callerName(), call.known()};
    entry.Outcome = call.outcome;
    entry.DurationSeconds = call.durationSeconds;
    entry.Line = call.lineLabel;
    // The blocked flag overrides whatever outcome the call reported.
    if (call.blocked)
        entry.Outcome = TCall::Outcome::Blocked;
    return entry;
}

bool TCallEntry::FromLine(QByteArrayView line, TCallEntry& entry)
{
    if (line.endsWith('\r'))
        line.chop(1);
    QList<QByteArray> fields;
    // A time and a number are the minimum; every later field is optional.
    if (line.size() > MaxLineBytes || !splitFields(line, fields) || fields.size() < 2)
        return false;
    const QDateTime time = parseTime(fields.at(0));
    if (!time.isValid())
        return false;
    entry.Time = time;
    entry.Number = decoded(fields.at(1));
    entry.Name = fields.size() > 2 ? decoded(fields.at(2)) : QString();
    const QByteArray flag = fields.size() > 3 ? fields.at(3).trimmed().toLower() : QByteArray();
    // The flag is trimmed and lowercased, so "1", "YES" and "true" all count as known.
    entry.Known = flag == "1" || flag == "yes" || flag == "true";
    entry.Outcome = fields.size() > 4 ? outcomeOf(fields.at(4)) : TCall::Outcome::Unknown;
    entry.DurationSeconds = fields.size() > 5 ? durationOf(fields.at(5)) : -1;
    entry.Line = fields.size() > 6 ? decoded(fields.at(6)) : QString();
    // Older versions wrote the window's placeholder for a call that carried no name.
    if (!entry.Known && entry.Name == TCall::NoData)
        entry.Name.clear();
    return true;
}

bool TCallEntry::Matches(const QString& filter) const
{
    const QString wanted = filter.trimmed();
    if (wanted.isEmpty())
        return true;
    if (Number.contains(wanted, Qt::CaseInsensitive) || Name.contains(wanted, Qt::CaseInsensitive))
        return true;
    // Example: the filter "(555) 123" reduces to 555123, which is found in the digits 5551234567
    // of 555-123-4567.
    return isDigitFilter(wanted) && digitsOf(Number).contains(digitsOf(wanted));
}
