/*
 * Ties a batch's lifetime to ProfileInternal: construction begins it, commit writes only when
 * beginBatch returned a path, and destruction ends it.
 */
#include "store/TProfileBatch.h"

#include "store/ProfileFile.h"

TProfileBatch::TProfileBatch(const QString& fileName)
{
    m_valid = ProfileInternal::beginBatch(fileName, m_path);
    m_outer = !m_path.isEmpty();
}

TProfileBatch::~TProfileBatch()
{
    if (m_outer)
        ProfileInternal::endBatch(m_path);
}

bool TProfileBatch::commit()
{
    if (!m_valid)
        return false;
    return m_outer ? ProfileInternal::commitBatch(m_path) : true;
}
