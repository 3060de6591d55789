#pragma once
/**
 * The profile-file functions of the record store, with the behaviour of their Windows
 * namesakes: section and key names match without regard to case, values are trimmed and
 * cut to the buffer size minus one character, new keys go to the end of their section and
 * new sections to the end of the file, which is created when needed.
 *
 * Files are written in UTF-8 and read line by line: a line that is not valid UTF-8 (from an
 * old file in a single-byte code page, or typed in another editor) is read as Latin-1, so
 * that no byte of it is lost and no other line is spoilt. Lines end at CR LF, LF or a lone
 * CR; a file is written back with the line end of its first line. Every write replaces the file as
 * a whole: a temporary file in the same folder is written, flushed to disk and renamed over the old
 * one, so the file on disk is always complete. Writers of one folder take turns through a lock on
 * the folder. A parsed file is kept in memory only while size, modification time and inode on disk
 * are unchanged, checked on every call.
 *
 * The functions are meant for one thread (the main thread).
 */
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

class TIniDocument;

/** Value of key in section, trimmed and cut to size - 1 characters; def when absent. */
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& def,
                                int size, const QString& fileName);
/** The key names of section in file order (the Windows call with no key name). */
QStringList GetPrivateProfileKeyNames(const QString& section, const QString& fileName);
/** Leading decimal integer of the value (0 when it has no digits); def when absent. */
int GetPrivateProfileInt(const QString& section, const QString& key, int def,
                         const QString& fileName);
/**
 * Sets key to value; with no value deletes the key; with neither deletes the section.
 * False when the file cannot be written, or when a name or value cannot be kept in the
 * file's form (an empty name, a line break, a control character in a name, '=' in a key,
 * a key starting with '[').
 */
bool WritePrivateProfileString(const QString& section, const std::optional<QString>& key,
                               const std::optional<QString>& value, const QString& fileName);

/** What identifies one version of a file on disk. */
struct TProfileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const TProfileStamp&) const = default;
};

/** The current stamp of fileName (exists false when there is no such file). */
TProfileStamp ProfileFileStamp(const QString& fileName);

/** One reading of a file by readProfileFile. */
struct ProfileRead
{
    /** What the profile reads see: version, or the copy of a batch this process is writing. */
    const TIniDocument* document = nullptr;
    /**
     * The version of the file read; null for a batch's copy, which every write changes. While
     * the file on disk is unchanged every reading gives this same object, so a reader may keep
     * what it derives from it for as long as it gets it back.
     */
    std::shared_ptr<const TIniDocument> version;
    /** The stamp of the file on disk (exists false when there is none); not taken for a batch. */
    TProfileStamp stamp;
    /** False for a file that is there but cannot be read (a folder, too large): read as empty. */
    bool readable = true;
};

/**
 * The whole file as the profile reads see it now, for a reader that takes many values at once
 * and would pay a file check for each through the functions above: an open batch's copy, the
 * version a snapshot pins, else the file on disk (one stat; parsed again only when it changed).
 * A missing file reads as empty.
 */
ProfileRead readProfileFile(const QString& fileName);
/** What GetPrivateProfileString gives when the key's value is value (nullptr: no such key). */
QString profileString(const QString* value, const QString& def, int size);
/** What GetPrivateProfileInt gives when the key's value is value (nullptr: no such key). */
int profileInt(const QString* value, int def);

/** Whether name is usable as a section name or key name (see WritePrivateProfileString). */
bool IsStorableProfileName(const QString& name, bool asKey);
/** Whether value is usable as a value: any text without a line break (CR or LF). */
bool IsStorableProfileValue(const QString& value);

/** Whether fileName is a file the profile functions can read (not missing, a folder or too large).
 */
bool ProfileFileReadable(const QString& fileName);
/** Whether fileName has a header line for section (also an empty section). */
bool ProfileSectionExists(const QString& section, const QString& fileName);

namespace ProfileInternal {
// The batches of TProfileBatch and TProfileSnapshot; see there.
bool beginBatch(const QString& fileName, QString& path);
bool commitBatch(const QString& path);
TProfileStamp beginSnapshot(const QString& fileName, QString& path);
void endBatch(const QString& path);
} // namespace ProfileInternal
