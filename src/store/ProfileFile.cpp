/*
 * Reads and writes INI-style profile files that several processes share. Each read goes through
 * load, which stats the file and reuses a parsed TIniDocument from a small per-process cache while
 * the file's stamp (device, inode, size and modification time) is unchanged. A write runs in a
 * batch keyed by absolute path: beginBatch locks the file's folder and copies the current
 * document, changes go to that copy, commitBatch writes the copy to a temporary and renames it
 * over the file, and endBatch drops the batch, which releases the lock. While a batch or read-only
 * snapshot of a path is open in this process, reads of that path see its document instead of the
 * disk.
 */
#include "store/ProfileFile.h"

#include "common/FileDescriptor.h"
#include "common/Rt_common.h"
#include "store/TIniDocument.h"
#include "store/TProfileBatch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// A larger file is not a profile file of ours; refusing it keeps memory bounded.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;
// The longest wait in milliseconds for another writer's folder lock before a write gives up.
constexpr int lockWaitMs = 10000;
// When the cache holds this many files it is emptied whole rather than trimmed, and documents that
// callers still hold stay alive through their shared pointers.
constexpr int maxCachedFiles = 16;

// Missing and Unreadable are kept apart so that a batch can start a missing file empty, while an
// unreadable file makes the batch fail.
enum class LoadResult
{
    Ok,
    Missing,
    Unreadable
};

struct CachedFile
{
    TProfileStamp stamp;
    std::shared_ptr<const TIniDocument> doc;
};

// The state of one open batch or snapshot. valid is set only once the lock and the read succeeded,
// existed and mode let the replacement keep the old file's permission bits, and dirty spares a
// write when nothing changed.
struct Batch
{
    TIniDocument doc;
    std::shared_ptr<const TIniDocument> snapshot; // set for a read-only snapshot
    TProfileStamp stamp;                          // of the snapshot's version
    bool valid = false;
    bool dirty = false;
    bool existed = false;
    /** The profile's folder, locked while the batch is open. */
    FileDescriptor folderFd;
    mode_t mode = 0;
};

QHash<QString, CachedFile>& cache()
{
    // Never torn down: freeing every line of every file at exit would only give back memory
    // the system takes back anyway, and costs a short-lived tool a good part of its run.
    static auto* files = new QHash<QString, CachedFile>;
    return *files;
}

// Not a QHash: that needs values it can copy, and a batch owns its folder's descriptor.
std::unordered_map<QString, Batch>& batches()
{
    static std::unordered_map<QString, Batch> active;
    return active;
}

// The paths whose stale temporaries were already removed in this process, so each path is swept at
// most once.
QSet<QString>& sweptFiles()
{
    static QSet<QString> swept;
    return swept;
}

QString absolutePath(const QString& fileName)
{
    // An absolute name is used as given, and a relative one is resolved against the current
    // directory and cleaned. The result is the key of both the cache and the batches.
    if (fileName.startsWith(QLatin1Char('/')))
        return fileName;
    return QDir::cleanPath(QDir::current().absoluteFilePath(fileName));
}

TProfileStamp stampOf(const struct stat& st)
{
    TProfileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    return s;
}

/** The parsed file at path, from the cache while the file on disk is unchanged. */
LoadResult load(const QString& path, std::shared_ptr<const TIniDocument>& doc,
                struct stat* statOut = nullptr)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // A failed stat still leaves doc pointing at an empty document, so a caller can read it
    // without checking the result.
    if (::stat(native.constData(), &st) != 0) {
        doc = std::make_shared<const TIniDocument>();
        // ENOTDIR counts as missing, because a component of the path that is not a folder means no
        // file can be there.
        return errno == ENOENT || errno == ENOTDIR ? LoadResult::Missing : LoadResult::Unreadable;
    }
    if (statOut)
        *statOut = st;
    auto& files = cache();
    const auto hit = files.constFind(path);
    // A hit needs the whole stamp to match, so a file replaced by rename (new inode) or rewritten
    // in place (new size or time) is parsed again.
    if (hit != files.constEnd() && hit->stamp == stampOf(st)) {
        doc = hit->doc;
        return LoadResult::Ok;
    }

    doc = std::make_shared<const TIniDocument>();
    const FileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    // The file may have been replaced since the stat above: what we read is what fd shows.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileSize)
        return LoadResult::Unreadable;
    if (statOut)
        *statOut = st;
    QByteArray bytes;
    // The reservation uses the size fstat reported, but the loop reads until end of file, so a
    // file that grew meanwhile is still read whole.
    bytes.reserve(st.st_size);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The check comes before the append, so bytes never grows past maxFileSize even if the
        // file grows while it is read.
        if (n < 0 || bytes.size() + n > maxFileSize)
            return LoadResult::Unreadable;
        if (n == 0)
            break;
        bytes.append(buf, n);
    }

    auto parsed = std::make_shared<const TIniDocument>(TIniDocument::parse(bytes));
    // Clearing drops every entry. For example, inserting a 17th path empties the cache and leaves
    // only that path in it.
    if (files.size() >= maxCachedFiles)
        files.clear();
    // The stamp comes from the fstat of the descriptor that was read, so it describes exactly the
    // bytes that were parsed.
    files.insert(path, CachedFile{stampOf(st), parsed});
    doc = parsed;
    return LoadResult::Ok;
}

/** The document calls on path see: the batch's copy while one is open, else the file. */
const TIniDocument& readable(const QString& fileName, std::shared_ptr<const TIniDocument>& keep)
{
    const QString path = absolutePath(fileName);
    auto& open = batches();
    if (!open.empty()) {
        // A snapshot answers from the version it took, and a write batch answers from its own
        // changed copy, so a batch sees its uncommitted writes.
        const auto it = open.find(path);
        if (it != open.end())
            return it->second.snapshot ? *it->second.snapshot : it->second.doc;
    }
    // keep owns the loaded document, so the returned reference stays valid while the caller holds
    // keep. The load result is not looked at, so a missing or unreadable file reads as empty.
    load(path, keep);
    return *keep;
}

/** The folder's descriptor with its lock taken; none when the lock cannot be had. */
FileDescriptor lockFolder(const QString& folder)
{
    FileDescriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fd;
    // A writer holds the lock for one file replacement; a lock held far longer belongs to
    // a stopped process, and waiting for it forever would hang the program.
    const QDeadlineTimer deadline(lockWaitMs);
    // Non-blocking attempts repeat every 2 ms until the deadline. A lock held for the whole 10
    // seconds makes this return an empty descriptor, and the write fails.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return FileDescriptor();
        QThread::msleep(2);
    }
    return fd;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // No slash after the first character means the root, so for "/x" the folder is "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString tempPrefix(const QString& path)
{
    // For "/data/Callers.DB" the prefix is ".Callers.DB.tmp-", a hidden name tied to that file.
    return QLatin1Char('.') + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) +
           QStringLiteral(".tmp-");
}

/** Removes temporary files left by a writer that died; only called under the folder lock. */
void sweepStaleTemps(const QString& path)
{
    // Temporaries are made only while the folder lock is held, so any found now came from a writer
    // that did not finish. The sweep runs on the first commit that writes this path.
    if (sweptFiles().contains(path))
        return;
    sweptFiles().insert(path);
    const QString prefix = tempPrefix(path);
    QDir folder(folderOf(path));
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.startsWith(prefix))
            folder.remove(name);
    }
}

/** Replaces path by bytes so that the file on disk is at every instant old or new, whole. */
bool replaceFile(const QString& path, const Batch& batch, const QByteArray& bytes,
                 TProfileStamp& stamp)
{
    const QString folder = folderOf(path);
    const QString prefix = folder + QLatin1Char('/') + tempPrefix(path);
    QByteArray temp;
    FileDescriptor fd;
    // The random base-36 suffix together with O_EXCL gives a name no existing file has. A clash
    // only retries, up to 100 times, and any other open error fails at once.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = QFile::encodeName(prefix +
                                 QString::number(QRandomGenerator::global()->generate64(), 36));
        fd.reset(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    struct stat st;
    // The temporary takes the old file's permission bits, while a new file keeps what 0666 and the
    // umask give. fsync puts the contents on disk before the name changes, and fstat supplies the
    // stamp.
    bool ok = (!batch.existed || ::fchmod(fd.get(), batch.mode & 07777) == 0) &&
              writeAll(fd.get(), bytes.constData(), size_t(bytes.size())) &&
              ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0;
    // Some file systems report a failed write only when the file is closed.
    ok = fd.close() && ok;
    if (ok)
        ok = ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
    // On any failure the temporary is removed and the file at path is left as it was.
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Makes the rename itself durable; the file is complete either way.
    ::fsync(batch.folderFd.get());
    // The stamp is taken from the temporary before the rename. Rename keeps its inode, size and
    // modification time, so the next stat of path matches it unless another writer replaced the
    // file in between.
    stamp = stampOf(st);
    return true;
}

bool hasControlChar(const QString& text)
{
    for (const QChar c : text) {
        // Tab is allowed, and every other character below 0x20 counts as a control character.
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return true;
    }
    return false;
}

} // namespace

bool IsStorableProfileName(const QString& name, bool asKey)
{
    const QString t = name.trimmed();
    // Emptiness is judged after trimming, but control characters are looked for in the whole
    // untrimmed name.
    if (t.isEmpty() || hasControlChar(name))
        return false;
    // Keys also may not hold "=" or begin with "[", because the file uses these to split a key
    // from its value and to open a section.
    if (asKey && (t.contains(QLatin1Char('=')) || t.startsWith(QLatin1Char('['))))
        return false;
    return true;
}

bool IsStorableProfileValue(const QString& value)
{
    // A value must fit on one line of the file.
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'));
}

bool ProfileFileReadable(const QString& fileName)
{
    std::shared_ptr<const TIniDocument> doc;
    // This looks only at the disk and ignores any open batch, and a missing file counts as not
    // readable.
    return load(absolutePath(fileName), doc) == LoadResult::Ok;
}

bool ProfileSectionExists(const QString& section, const QString& fileName)
{
    std::shared_ptr<const TIniDocument> keep;
    return readable(fileName, keep).hasSection(section);
}

QString profileString(const QString* value, const QString& def, int size)
{
    // size leaves room for a terminator, so at most size - 1 characters come back. A default loses
    // its trailing blanks, but a stored value keeps them.
    if (size <= 0)
        return {};
    if (value)
        return CutText(*value, size - 1);
    QString d = def;
    while (d.endsWith(QLatin1Char(' ')))
        d.chop(1);
    return CutText(d, size - 1);
}

int profileInt(const QString* value, int def)
{
    if (!value)
        return def;
    const QString& v = *value;
    // Reads an optional sign and the leading digits, stops at the first other character, and
    // clamps the result. "12abc" gives 12, "99999999999" gives INT_MAX and "-99999999999" gives
    // INT_MIN, while a value with no digits, such as " 7", gives 0 rather than def.
    qsizetype i = 0;
    bool negative = false;
    if (i < v.size() && (v.at(i) == QLatin1Char('-') || v.at(i) == QLatin1Char('+')))
        negative = v.at(i++) == QLatin1Char('-');
    qint64 n = 0;
    for (; i < v.size() && v.at(i).unicode() >= '0' && v.at(i).unicode() <= '9'; ++i)
        n = qMin<qint64>(n * 10 + (v.at(i).unicode() - '0'), qint64(INT_MAX) + 1);
    n = negative ? -n : qMin<qint64>(n, INT_MAX);
    return int(n);
}

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& def,
                                int size, const QString& fileName)
{
    if (size <= 0)
        return {};
    std::shared_ptr<const TIniDocument> keep;
    return profileString(readable(fileName, keep).value(section, key), def, size);
}

QStringList GetPrivateProfileKeyNames(const QString& section, const QString& fileName)
{
    std::shared_ptr<const TIniDocument> keep;
    return readable(fileName, keep).keyNames(section);
}

int GetPrivateProfileInt(const QString& section, const QString& key, int def,
                         const QString& fileName)
{
    std::shared_ptr<const TIniDocument> keep;
    return profileInt(readable(fileName, keep).value(section, key), def);
}

bool WritePrivateProfileString(const QString& section, const std::optional<QString>& key,
                               const std::optional<QString>& value, const QString& fileName)
{
    // The refusal comes before any lock is taken: a section with control characters, a key with
    // "=" or a leading "[", or a value with a line break.
    if (!IsStorableProfileName(section, false) || (key && !IsStorableProfileName(*key, true)) ||
        (value && !IsStorableProfileValue(*value)))
        return false;
    // own opens a batch for the file or joins one already open in this process, and the change is
    // made to that batch's document.
    TProfileBatch own(fileName);
    if (!own.isValid())
        return false;
    // This uses the same absolute path as beginBatch, so operator[] finds the existing entry.
    Batch& batch = batches()[absolutePath(fileName)];
    // A missing key removes the whole section and a missing value removes the key. dirty is only
    // ever raised here, never lowered.
    if (!key) {
        batch.dirty = batch.doc.removeSection(section) || batch.dirty;
    } else if (!value) {
        batch.dirty = batch.doc.removeKey(section, *key) || batch.dirty;
    } else {
        // A file that did not exist is marked dirty even when setValue changes nothing, so the
        // commit creates the file.
        batch.dirty = batch.doc.setValue(section, *key, *value) || !batch.existed || batch.dirty;
    }
    return own.commit();
}

TProfileStamp ProfileFileStamp(const QString& fileName)
{
    struct stat st;
    // A file that cannot be stat'ed gives the default stamp.
    if (::stat(QFile::encodeName(absolutePath(fileName)).constData(), &st) != 0)
        return {};
    return stampOf(st);
}

ProfileRead readProfileFile(const QString& fileName)
{
    ProfileRead read;
    const QString path = absolutePath(fileName);
    auto& open = batches();
    if (!open.empty()) {
        const auto it = open.find(path);
        if (it != open.end()) {
            const Batch& batch = it->second;
            // In a write batch the document is the uncommitted copy, while the stamp is that of
            // the file on disk.
            if (batch.snapshot) {
                read.version = batch.snapshot;
                read.document = read.version.get();
                read.stamp = batch.stamp;
            } else {
                read.document = &batch.doc;
                read.stamp = ProfileFileStamp(path);
            }
            return read;
        }
    }
    struct stat st;
    const LoadResult result = load(path, read.version, &st);
    read.document = read.version.get();
    // A missing file counts as readable and keeps the default stamp. An unreadable file still gets
    // a stamp, so a later change to it can be noticed.
    read.readable = result != LoadResult::Unreadable;
    if (result == LoadResult::Ok)
        read.stamp = stampOf(st);
    else if (result == LoadResult::Unreadable)
        read.stamp = ProfileFileStamp(path);
    return read;
}

bool ProfileInternal::beginBatch(const QString& fileName, QString& path)
{
    const QString abs = absolutePath(fileName);
    auto& open = batches();
    const auto joined = open.find(abs);
    // Joining returns an empty path, which tells the caller it does not own the batch. A snapshot
    // of the same path cannot be joined for writing.
    if (joined != open.end()) {
        path.clear();
        return joined->second.valid && !joined->second.snapshot;
    }
    path = abs;
    // The entry exists before the lock is taken, so a failed begin leaves an invalid entry that
    // later joins refuse until its owner ends it.
    Batch& batch = open[abs];
    batch.folderFd = lockFolder(folderOf(abs));
    if (!batch.folderFd)
        return false;
    std::shared_ptr<const TIniDocument> doc;
    struct stat st;
    const LoadResult r = load(abs, doc, &st);
    if (r == LoadResult::Unreadable)
        return false;
    batch.existed = r == LoadResult::Ok;
    batch.mode = batch.existed ? st.st_mode : 0;
    // The batch works on its own copy, and the cache keeps the old document until a commit.
    batch.doc = *doc;
    batch.valid = true;
    return true;
}

// No lock is taken, because a snapshot only holds the version load returned. A missing or
// unreadable file leaves an empty document and the default stamp.
TProfileStamp ProfileInternal::beginSnapshot(const QString& fileName, QString& path)
{
    const QString abs = absolutePath(fileName);
    auto& open = batches();
    const auto joined = open.find(abs);
    if (joined != open.end()) {
        path.clear();
        // Inside a write batch the file's current stamp is returned.
        return joined->second.snapshot ? joined->second.stamp : ProfileFileStamp(abs);
    }
    path = abs;
    Batch& batch = open[abs];
    struct stat st;
    if (load(abs, batch.snapshot, &st) == LoadResult::Ok)
        batch.stamp = stampOf(st);
    batch.valid = true;
    return batch.stamp;
}

bool ProfileInternal::commitBatch(const QString& path)
{
    Batch& batch = batches()[path];
    if (!batch.valid)
        return false;
    // An unchanged batch commits without touching the disk.
    if (!batch.dirty)
        return true;
    sweepStaleTemps(path);
    TProfileStamp stamp;
    const QByteArray bytes = batch.doc.serialize();
    if (!replaceFile(path, batch, bytes, stamp))
        return false;
    auto& files = cache();
    if (files.size() >= maxCachedFiles)
        files.clear();
    // The cache gets the written document under the new file's stamp, so the next read of this
    // path does not parse it again.
    files.insert(path, CachedFile{stamp, std::make_shared<const TIniDocument>(batch.doc)});
    batch.dirty = false;
    batch.existed = true;
    return true;
}

void ProfileInternal::endBatch(const QString& path)
{
    auto& open = batches();
    const auto it = open.find(path);
    // Ending an unknown path, such as the empty path a joined batch received, does nothing.
    if (it == open.end())
        return;
    open.erase(it); // closing its folder's descriptor releases the lock
}
