/*
 * Reads a list file into hash sets of numbers and of prefixes, two flags and anchored name
 * patterns, and rereads it whenever a stat shows another size, modification time or inode.
 * verdict() asks the allow list first and then the block list. add() and remove() rewrite the
 * whole file through write() and leave the parsed state alone; the next matches() or entries()
 * call sees the new inode from the replaced file and reads it again.
 */
#include "store/CallRules.h"

#include "common/Rt_common.h"
#include "common/TCall.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

/** Longer lines are no entry: no number or name is this long. */
constexpr qsizetype MaxEntryLength = 200;
/** A list file beyond this size is not read at all (about a million entries). */
constexpr qint64 MaxFileBytes = 32 * 1024 * 1024;

const QString withheldEntry = QStringLiteral("WITHHELD");
const QString noNumberEntry = QStringLiteral("NO NUMBER");

enum class Kind
{
    Number,
    Prefix,
    Withheld,
    NoNumber,
    Name,
};

bool isNumberText(const QString& text)
{
    // Only the first character decides, so "+" alone counts as a number here and is refused later
    // by entryProblem.
    return !text.isEmpty() && (text.at(0).isDigit() || text.at(0) == QLatin1Char('+'));
}

Kind kindOf(const QString& entry)
{
    // The two keywords are tested before anything else, in any letter case, so "withheld" is never
    // taken as a name pattern.
    if (entry.compare(withheldEntry, Qt::CaseInsensitive) == 0)
        return Kind::Withheld;
    if (entry.compare(noNumberEntry, Qt::CaseInsensitive) == 0)
        return Kind::NoNumber;
    if (isNumberText(entry))
        return entry.endsWith(QLatin1Char('*')) ? Kind::Prefix : Kind::Number;
    return Kind::Name;
}

QRegularExpression namePattern(const QString& entry)
{
    // The unanchored conversion is wrapped in ^ and $, so the pattern has to cover the whole name:
    // "*LOTTERY*" matches "Big lottery win", but "LOTTERY" does not.
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                  entry, QRegularExpression::UnanchoredWildcardConversion)
                                  .prepend(QLatin1Char('^'))
                                  .append(QLatin1Char('$')),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace

// '+' and '*' are kept, so "+49 (30) 123-45*" becomes "+493012345*".
QString CallRules::comparable(const QString& number)
{
    QString out;
    out.reserve(number.size());
    for (const QChar c : number) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('-') && c != QLatin1Char('.') &&
            c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('/'))
            out += c;
    }
    return out;
}

QString CallRules::entryProblem(const QString& text)
{
    const QString entry = text.trimmed();
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
        return QStringLiteral("an entry must not be empty or begin with #");
    if (entry.size() > MaxEntryLength)
        return QStringLiteral("an entry is at most %1 characters").arg(MaxEntryLength);
    for (const QChar c : entry) {
        // Any surrogate code unit is refused here as well.
        if (c.category() == QChar::Other_Control || c.isSurrogate())
            return QStringLiteral("an entry must not hold control characters");
    }
    switch (kindOf(entry)) {
    case Kind::Number:
    case Kind::Prefix: {
        const QString number = comparable(entry);
        // The separators are removed before checking, and '+' is accepted only at index 0. For
        // example, "12*34" is a Number whose digits hold '*', so it is refused.
        const QString digits = number.endsWith(QLatin1Char('*')) ? number.chopped(1) : number;
        for (qsizetype i = 0; i < digits.size(); ++i) {
            const QChar c = digits.at(i);
            if (!c.isDigit() && !(i == 0 && c == QLatin1Char('+')))
                return QStringLiteral("a number holds digits only, after a leading + (and a "
                                      "final * for a prefix): %1")
                    .arg(entry);
        }
        // Catches "+", "*" and "+*", whose digits are left empty or a lone '+'.
        if (digits.isEmpty() || digits == QLatin1String("+"))
            return QStringLiteral("a number prefix needs at least one digit: %1").arg(entry);
        break;
    }
    case Kind::Name:
        // A name of only asterisks, such as "**", is refused, while "?" alone still matches
        // one-character names.
        if (entry.count(QLatin1Char('*')) == entry.size())
            return QStringLiteral("a name pattern of * alone would take every call");
        break;
    case Kind::Withheld:
    case Kind::NoNumber:
        break;
    }
    return QString();
}

void CallRules::setFolder(const QString& folder)
{
    m_blocked.setFileName(folder + QStringLiteral("Blocked.txt"));
    m_allowed.setFileName(folder + QStringLiteral("Allowed.txt"));
}

CallRules::Verdict CallRules::verdict(const TCall& call)
{
    if (m_allowed.matches(call))
        return Verdict::Allowed;
    bool byNumber = false;
    if (!m_blocked.matches(call, &byNumber))
        return Verdict::None;
    // A caller of the person's own list is theirs to block, by number only.
    if (call.known() && !byNumber)
        return Verdict::None;
    return Verdict::Blocked;
}

void CallRules::List::refresh()
{
    struct stat st = {};
    Stamp now;
    // A missing file leaves Stamp at its defaults, size -1, which equals the initial m_stamp, so a
    // list that never exists is never parsed. The inode catches a replaced file even when its size
    // and time happen to be the same.
    if (!m_fileName.isEmpty() && ::stat(QFile::encodeName(m_fileName).constData(), &st) == 0)
        now = {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               quint64(st.st_ino)};
    if (now == m_stamp)
        return;
    // All parsed state is cleared first, so an oversized or unreadable file acts as an empty list
    // until its stamp changes again.
    m_stamp = now;
    m_numbers.clear();
    m_prefixes.clear();
    m_longestPrefix = 0;
    m_names.clear();
    m_withheld = m_noNumber = false;
    m_entries.clear();
    if (now.size < 0)
        return; // no list: nothing listed
    if (now.size > MaxFileBytes) {
        WriteLog(LogPriority::Error, QStringLiteral("%1 is larger than %2 bytes and is not read")
                                         .arg(m_fileName)
                                         .arg(MaxFileBytes));
        return;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteLog(LogPriority::Error,
                 QStringLiteral("%1 cannot be read: %2").arg(m_fileName, file.errorString()));
        return;
    }
    // Splitting on LF alone is enough, because trimmed() below removes a CR before it. The logged
    // line number is i + 1, counting from one.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A fresh decoder for each line means hasError() refers to that line only.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString entry = QString(utf8(lines.at(i))).trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        const QString problem =
            utf8.hasError() ? QStringLiteral("the line is no UTF-8 text") : entryProblem(entry);
        if (!problem.isEmpty()) {
            WriteLog(
                LogPriority::Warning,
                QStringLiteral("%1, line %2 skipped: %3").arg(m_fileName).arg(i + 1).arg(problem));
            continue;
        }
        // The trimmed text is kept as written, not in its comparable form.
        m_entries << entry;
        switch (kindOf(entry)) {
        case Kind::Number:
            m_numbers.insert(comparable(entry));
            break;
        case Kind::Prefix: {
            // The prefix is stored without separators and without '*'. The longest one bounds the
            // lookup loop in matches().
            const QString prefix = comparable(entry).chopped(1);
            m_prefixes.insert(prefix);
            m_longestPrefix = qMax(m_longestPrefix, int(prefix.size()));
            break;
        }
        case Kind::Withheld:
            m_withheld = true;
            break;
        case Kind::NoNumber:
            m_noNumber = true;
            break;
        case Kind::Name:
            m_names << namePattern(entry);
            break;
        }
    }
}

bool CallRules::List::matches(const TCall& call, bool* byNumber)
{
    refresh();
    if (byNumber)
        *byNumber = false;
    const auto nameMatches = [&] {
        return call.hasName() &&
               std::any_of(m_names.cbegin(), m_names.cend(), [&](const QRegularExpression& p) {
                   return p.match(call.name).hasMatch();
               });
    };
    // For a withheld call the number is not looked at: only WITHHELD or a name pattern can match.
    if (call.withheld)
        return m_withheld || nameMatches();
    // call.digits is used when it is not empty, and call.number otherwise.
    const QString number = call.hasNumber()
                               ? comparable(call.digits.isEmpty() ? call.number : call.digits)
                               : QString();
    if (number.isEmpty())
        return m_noNumber || nameMatches();
    bool found = m_numbers.contains(number);
    // Every prefix of the number is looked up once: the cost does not grow with the list.
    for (int length = qMin(int(number.size()), m_longestPrefix); !found && length > 0; --length)
        found = m_prefixes.contains(number.left(length));
    // byNumber stays false when only a name pattern matched, which verdict() uses to spare a known
    // caller.
    if (found && byNumber)
        *byNumber = true;
    return found || nameMatches();
}

QStringList CallRules::List::entries()
{
    refresh();
    return m_entries;
}

bool CallRules::List::add(const QString& entry, QString* error)
{
    const QString problem = entryProblem(entry);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    // A missing or unreadable file starts from no lines, so the first add creates the file.
    QStringList lines;
    QFile file(m_fileName);
    if (file.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Trailing blank lines are dropped so that repeated edits do not leave gaps at the end.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // A line identical to the trimmed entry counts as success without writing.
    if (lines.contains(entry.trimmed()))
        return true;
    lines << entry.trimmed();
    return write(lines, error);
}

bool CallRules::List::remove(const QString& entry, QString* error)
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1 is not listed").arg(entry);
        return false;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    // Every line equal to the trimmed entry, in any letter case, is removed, so duplicates go
    // together.
    const qsizetype removed = lines.removeIf([&](const QString& line) {
        return line.trimmed().compare(entry.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (removed == 0) {
        if (error)
            *error = QStringLiteral("%1 is not listed").arg(entry);
        return false;
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return write(lines, error);
}

bool CallRules::List::write(const QStringList& lines, QString* error)
{
    // Replaced whole: a reader sees the list before or after, never a part.
    QSaveFile file(m_fileName);
    // If open, write or commit fails, the error text is returned. Without a commit, QSaveFile
    // leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
        !file.commit()) {
        if (error)
            *error = QStringLiteral("%1 cannot be written: %2").arg(m_fileName, file.errorString());
        return false;
    }
    return true;
}
