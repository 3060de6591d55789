#pragma once
#include "store/ProfileFile.h"

#include <QString>

/**
 * Pins one version of a file for reading: while the object lives, every profile read of
 * that file sees the version found at its creation. Reading a record's fields through one
 * snapshot checks the file once and never mixes the fields of two versions.
 */
class TProfileSnapshot
{
public:
    explicit TProfileSnapshot(const QString& fileName);
    ~TProfileSnapshot();
    TProfileSnapshot(const TProfileSnapshot&) = delete;
    TProfileSnapshot& operator=(const TProfileSnapshot&) = delete;

    /** The version pinned (exists false when there was no readable file). */
    const TProfileStamp& stamp() const { return m_stamp; }

private:
    QString m_path;
    TProfileStamp m_stamp;
};
