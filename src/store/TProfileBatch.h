#pragma once
#include <QString>

/**
 * Gathers the profile writes to one file into a single replacement of the file.
 *
 * While the object lives, this process holds the write lock of the file's folder and
 * every profile call on that file reads and writes a private copy. commit() writes the
 * copy out at once; without a commit the file stays as it was. A batch opened on a file
 * that already has one joins it, and only the outer one writes.
 */
class TProfileBatch
{
public:
    explicit TProfileBatch(const QString& fileName);
    ~TProfileBatch();
    TProfileBatch(const TProfileBatch&) = delete;
    TProfileBatch& operator=(const TProfileBatch&) = delete;

    /** False when the lock could not be taken or the file could not be read. */
    bool isValid() const { return m_valid; }
    /** Writes the changes (if any) as one replacement; false when that failed. */
    bool commit();

private:
    QString m_path;
    bool m_outer = false;
    bool m_valid = false;
};
