/*
 * Pins a version through ProfileInternal when constructed, and releases it with endBatch when
 * destroyed if a path came back.
 */
#include "store/TProfileSnapshot.h"

#include "store/ProfileFile.h"

TProfileSnapshot::TProfileSnapshot(const QString& fileName)
{
    m_stamp = ProfileInternal::beginSnapshot(fileName, m_path);
}

TProfileSnapshot::~TProfileSnapshot()
{
    if (!m_path.isEmpty())
        ProfileInternal::endBatch(m_path);
}
