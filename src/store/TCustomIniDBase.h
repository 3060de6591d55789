#pragma once
#include "store/EIniDBException.h"
#include "store/TDBFieldInfo.h"
#include "store/TIniDatabase.h"

#include <QString>
#include <QStringList>

#include <memory>

/**
 * A keyed record store in an INI file: the configuration (file, fields, indexed field,
 * sorting), the key list, and the conversion of every negative status of the file layer
 * into an EIniDBException.
 *
 * Records pass either as a TDBRecord or as a record type R that provides
 * `TDBRecord toFields() const` and `static R fromFields(const TDBRecord&)`
 * (TCallerRecord, TDirectoryRecord); UseSchema<R>() configures the fields of R.
 *
 * Every operation opens a closed database first. Keys are cut to 31 characters. Reads take
 * the file as it is on disk at that moment (one stat), answered from memory while the file
 * is unchanged.
 */
class TCustomIniDBase
{
public:
    TCustomIniDBase();
    virtual ~TCustomIniDBase();
    TCustomIniDBase(const TCustomIniDBase&) = delete;
    TCustomIniDBase& operator=(const TCustomIniDBase&) = delete;

    const QString& FileName() const { return m_fileName; }
    /** Trailing blanks are cut and an empty name ignored; an open database reopens on it. */
    void SetFileName(const QString& name);
    const TDBFieldList& FieldList() const { return m_fieldList; }
    /** Throws EBadFieldList unless a text field of at most 31 characters is in the list. */
    void SetFieldList(const TDBFieldList& list);
    const QString& IndexedField() const { return m_indexedField; }
    /** Throws EBadFieldForIndex unless name is a text field of at most 31 characters. */
    void SetIndexedField(const QString& name);
    bool SortedIndex() const { return m_sortedIndex; }
    void SetSortedIndex(bool sorted);

    bool IsOpen() const { return m_open; }
    void SetOpen(bool open);
    void Open() { SetOpen(true); }
    void Close() { SetOpen(false); }

    /** The records of the key list (those of "Index" that can be read). */
    int GetNumRecs();
    /**
     * All keys, sorted by the user's locale without regard to case when SortedIndex. Lines of
     * "Index" that name no readable record are left out, so that every key of the list can
     * be read with GetRecord; GetUnreadableKeys names them.
     */
    const QStringList& GetRecordList();
    /**
     * The lines of "Index" that GetRecordList leaves out, in file order: a name longer than
     * 31 characters, one with a control character or naming a section of the file itself,
     * or a value other than "#".
     */
    QStringList GetUnreadableKeys();
    bool KeyExists(const QString& key);
    void AddRecord(const TDBRecord& record);
    void UpdRecord(const QString& key, const TDBRecord& record);
    void DelRecord(const QString& key);
    void GetRecord(const QString& key, TDBRecord& record);

    /**
     * Every record of the key list as the file holds them now, in file order: the same table
     * while the file on disk is unchanged, so that a reader may keep what it derives from it.
     */
    std::shared_ptr<const RecordTable> recordTable();
    /**
     * Orders positions in keys as GetRecordList orders its keys: by the user's locale without
     * regard to case when SortedIndex, keys that compare equal in the order given.
     */
    void orderLikeRecordList(QList<qsizetype>& positions, const QStringList& keys) const;

    template <class R> void AddRecord(const R& record) { AddRecord(record.toFields()); }
    template <class R> void UpdRecord(const QString& key, const R& record)
    {
        UpdRecord(key, record.toFields());
    }
    template <class R> void GetRecord(const QString& key, R& record)
    {
        TDBRecord fields;
        GetRecord(key, fields);
        record = R::fromFields(fields);
    }
    template <class R> R GetRecord(const QString& key)
    {
        R record;
        GetRecord(key, record);
        return record;
    }
    /** Sets the fields of record type R and a sorted key list. */
    template <class R> void UseSchema()
    {
        SetFieldList(R::fieldList());
        SetSortedIndex(true);
    }

private:
    void ensureOpen();
    void reopenIfOpen();
    TDBRecord toFileLayout(const TDBRecord& record) const;

    QString m_fileName = QStringLiteral("DATABASE.INI");
    TDBFieldList m_fieldList;
    QString m_indexedField = QStringLiteral("Default");
    bool m_sortedIndex = false;
    bool m_open = false;
    TIniDatabase m_db;
    QStringList m_keys;
    /** The table m_keys were sorted from. */
    std::shared_ptr<const RecordTable> m_keysFrom;
    bool m_keysStale = true;
};
