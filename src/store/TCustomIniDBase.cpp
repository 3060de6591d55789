/*
 * Runs a record store over the file layer's iIni functions. Opening registers m_fieldList in
 * order, with the field named like m_indexedField as the index, then prepares the file. Changed
 * settings reopen a store that was open. Record calls open a closed store first and pass each
 * status to CheckIniDBStatus.
 */
#include "store/TCustomIniDBase.h"

#include "common/Rt_common.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

// Every key handed to the file layer is cut to the same limit the index field may hold.
QString keyStr(const QString& key)
{
    return CutText(key, IDB_MAX_KEY_LENGTH);
}

bool qualifiesAsIndex(const TDBFieldInfo& f)
{
    return f.IsText && f.MaxLength <= IDB_MAX_KEY_LENGTH;
}

} // namespace

TCustomIniDBase::TCustomIniDBase()
{
    // A single 20-character text field, named like the default m_indexedField, so a store opened
    // with no field list still has an index.
    m_fieldList.append(TDBFieldInfo{20, true, QStringLiteral("Default")});
}

TCustomIniDBase::~TCustomIniDBase()
{
    iDoneIniDatabase(m_db);
}

void TCustomIniDBase::SetFileName(const QString& name)
{
    QString n = name;
    while (!n.isEmpty() && n.back().isSpace())
        n.chop(1);
    if (n.isEmpty())
        return;
    m_fileName = n;
    reopenIfOpen();
}

void TCustomIniDBase::SetIndexedField(const QString& name)
{
    const auto it = std::find_if(m_fieldList.cbegin(), m_fieldList.cend(), [&](const auto& f) {
        return f.Name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // Per the header this throws, so an unknown or unfit name never reaches m_indexedField.
    if (it == m_fieldList.cend() || !qualifiesAsIndex(*it))
        CheckIniDBStatus(IDB_BAD_INDEX_FIELD);
    m_indexedField = name;
    reopenIfOpen();
}

void TCustomIniDBase::SetFieldList(const TDBFieldList& list)
{
    const auto firstText =
        std::find_if(list.cbegin(), list.cend(), [](const TDBFieldInfo& f) { return f.IsText; });
    if (std::none_of(list.cbegin(), list.cend(), qualifiesAsIndex))
        CheckIniDBStatus(IDB_BAD_FIELD_LIST);
    // The index becomes the first text field. The store is closed around the swap so that the
    // reopen registers the new fields, and SetIndexedField then does not reopen on its own.
    const bool wasOpen = m_open;
    SetOpen(false);
    m_fieldList = list;
    SetIndexedField(firstText->Name);
    SetOpen(wasOpen);
}

void TCustomIniDBase::SetSortedIndex(bool sorted)
{
    m_sortedIndex = sorted;
    m_keysStale = true;
}

void TCustomIniDBase::SetOpen(bool open)
{
    // Always closes first, so SetOpen(true) on an open store reopens it from scratch.
    if (m_open) {
        iDoneIniDatabase(m_db);
        m_open = false;
    }
    if (!open)
        return;
    int status = iInitIniDatabase(m_db, m_fileName);
    for (qsizetype i = 0; status == IDB_OK && i < m_fieldList.size(); ++i) {
        const TDBFieldInfo& f = m_fieldList.at(i);
        status =
            f.IsText
                ? iAddIniDBStringField(m_db, f.Name, f.MaxLength + 1,
                                       f.Name.compare(m_indexedField, Qt::CaseInsensitive) == 0)
                : iAddIniDBIntField(m_db, f.Name);
    }
    if (status == IDB_OK)
        status = iPrepareIniDatabase(m_db);
    if (status != IDB_OK) {
        iDoneIniDatabase(m_db);
        CheckIniDBStatus(status);
    }
    m_open = true;
}

void TCustomIniDBase::reopenIfOpen()
{
    if (m_open)
        SetOpen(true);
}

void TCustomIniDBase::ensureOpen()
{
    if (!m_open)
        SetOpen(true);
}

int TCustomIniDBase::GetNumRecs()
{
    ensureOpen();
    return CheckIniDBStatus(iNumIniRecs(m_db));
}

std::shared_ptr<const RecordTable> TCustomIniDBase::recordTable()
{
    ensureOpen();
    std::shared_ptr<const RecordTable> table;
    CheckIniDBStatus(loadIniTable(m_db, table));
    return table;
}

void TCustomIniDBase::orderLikeRecordList(QList<qsizetype>& positions,
                                          const QStringList& keys) const
{
    if (!m_sortedIndex || positions.size() < 2)
        return;
    // The sort is stable, so keys that are equal under the case-blind locale order keep their file
    // order.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        return collator.compare(keys.at(a), keys.at(b)) < 0;
    });
}

const QStringList& TCustomIniDBase::GetRecordList()
{
    const std::shared_ptr<const RecordTable> table = recordTable();
    // Reused when the file layer returned the very same table and SetSortedIndex has not been
    // called since.
    if (table == m_keysFrom && !m_keysStale)
        return m_keys;
    QList<qsizetype> order(table->keys.size());
    std::iota(order.begin(), order.end(), 0);
    orderLikeRecordList(order, table->keys);
    m_keys.clear();
    m_keys.reserve(order.size());
    for (const qsizetype at : std::as_const(order))
        m_keys.append(table->keys.at(at));
    // Holding the table keeps it alive, so the pointer comparison cannot match a new table at a
    // reused address.
    m_keysFrom = table;
    m_keysStale = false;
    return m_keys;
}

QStringList TCustomIniDBase::GetUnreadableKeys()
{
    return recordTable()->unreadable;
}

bool TCustomIniDBase::KeyExists(const QString& key)
{
    ensureOpen();
    // A negative status from iKeyExists reads as false here instead of throwing.
    return iKeyExists(m_db, keyStr(key)) > 0;
}

TDBRecord TCustomIniDBase::toFileLayout(const TDBRecord& record) const
{
    // Text is cut to its field here, as a fixed-size record would hold it.
    TDBRecord fields;
    for (qsizetype i = 0; i < m_fieldList.size(); ++i) {
        const TDBFieldInfo& f = m_fieldList.at(i);
        // Missing values become empty text or 0, and values past the field list are dropped; e.g.
        // {"Ann"} for callers becomes {"Ann", ""}.
        const QVariant v = i < record.size() ? record.at(i) : QVariant();
        if (f.IsText)
            fields.append(CutText(v.toString(), f.MaxLength));
        else
            fields.append(v.toInt());
    }
    return fields;
}

void TCustomIniDBase::AddRecord(const TDBRecord& record)
{
    ensureOpen();
    CheckIniDBStatus(iAddIniRecord(m_db, toFileLayout(record)));
}

void TCustomIniDBase::UpdRecord(const QString& key, const TDBRecord& record)
{
    ensureOpen();
    CheckIniDBStatus(iUpdIniRecord(m_db, keyStr(key), toFileLayout(record)));
}

void TCustomIniDBase::DelRecord(const QString& key)
{
    ensureOpen();
    CheckIniDBStatus(iDelIniRecord(m_db, keyStr(key)));
}

void TCustomIniDBase::GetRecord(const QString& key, TDBRecord& record)
{
    ensureOpen();
    // Read into a local so that record stays untouched when the status throws.
    TDBRecord fields;
    CheckIniDBStatus(iGetIniRecord(m_db, keyStr(key), fields));
    record = fields;
}
