/*
 * Gathers the program's shared services around a few process-wide statics. These are the notice
 * handler and the line-port provider, each set by another part of the program and read on every
 * call, and the journal switch. Data folders are resolved from RINGTELL_HOME, the executable's
 * folder or the installation, and DataFilePath searches them in turn. Each log entry optionally
 * goes to stderr for the journal, then through appendLogLine, which opens, locks, rotates and
 * writes the shared file once per line. The text helpers count code points by pairing surrogates,
 * so their cuts keep characters whole.
 */
#include "common/Rt_common.h"

#include "common/FileDescriptor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Function-local statics are built on their first use, whatever order the static objects of other
// files start in.
NoticeHandler& noticeHandler()
{
    static NoticeHandler handler;
    return handler;
}

std::function<QString()>& linePortProvider()
{
    static std::function<QString()> provider;
    return provider;
}

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

/** Index in UTF-16 units where the character with number n (counted from 0) begins. */
qsizetype unitIndexOfChar(const QString& text, int n)
{
    // Steps over n characters: two units for a well-formed surrogate pair, one otherwise, so a
    // lone surrogate counts as a character. It stops at the end, so an n beyond the text gives
    // text.size(). Example: for "😀a" with n 1 the result is 2.
    qsizetype i = 0;
    for (int c = 0; c < n && i < text.size(); ++c)
        i +=
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ? 2
                : 1;
    return i;
}

} // namespace

QString AppFolder()
{
    // RINGTELL_HOME wins over everything else, even for an installed program.
    const QString home = qEnvironmentVariable("RINGTELL_HOME");
    if (!home.isEmpty())
        return withSlash(home);
    // Without an application object there is no executable folder to ask, so the working folder
    // serves.
    if (!QCoreApplication::instance())
        return withSlash(QDir::currentPath());
    const QString programFolder = withSlash(QCoreApplication::applicationDirPath());
    if (!IsInstalledProgram())
        return programFolder;
    // An installed program cannot write beside itself (/usr/bin): each user keeps the
    // caller list, the pictures and the log in a folder of their own.
    const QString folder =
        withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) +
        QStringLiteral("ringtell/");
    // Remembers the last folder made, so mkpath runs once per folder. A failed mkpath leaves it
    // unset, and the folder is tried again on the next call.
    static QString created;
    if (created != folder && QDir().mkpath(folder))
        created = folder;
    return folder;
}

QString InstalledDataFolder()
{
    if (!QCoreApplication::instance())
        return {};
    return withSlash(QDir::cleanPath(withSlash(QCoreApplication::applicationDirPath()) +
                                     QStringLiteral(RINGTELL_RELATIVE_DATA_DIR)));
}

bool IsInstalledProgram()
{
    if (!QCoreApplication::instance())
        return false;
    const QString marker = QStringLiteral("language.csv");
    // Installed means language.csv is absent beside the executable and present in the
    // installation's data folder, so a build tree with its data beside the binary stays portable.
    return !QFileInfo::exists(withSlash(QCoreApplication::applicationDirPath()) + marker) &&
           QFileInfo::exists(InstalledDataFolder() + marker);
}

QString DataFilePath(const QString& name)
{
    const QString own = AppFolder() + name;
    if (QFileInfo::exists(own))
        return own;
    // After AppFolder the search goes to the executable's folder, then the installation's data
    // folder, then the configured one; the first hit wins.
    QStringList folders;
    if (QCoreApplication::instance())
        folders << withSlash(QCoreApplication::applicationDirPath()) << InstalledDataFolder();
    // A program moved away from its installation still finds the installed files.
    folders << withSlash(QStringLiteral(RINGTELL_DATA_DIR));
    for (const QString& folder : folders) {
        if (QFileInfo::exists(folder + name))
            return folder + name;
    }
    return own;
}

namespace {

bool& journalForced()
{
    static bool forced = false;
    return forced;
}

/** Takes the log file's lock, waiting a little for a writer that holds it. */
bool lockLog(int fd)
{
    // A writer holds it for one line; a longer hold is a stopped process, not worth
    // losing the line for: it is written without the lock then.
    QElapsedTimer waited;
    waited.start();
    // Non-blocking attempts about once per millisecond, so a stuck holder costs roughly a second
    // at most. Any error other than EWOULDBLOCK or EINTR gives up at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > 1000)
            return false;
        QThread::msleep(1);
    }
    return true;
}

/**
 * Appends line to the log at path, first moving a log that it would take past the limit to
 * path.1. The rename is atomic, so a writer killed at any point loses at most its own line.
 * Whoever waited for the lock on the old file meanwhile finds another file at the name and
 * goes to that one.
 */
void appendLogLine(const QByteArray& path, const QByteArray& line)
{
    const QByteArray aside = path + ".1";
    constexpr int attempts = 8;
    // Each pass opens the name afresh. The eighth pass writes into whatever file it holds, so a
    // line is written after at most seven reopenings.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const FileDescriptor fd(
            ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (!fd)
            return;
        struct stat opened, named;
        // The lock goes when fd closes at the end of the pass, since closing releases flock locks.
        const bool locked = lockLog(fd.get());
        // Compares the open file's inode and device with what the name points at now. Another
        // writer that renamed the log aside while we waited leaves us holding the old file.
        const bool current = ::fstat(fd.get(), &opened) == 0 &&
                             ::stat(path.constData(), &named) == 0 &&
                             opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
        // Without the lock neither check is relied on, and the line is written into the file
        // already open.
        if (attempt < attempts && locked) {
            if (!current)
                continue;
            // An empty file is never moved aside, so even a line near the limit lands somewhere,
            // and a failed rename writes into the current file. Example: a size of 1048500 plus a
            // 100-byte line passes 1048576, so the log becomes path.1 and the next pass creates a
            // new file.
            if (opened.st_size > 0 && opened.st_size + line.size() > LogFileLimit &&
                ::rename(path.constData(), aside.constData()) == 0)
                continue;
        }
        writeAll(fd.get(), line.constData(), size_t(line.size()));
        return;
    }
}

/** The first max bytes of text, not ending inside a character. */
QByteArray cutUtf8(const QByteArray& text, qsizetype max)
{
    // Walks back from byte max while that byte is a continuation byte (10xxxxxx), so the cut falls
    // before a lead byte. Example: "abcd" then é (C3 A9) with max 5: byte 5 is A9, end becomes 4,
    // and the result is "abcd".
    if (text.size() <= max)
        return text;
    qsizetype end = max;
    while (end > 0 && (uchar(text.at(end)) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

bool journalStreamIsStderr()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // JOURNAL_STREAM holds "device:inode". A missing variable, or an empty device part (colon at 0
    // or absent), means no journal stream.
    if (colon <= 0)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st;
    // Matches only while stderr is still that very stream, so a redirected stderr fails here.
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &st) == 0 &&
           qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
}

/** Each line of text led by the priority, as the journal reads stderr; one write. */
void writeJournalLines(LogPriority priority, const QString& text)
{
    const QByteArray prefix = '<' + QByteArray::number(int(priority)) + '>';
    QByteArray out;
    // Splits on LF and drops a trailing CR. Example: "a\r\nb" at Warning becomes "<4>a\n<4>b\n",
    // sent in a single writeAll.
    for (QByteArray line : text.toUtf8().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        out += prefix + line + '\n';
    }
    writeAll(STDERR_FILENO, out.constData(), size_t(out.size()));
}

} // namespace

bool JournalLogging()
{
    return journalForced() || journalStreamIsStderr();
}

void SetJournalLogging(bool on)
{
    journalForced() = on;
}

void WriteLog(const QString& text)
{
    WriteLog(LogPriority::Info, text);
}

void WriteLog(LogPriority priority, const QString& text)
{
    // The journal copy is written in addition to the file entry, not instead of it.
    if (JournalLogging())
        writeJournalLines(priority, text);
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are padded to three digits, so 7 becomes "007".
    const QString stamp = now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.")) +
                          PadLeft(QString::number(now.time().msec()), QLatin1Char('0'), 3);
    const QByteArray head = "[" + stamp.toUtf8() + "]  ";
    const QByteArray end = "\r\n";
    // The text is cut so that head, text and CR LF together stay within LogFileLimit, so one entry
    // alone never passes the file's limit.
    const QByteArray line =
        head + cutUtf8(text.toUtf8(), LogFileLimit - head.size() - end.size()) + end;
    // Opened and closed per entry so that several processes can append in turn.
    appendLogLine(QFile::encodeName(AppFolder() + QStringLiteral("ringtell.log")), line);
}

void SetNoticeHandler(NoticeHandler handler)
{
    noticeHandler() = std::move(handler);
}

void ShowNotice(QObject* owner, const QString& caption, bool warning, const QString& text)
{
    // A handler that is set takes the notice entirely. Without one, the notice becomes a Warning
    // or Info log line by the flag, led by the caption when there is one.
    if (noticeHandler()) {
        noticeHandler()(owner, caption, warning, text);
        return;
    }
    WriteLog(warning ? LogPriority::Warning : LogPriority::Info,
             caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
}

QString TextBefore(const QString& text, const QString& marker)
{
    // An empty marker counts as not found, and a marker not found gives back the whole text, in
    // TextBefore and TextAfter alike.
    const qsizetype at = marker.isEmpty() ? -1 : text.indexOf(marker);
    return at < 0 ? text : text.left(at);
}

QString TextAfter(const QString& text, const QString& marker)
{
    const qsizetype at = marker.isEmpty() ? -1 : text.indexOf(marker);
    return at < 0 ? text : text.mid(at + marker.size());
}

QString TextBetween(const QString& text, const QString& first, const QString& second)
{
    // Example: "x[a]y" with "[" and "]" gives "a". A missing first marker leaves the whole text to
    // be searched for the second.
    return TextBefore(TextAfter(text, first), second);
}

int CharCount(const QString& text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate right after a high one ends a pair that was already counted. Example:
        // "a😀" is three units but two characters.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++n;
    }
    return n;
}

QString CutText(const QString& text, int maxChars)
{
    if (maxChars <= 0)
        return {};
    // No more code units than that is no more characters either.
    if (text.size() <= maxChars)
        return text;
    // Walks character by character, so a surrogate pair at the cut is kept or dropped whole.
    return text.left(unitIndexOfChar(text, maxChars));
}

QString LeftText(const QString& text, int n)
{
    return CutText(text, n);
}

QString RightText(const QString& text, int n)
{
    if (n <= 0)
        return {};
    const int count = CharCount(text);
    if (n >= count)
        return text;
    // Example: "a😀b" with n 2: the count is 3, the start is character 1 at unit 1, and the result
    // is "😀b".
    return text.mid(unitIndexOfChar(text, count - n));
}

QString PadLeft(const QString& text, QChar fill, int width)
{
    const int count = CharCount(text);
    // Width is in characters: "😀" padded to 3 gets two fills, not one.
    return count >= width ? text : QString(width - count, fill) + text;
}

QString ReplaceAll(const QString& text, const QString& find, const QString& replacement)
{
    // An empty find gives back the text unchanged, as does a replacement equal to find.
    if (find.isEmpty() || find == replacement)
        return text;
    QString result = text;
    return result.replace(find, replacement, Qt::CaseSensitive);
}

QString RemoveChars(const QString& text, const QString& set)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (!set.contains(c))
            result += c;
    }
    return result;
}

QString StripTags(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool inTag = false;
    // Everything from a '<' through the next '>' goes. A '<' never closed drops the rest of the
    // text, and a '>' outside a tag is kept.
    for (QChar c : text) {
        if (inTag) {
            if (c == QLatin1Char('>'))
                inTag = false;
        } else if (c == QLatin1Char('<')) {
            inTag = true;
        } else {
            result += c;
        }
    }
    return result;
}

void SetLinePortProvider(std::function<QString()> provider)
{
    linePortProvider() = std::move(provider);
}

QString ExpandPlaceholders(const QString& tmpl, const QString& number, const QString& name)
{
    if (!tmpl.contains(QLatin1Char('@')))
        return tmpl;
    // Splitting on '@' leaves the text before the first '@' in pieces.first(), and each later
    // piece starts right after an '@'. Names match case-sensitively. Example: "Call @CID from
    // @CIN" with "555" and "Ann" gives "Call 555 from Ann".
    const QStringList pieces = tmpl.split(QLatin1Char('@'));
    QString result = pieces.first();
    const QLocale locale;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (piece.startsWith(QLatin1String("CID")))
            result += number + piece.mid(3);
        else if (piece.startsWith(QLatin1String("CIN")))
            result += name + piece.mid(3);
        else if (piece.startsWith(QLatin1String("DATE")))
            result += locale.toString(QDate::currentDate(), QLocale::ShortFormat) + piece.mid(4);
        else if (piece.startsWith(QLatin1String("TIME")))
            result += locale.toString(QTime::currentTime(), QLocale::LongFormat) + piece.mid(4);
        else if (piece.startsWith(QLatin1String("PORT")))
            result += (linePortProvider() ? linePortProvider()() : QString()) + piece.mid(4);
    }
    // Blanks and control characters at both ends go.
    qsizetype begin = 0, end = result.size();
    // Trims every unit up to U+0020, which covers control characters and the plain space but not
    // other Unicode spaces.
    while (begin < end && result.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && result.at(end - 1).unicode() <= 0x20)
        --end;
    return result.mid(begin, end - begin);
}

void WaitWithMessages(int ms)
{
    // Events are dispatched once even for ms of zero or less, and even without an application
    // object.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms <= 0 || !QCoreApplication::instance())
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A local event loop, quit by a single-shot precise timer, dispatches all events while it
    // waits.
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const qint64 left = ms - elapsed.elapsed();
    if (left <= 0)
        return;
    timer.start(int(left));
    loop.exec(QEventLoop::AllEvents);
}

QString UniqueTempFileName(const QString& suffix)
{
    QString folder = QDir::tempPath();
    // Falls back to AppFolder when the system temporary path is empty or not a folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = AppFolder();
    folder = withSlash(folder);
    // A folder that lets no file be created would make the search endless: stop after
    // as many candidates as five digits give.
    constexpr int maxCandidates = 100000;
    // Tries temp_00000 through temp_99999 in turn.
    for (int n = 0; n < maxCandidates; ++n) {
        const QString candidate = folder + QStringLiteral("temp_") +
                                  PadLeft(QString::number(n), QLatin1Char('0'), 5) + suffix;
        QFile file(candidate);
        // The exists check skips names already taken. NewOnly still makes the open fail if another
        // process took the name in between, and the search then moves on.
        if (file.exists())
            continue;
        // Created exclusively and private: the file will hold a caller's data.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        file.write("Vel\n");
        file.close();
        return candidate;
    }
    throw std::runtime_error("No temporary file could be created in " + folder.toStdString());
}

QString GetInternetProxy()
{
    // no_proxy, else NO_PROXY, turns the proxy off only when it is exactly "*"; a list of hosts
    // has no effect here.
    if (qEnvironmentVariable("no_proxy", qEnvironmentVariable("NO_PROXY")).trimmed() ==
        QLatin1String("*"))
        return {};
    QString value = qEnvironmentVariable("http_proxy");
    if (value.isEmpty())
        value = qEnvironmentVariable("HTTP_PROXY");
    value = value.trimmed();
    if (value.isEmpty())
        return {};
    // A bare "proxy:3128" gets a scheme put in front so that QUrl reads proxy as the host and 3128
    // as the port, giving "proxy:3128". A URL without a port gives the host alone.
    if (!value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("http://"));
    const QUrl url(value);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port())
                          : url.host();
}
