#pragma once
/**
 * The file layer of the record database: a set of operations on a TIniDatabase state,
 * each returning 0 (or a count) or a negative status. The file is read and written only
 * through the profile layer; each record operation that changes the file commits as
 * one replacement of the file, so a failure leaves the file as it was before.
 *
 * Every record of a version of the file is read at once into a RecordTable, which is kept
 * (for the whole process, whichever state asks) for as long as the file on disk is that
 * version: one stat per read, and no record is read twice from an unchanged file.
 */
#include "store/ProfileFile.h"
#include "store/TDBFieldInfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

enum : int
{
    IDB_OK = 0,
    IDB_KEY_TOO_LONG = -7001,
    IDB_DATA_TOO_LARGE = -7002,
    IDB_NO_FIELDS = -7003,
    IDB_WRITE_ERROR = -7004,
    IDB_READ_ERROR = -7005,
    IDB_NO_INDEX = -7006,
    IDB_RECORD_EXISTS = -7007,
    IDB_RECORD_NOT_FOUND = -7008,
    /** A key or value the file cannot hold: a section name of the file itself, a line break. */
    IDB_BAD_TEXT = -7009,
    IDB_DATABASE_FULL = -7010,
    IDB_DATABASE_EMPTY = -7011,
    IDB_NOT_PREPARED = -7012,
    IDB_BAD_FIELD_LIST = -7013,
    IDB_BAD_INDEX_FIELD = -7014,
};

constexpr int IDB_MAX_RECORDS = 999;
constexpr int IDB_MAX_FIELD_NAME = 21;
constexpr int IDB_MAX_RECORD_SIZE = 65520;
constexpr int IDB_MAX_KEY_LENGTH = 31;

struct TIniFieldDesc
{
    QString name;
    int size = 0; // bytes in the record: characters + 1 for text, 4 for an integer
    bool isText = true;
    bool isIndex = false;
    bool operator==(const TIniFieldDesc&) const = default;
};

/** Every record of one version of the file, as the record reads give them. It never changes. */
struct RecordTable
{
    /** The version read; null when it was the copy of a batch this process is writing. */
    std::shared_ptr<const TIniDocument> source;
    /** The fields the records were read with. */
    QList<TIniFieldDesc> fields;
    /** The readable keys of "Index" in file order (see iLoadIniIndex). */
    QStringList keys;
    /** The field of the record at a position in keys, as GetRecord gives it. */
    const QVariant& field(qsizetype at, qsizetype field) const
    {
        return values.at(at * fields.size() + field);
    }
    /** The record at a position in keys. */
    TDBRecord record(qsizetype at) const { return values.mid(at * fields.size(), fields.size()); }
    /** The fields of every record one after the other: no list of its own for each record. */
    QList<QVariant> values;
    /** keys as TIniDocument::fold gives them: what a key is looked up by. */
    QStringList foldedKeys;
    /** The other lines of "Index", in file order (see TIniDatabase::unreadable). */
    QStringList unreadable;
    /**
     * The folded names of those that "Index" lists as present all the same (a record named
     * like one of the file's own sections): iKeyExists finds them, GetRecord has no record.
     */
    QSet<QString> listedUnreadable;
    TDBRecord defaults;
};

struct TIniDatabase
{
    QString fileName;
    QList<TIniFieldDesc> fields;
    /**
     * The records listed in "Index" that can be read. Derived from "Index" whenever the file
     * is read, never taken from "_Entries": that line is only written, and corrected by the
     * next change when it disagrees.
     */
    int numRecs = 0;
    /** Lines of "Index" that name no record that can be read, in file order, as last read. */
    QStringList unreadable;
    int recordSize = 0;
    TDBRecord defaults;
    bool prepared = false;
    /** The file as this state last read or wrote it; another writer changes it. */
    TProfileStamp seen;
};

int iInitIniDatabase(TIniDatabase& db, const QString& fileName);
int iAddIniDBStringField(TIniDatabase& db, const QString& name, int size, bool isIndex);
int iAddIniDBIntField(TIniDatabase& db, const QString& name);
int iPrepareIniDatabase(TIniDatabase& db);
/** 1 when the key's line in "Index" reads "#", 0 when not, or a negative status. */
int iKeyExists(TIniDatabase& db, const QString& key);
/**
 * The changing operations read the record count from "Index" inside their write; when
 * "_Entries" disagreed, it is corrected in the same write and one log line says so. A file
 * without an "Index" section is no record database: -7005, and it stays as it is.
 */
int iAddIniRecord(TIniDatabase& db, const TDBRecord& record);
int iUpdIniRecord(TIniDatabase& db, const QString& key, const TDBRecord& record);
int iDelIniRecord(TIniDatabase& db, const QString& key);
/** Also notices a file replaced by another writer: count and defaults are read again. */
int iGetIniRecord(TIniDatabase& db, const QString& key, TDBRecord& record);
/** The readable keys of "Index" in file order; the others are left out (see unreadable). */
int iLoadIniIndex(TIniDatabase& db, QStringList& keys);
/** The record count (>= 0) or a negative status. */
int iNumIniRecs(TIniDatabase& db);
/**
 * Rereads count and defaults when another process replaced the file since this state
 * last saw it; returns 1 when it did, 0 when the file is as seen, or a negative status
 * (-7005 when the file is now one that cannot be read as a record database).
 */
int iRefreshIniDatabase(TIniDatabase& db);
/**
 * Every record of the file as it is now, with count and defaults read again when another
 * writer replaced it; -7005 when the file is one that cannot be read as a record database.
 * The same table comes back for as long as the file on disk is unchanged.
 */
int loadIniTable(TIniDatabase& db, std::shared_ptr<const RecordTable>& table);
int iDoneIniDatabase(TIniDatabase& db);
