#include "language/TLanguage.h"

#include "common/Rt_common.h"
#include "common/TextLines.h"

#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

const QLatin1String keySeparator("->");
const QLatin1String lineBreakMarker("\\n");
/** Written as line 1 when the program creates the file, so no key ever doubles as header. */
const QLatin1String createdHeader("Key;English");

QString foldedKey(QStringView line)
{
    const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
    return (semicolon < 0 ? line : line.left(semicolon)).toString().toCaseFolded();
}

/**
 * The cell of a text line for a language: cell 2 for language 1 or less, one cell further
 * for each language above, the last cell when the line has fewer; a line without ";" is
 * its own text.
 */
QString cellOf(QStringView line, int language)
{
    qsizetype semicolon = line.indexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return line.toString();
    QStringView rest = line.mid(semicolon + 1);
    for (int n = 2; n <= language; ++n) {
        semicolon = rest.indexOf(QLatin1Char(';'));
        if (semicolon < 0)
            break;
        rest = rest.mid(semicolon + 1);
    }
    semicolon = rest.indexOf(QLatin1Char(';'));
    return (semicolon < 0 ? rest : rest.left(semicolon)).toString();
}

/** A text as one cell of the file: line breaks become "\n", a ";" (which would end the cell) a ",".
 */
QString asCell(const QString& text)
{
    QString cell = text;
    cell.replace(QLatin1String("\r\n"), lineBreakMarker);
    cell.replace(QLatin1Char('\r'), lineBreakMarker);
    cell.replace(QLatin1Char('\n'), lineBreakMarker);
    cell.replace(QLatin1Char(';'), QLatin1Char(','));
    return cell;
}

} // namespace

void TLanguage::LoadTable(const QString& filePath, bool extendable)
{
    QMutexLocker lock(&m_mutex);
    m_filePath = filePath;
    m_loaded = true;
    m_extendable = extendable;
    readFile();
}

void TLanguage::ReloadTable()
{
    QMutexLocker lock(&m_mutex);
    readFile();
}

bool TLanguage::IsLoaded() const
{
    QMutexLocker lock(&m_mutex);
    return m_loaded;
}

QString TLanguage::FilePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_filePath;
}

int TLanguage::CurrentLanguage() const
{
    QMutexLocker lock(&m_mutex);
    return m_currentLanguage;
}

void TLanguage::SetCurrentLanguage(int language)
{
    QMutexLocker lock(&m_mutex);
    m_currentLanguage = language;
}

void TLanguage::readFile()
{
    m_lines.clear();
    m_index.clear();
    m_writable = true;
    if (m_filePath.isEmpty())
        return;

    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Read one byte past the limit so that a device or growing file cannot make us hold more.
    const QByteArray bytes = file.read(MaxTableBytes + 1);
    if (bytes.size() > MaxTableBytes) {
        // Appending to a table we could not read would only duplicate its keys.
        m_writable = false;
        WriteLog(LogPriority::Error,
                 QStringLiteral("Language table %1 is larger than %2 bytes and was not read")
                     .arg(m_filePath)
                     .arg(MaxTableBytes));
        return;
    }

    // Line by line: a table saved in a single-byte code page, or one line of it added by an
    // editor that is not set to UTF-8, reads as Latin-1 instead of replacement characters.
    const QStringList lines = DecodeTextLines(bytes);
    for (const QString& line : lines)
        addLine(line);
}

void TLanguage::addLine(const QString& line)
{
    const qsizetype position = m_lines.size();
    m_lines.append(line);
    if (position == 0)
        return;
    const QString key = foldedKey(line);
    if (!m_index.contains(key)) // an earlier line of the same key wins
        m_index.insert(key, position);
}

QString TLanguage::TranslateText(const QString& section, const QString& key,
                                 const QString& defaultText)
{
    QMutexLocker lock(&m_mutex);
    const QString fullKey = section + keySeparator + key;

    const auto found = m_index.constFind(fullKey.toCaseFolded());
    // "\n" becomes LF alone: the line break of this platform's labels, boxes and logs.
    if (found != m_index.constEnd())
        return cellOf(m_lines.at(found.value()), m_currentLanguage)
            .replace(lineBreakMarker, QStringLiteral("\n"));

    // A key holding the cell separator or a line break could never be found again; storing it
    // would add a line on every lookup.
    if (fullKey.contains(QLatin1Char(';')) || fullKey.contains(QLatin1Char('\n')) ||
        fullKey.contains(QLatin1Char('\r')))
        return defaultText;

    if (m_lines.isEmpty())
        addLine(createdHeader);
    const QString line = fullKey + QLatin1Char(';') + asCell(defaultText);
    addLine(line);
    if (m_writable && m_extendable && m_loaded)
        appendToFile(line.toUtf8() + "\r\n");
    return defaultText;
}

QString TLanguage::LanguageText(const QString& messageKey) noexcept
{
    try {
        const QString section = QStringLiteral("msg");
        bool listed = false;
        {
            QMutexLocker lock(&m_mutex);
            listed = m_index.contains((section + keySeparator + messageKey).toCaseFolded());
        }
        // A missing key is added with its English wording, for the translator.
        const QString text = TranslateText(section, messageKey, BuiltinText(messageKey, 1));
        if (listed && !text.isEmpty())
            return text;
        const QString builtin = BuiltinText(messageKey, CurrentLanguage());
        return builtin.isEmpty() ? text : builtin;
    } catch (...) {
        return QString();
    }
}

QString TLanguage::BuiltinText(const QString& messageKey, int language)
{
    // The table the program was built with, read once from the program's resources.
    static const QHash<QString, QString> lines = [] {
        QHash<QString, QString> byKey;
        QFile file(QStringLiteral(":/builtin/language.csv"));
        if (!file.open(QIODevice::ReadOnly))
            return byKey;
        const QStringList all = DecodeTextLines(file.readAll());
        for (qsizetype i = 1; i < all.size(); ++i) {
            const QString key = foldedKey(all.at(i));
            if (!byKey.contains(key))
                byKey.insert(key, all.at(i));
        }
        return byKey;
    }();
    const auto found =
        lines.constFind((QStringLiteral("msg") + keySeparator + messageKey).toCaseFolded());
    if (found == lines.constEnd())
        return QString();
    QString text = cellOf(*found, language);
    if (text.isEmpty())
        text = cellOf(*found, 1);
    return text.replace(lineBreakMarker, QStringLiteral("\n"));
}

bool TLanguage::appendToFile(const QByteArray& line) const
{
    // Built from the bytes on disk, not from memory, so edits a translator made meanwhile and
    // bytes that are not valid UTF-8 survive unchanged.
    QByteArray content;
    QFile current(m_filePath);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly))
            return false;
        content = current.read(MaxTableBytes + 1);
        if (content.size() > MaxTableBytes || current.error() != QFileDevice::NoError)
            return false;
        current.close();
    }
    if (content.isEmpty())
        content = QByteArray(createdHeader.data(), createdHeader.size()) + "\r\n";
    else if (!content.endsWith('\n') && !content.endsWith('\r'))
        content += "\r\n"; // an editor may leave the last line without its break
    content += line;

    // Written beside the table, synced and renamed over it: a process killed at any instant
    // leaves either the old table or the new one, never a part of a line.
    QSaveFile out(m_filePath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(content) != content.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QString TLanguage::LanguageName(int index, bool* more) const
{
    QMutexLocker lock(&m_mutex);
    return languageNameLocked(index, more);
}

QStringList TLanguage::LanguageNames() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    bool more = !m_lines.isEmpty();
    for (int index = 0; more; ++index)
        names.append(languageNameLocked(index, &more));
    return names;
}

QString TLanguage::languageNameLocked(int index, bool* more) const
{
    if (more)
        *more = false;
    if (m_lines.isEmpty())
        return QString();
    QStringView rest = m_lines.first();
    qsizetype semicolon = rest.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        rest = rest.mid(semicolon + 1);
    for (int i = 0; i < index; ++i) {
        semicolon = rest.indexOf(QLatin1Char(';'));
        if (semicolon < 0)
            break;
        rest = rest.mid(semicolon + 1);
    }
    semicolon = rest.indexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return rest.toString();
    if (more)
        *more = true;
    return rest.left(semicolon).toString();
}
