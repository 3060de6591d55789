#include "history/TCallHistory.h"

#include "common/FileDescriptor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

/** flock with a time limit; false when the lock is still taken after LockWaitMs. */
bool lockFile(int fd, int operation)
{
    const QDeadlineTimer deadline(TCallHistory::LockWaitMs);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/**
 * Calls onLine(offset, line, whole) for every line of fd from offset from on up to offset
 * end (-1: the end of the file), the line without its LF. A line longer than MaxLineBytes
 * comes as whole == false with no text: it is never held in memory. A last line without a
 * line end counts as a line. False on a read error (the lines before it have been seen).
 */
template <typename OnLine> bool forEachLine(int fd, qint64 from, qint64 end, OnLine onLine)
{
    std::vector<char> block(64 * 1024);
    QByteArray pending;
    bool overlong = false;
    qint64 lineStart = from;
    qint64 position = from;
    for (;;) {
        const size_t want = end < 0
                                ? block.size()
                                : size_t(qBound<qint64>(0, end - position, qint64(block.size())));
        if (want == 0)
            break;
        const ssize_t n = ::pread(fd, block.data(), want, position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        const char* p = block.data();
        const char* end = p + n;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = newline ? newline : end;
            if (!overlong) {
                if (pending.size() + (stop - p) > TCallEntry::MaxLineBytes) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(p, stop - p);
                }
            }
            position += (newline ? newline + 1 : end) - p;
            p = newline ? newline + 1 : end;
            if (newline) {
                onLine(lineStart, QByteArrayView(pending), !overlong);
                pending.clear();
                overlong = false;
                lineStart = position;
            }
        }
    }
    if (overlong || !pending.isEmpty())
        onLine(lineStart, QByteArrayView(pending), !overlong);
    return true;
}

/** Newlines in fd from offset from on. */
qsizetype countNewlines(int fd, qint64 from = 0)
{
    std::vector<char> block(64 * 1024);
    qsizetype count = 0;
    qint64 position = from;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return count;
        position += n;
        for (const char *p = block.data(), *end = p + n;
             (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p)
            ++count;
    }
}

bool isBlank(QByteArrayView line)
{
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

/** Whether the last lines of fd (up to size) hold call with the same number, close in time. */
bool recordedAlready(int fd, qint64 size, const TCallEntry& call)
{
    const qint64 from = qMax<qint64>(0, size - 16 * 1024);
    bool found = false;
    forEachLine(fd, from, size, [&](qint64, QByteArrayView line, bool whole) {
        TCallEntry entry;
        if (whole && TCallEntry::FromLine(line, entry) && entry.Number == call.Number &&
            qAbs(entry.Time.secsTo(call.Time)) <= TCallHistory::DuplicateSeconds)
            found = true;
    });
    return found;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

/** Copies the bytes of in from offset from up to offset to onto the end of out. */
bool copyRange(int in, qint64 from, qint64 to, int out)
{
    std::vector<char> block(64 * 1024);
    for (qint64 position = from; position < to;) {
        const ssize_t n = ::pread(
            in, block.data(), size_t(qMin<qint64>(qint64(block.size()), to - position)), position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAll(out, block.data(), size_t(n)))
            return false;
        position += n;
    }
    return true;
}

/**
 * Replaces the file by everything from its KeptCalls-th readable call counted from the end.
 * Runs off the event loop, and holds the exclusive lock (which every append takes) only for
 * its last step, so that an append, and with it a call, never waits for the whole file to
 * be read: the long part reads and copies what the file held when it began, and under the
 * lock only what was appended since is copied before the replacement. A trim of another
 * process that replaced the file in between leaves this one with nothing to do.
 */
bool trimFile(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Every append before this point is whole: appends write under the exclusive lock.
    const bool shared = lockFile(fd.get(), LOCK_SH);
    if (::fstat(fd.get(), &st) != 0)
        return false;
    const qint64 scanned = st.st_size;
    if (shared)
        ::flock(fd.get(), LOCK_UN);

    // Where each of the last KeptCalls readable calls starts; the oldest of them is the cut.
    std::vector<qint64> starts(size_t(TCallHistory::KeptCalls), 0);
    qsizetype readable = 0;
    const bool read =
        forEachLine(fd.get(), 0, scanned, [&](qint64 offset, QByteArrayView line, bool whole) {
            TCallEntry entry;
            if (whole && TCallEntry::FromLine(line, entry))
                starts[size_t(readable++ % TCallHistory::KeptCalls)] = offset;
        });
    if (!read || readable <= TCallHistory::KeptCalls)
        return false;
    const qint64 cut = starts[size_t(readable % TCallHistory::KeptCalls)];

    const QString folder = folderOf(fileName);
    const QString prefix =
        QLatin1Char('.') + fileName.mid(folder.size() + 1) + QStringLiteral(".trim-");
    const QString tempName = prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray temp = QFile::encodeName(folder + QLatin1Char('/') + tempName);
    FileDescriptor out(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
        return false;
    const auto giveUp = [&] {
        out.reset();
        ::unlink(temp.constData());
        return false;
    };
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 ||
        !copyRange(fd.get(), cut, scanned, out.get()) || ::fsync(out.get()) != 0)
        return giveUp();

    // The last step, under the lock: the calls appended meanwhile, then the replacement.
    if (!lockFile(fd.get(), LOCK_EX))
        return giveUp();
    struct stat atPath;
    if (::stat(path.constData(), &atPath) != 0 || !sameFile(st, atPath) ||
        ::fstat(fd.get(), &st) != 0 || st.st_size < scanned)
        return giveUp();
    if (st.st_size > scanned &&
        (!copyRange(fd.get(), scanned, st.st_size, out.get()) || ::fsync(out.get()) != 0))
        return giveUp();
    out.reset();
    // Only a trim writes these files, and each removes its own: any other left now is from
    // one that died, or from one that will find the file replaced and give up anyway.
    QDir dir(folder);
    const QStringList stale =
        dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale) {
        if (name != tempName)
            dir.remove(name);
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    // The rename itself made durable; the file is whole either way.
    FileDescriptor dirFd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd)
        ::fsync(dirFd.get());
    return true;
}

} // namespace

TCallHistory::TCallHistory(QObject* parent) : QObject(parent)
{
    connect(&m_trimWatcher, &QFutureWatcher<bool>::finished, this,
            [this] { Q_EMIT trimFinished(m_trimWatcher.result()); });
}

TCallHistory::~TCallHistory()
{
    // The trim works on its own copies, but a program that ends must not leave it half done.
    m_trim.waitForFinished();
}

void TCallHistory::SetFileName(const QString& fileName)
{
    m_fileName = fileName;
    m_stamp = {};
    m_lines = 0;
    m_nextTrim = TrimLines;
}

bool TCallHistory::fail(const QString& what)
{
    m_error = QStringLiteral("Cannot record the call in %1: %2").arg(m_fileName, what);
    return false;
}

bool TCallHistory::Append(const TCallEntry& call, Duplicates duplicates)
{
    return appendLine(call.ToLine(), duplicates == Duplicates::SkipRecorded ? &call : nullptr);
}

bool TCallHistory::AppendEnd(const TCallEntry& call)
{
    // A line that tells nothing of the end (a modem) leaves the call as it was written.
    if (!call.Time.isValid() ||
        (call.Outcome == TCall::Outcome::Unknown && call.DurationSeconds < 0))
        return true;
    return appendLine(call.ToEndLine(), nullptr);
}

bool TCallHistory::appendLine(const QByteArray& line, const TCallEntry* duplicateOf)
{
    m_error.clear();
    if (m_fileName.isEmpty())
        return fail(QStringLiteral("no file name"));
    const QByteArray path = QFile::encodeName(m_fileName);

    // The file to write is the one at the path once the lock is ours: a trim in another
    // process may have replaced the one opened while it held the lock.
    FileDescriptor fd;
    struct stat st = {};
    bool locked = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        fd.reset(
            ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
        if (!fd)
            return fail(systemError());
        if (::fstat(fd.get(), &st) != 0)
            return fail(systemError());
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("not a regular file"));
        locked = lockFile(fd.get(), LOCK_EX);
        struct stat atPath;
        if (!locked || (::stat(path.constData(), &atPath) == 0 && sameFile(st, atPath)))
            break;
    }
    if (::fstat(fd.get(), &st) != 0)
        return fail(systemError());

    const qint64 oldSize = st.st_size;
    QByteArray bytes = line;
    if (oldSize > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, oldSize - 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    if (duplicateOf && recordedAlready(fd.get(), oldSize, *duplicateOf)) {
        Q_EMIT callRecorded();
        return true;
    }
    if (!writeAll(fd.get(), bytes.constData(), size_t(bytes.size()))) {
        const QString error = systemError();
        // A line cut short would join the next call's line: take it back.
        if (locked && ::ftruncate(fd.get(), oldSize) != 0)
            return fail(error + QStringLiteral(" (a part of the line stays in the file)"));
        return fail(error);
    }

    // Only appends change the file between trims: lines another process appended since
    // this object last wrote are counted, not the whole file again.
    if (m_stamp.device == quint64(st.st_dev) && m_stamp.inode == quint64(st.st_ino) &&
        m_stamp.size >= 0 && m_stamp.size <= oldSize) {
        m_lines += countNewlines(fd.get(), m_stamp.size);
    } else {
        // A file new to this object (a trim replaced it, or it is the first call): the
        // next trim is due at TrimLines again.
        m_lines = countNewlines(fd.get());
        m_nextTrim = TrimLines;
    }
    m_stamp = {quint64(st.st_dev), quint64(st.st_ino), oldSize + bytes.size()};
    if (m_lines > TrimLines && m_lines >= m_nextTrim && !IsTrimming()) {
        // Tried again only after more appends when this trim can drop nothing.
        m_nextTrim = m_lines + (TrimLines - KeptCalls);
        startTrim();
    }
    Q_EMIT callRecorded();
    return true;
}

void TCallHistory::startTrim()
{
    m_trim = QtConcurrent::run(trimFile, m_fileName);
    m_trimWatcher.setFuture(m_trim);
}

bool TCallHistory::IsTrimming() const
{
    return m_trim.isRunning();
}

TCallPage TCallHistory::Read(const TCallQuery& query) const
{
    TCallPage page;
    const FileDescriptor fd(
        ::open(QFile::encodeName(m_fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno != ENOENT) {
            page.Ok = false;
            page.Error = systemError();
        }
        return page;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        page.Ok = false;
        page.Error = QStringLiteral("not a regular file");
        return page;
    }
    // The lock only for the file's size: everything up to it is whole (an append holds the
    // lock for one write), and what follows is read without holding up the next append.
    // A trim replaces the file instead of changing it, so the bytes read stay as they were.
    const bool shared = lockFile(fd.get(), LOCK_SH);
    if (::fstat(fd.get(), &st) != 0) {
        page.Ok = false;
        page.Error = systemError();
        return page;
    }
    const qint64 end = st.st_size;
    if (shared)
        ::flock(fd.get(), LOCK_UN);

    const qsizetype offset = qBound<qsizetype>(0, query.Offset, MaxReachableCalls);
    const qsizetype room = MaxReachableCalls - offset;
    const qsizetype keep = offset + (query.Limit < 0 ? room : qMin(query.Limit, room));
    std::deque<TCallEntry> newest;
    // The latest calls wait here for their "end" lines before the query judges them.
    std::deque<TCallEntry> open;
    const auto judge = [&](TCallEntry&& entry) {
        if (!entry.Matches(query.Filter) ||
            (query.MissedOnly && entry.Outcome != TCall::Outcome::Missed))
            return;
        ++page.Total;
        if (keep == 0)
            return;
        newest.push_back(std::move(entry));
        if (qsizetype(newest.size()) > keep)
            newest.pop_front();
    };
    const bool complete =
        forEachLine(fd.get(), 0, end, [&](qint64, QByteArrayView line, bool whole) {
            if (whole && isBlank(line))
                return;
            TCallEntry entry;
            if (whole && TCallEntry::FromEndLine(line, entry)) {
                for (auto call = open.rbegin(); call != open.rend(); ++call) {
                    if (call->SameCall(entry)) {
                        call->Complete(entry);
                        break;
                    }
                }
                return;
            }
            if (!whole || !TCallEntry::FromLine(line, entry)) {
                ++page.Skipped;
                return;
            }
            open.push_back(std::move(entry));
            if (qsizetype(open.size()) > EndReach) {
                judge(std::move(open.front()));
                open.pop_front();
            }
        });
    while (!open.empty()) {
        judge(std::move(open.front()));
        open.pop_front();
    }
    if (!complete) {
        page.Ok = false;
        page.Error = systemError();
    }
    const qsizetype available = qsizetype(newest.size()) - offset;
    for (qsizetype i = available - 1; i >= 0; --i)
        page.Calls << newest[size_t(i)];
    return page;
}
