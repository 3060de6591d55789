#include "store/TIniDatabase.h"

#include "common/Rt_common.h"
#include "store/TProfileBatch.h"
#include "store/TProfileSnapshot.h"

namespace {

const QString indexSection = QStringLiteral("Index");
const QString defaultsSection = QStringLiteral("Defaults");
const QString entriesKey = QStringLiteral("_Entries");
const QString present = QStringLiteral("#");

int checkUsable(const TIniDatabase& db)
{
    if (db.fields.isEmpty())
        return IDB_NO_FIELDS;
    return db.prepared ? IDB_OK : IDB_NOT_PREPARED;
}

qsizetype indexField(const TIniDatabase& db)
{
    for (qsizetype i = 0; i < db.fields.size(); ++i) {
        if (db.fields.at(i).isText && db.fields.at(i).isIndex)
            return i;
    }
    return -1;
}

bool keyExists(const TIniDatabase& db, const QString& key)
{
    return IsStorableProfileName(key, true) &&
           GetPrivateProfileString(indexSection, key, QString(), 2, db.fileName) == present;
}

/** A record's key must make a section of its own and an "Index" line that read back as it. */
bool isStorableKey(const QString& key)
{
    const QString k = key.trimmed();
    return IsStorableProfileName(key, true) && !key.contains(QLatin1Char('\t')) &&
           k.compare(indexSection, Qt::CaseInsensitive) != 0 &&
           k.compare(defaultsSection, Qt::CaseInsensitive) != 0;
}

/**
 * Whether a line of "Index" names a record that GetRecord can read: a key of at most 31
 * characters (longer ones are cut by every caller and then find nothing), one that can be
 * a section name of its own, and a value of "#".
 */
bool isReadableKey(const TIniDatabase& db, const QString& key)
{
    return CharCount(key) <= IDB_MAX_KEY_LENGTH &&
           key.compare(indexSection, Qt::CaseInsensitive) != 0 &&
           key.compare(defaultsSection, Qt::CaseInsensitive) != 0 && keyExists(db, key);
}

/** The readable keys of "Index" in file order; the other lines go to db.unreadable. */
QStringList scanIndex(TIniDatabase& db)
{
    const TProfileSnapshot pinned(db.fileName); // one file check for all the keys
    QStringList keys;
    db.unreadable.clear();
    const QStringList names = GetPrivateProfileKeyNames(indexSection, db.fileName);
    for (const QString& name : names)
        (isReadableKey(db, name) ? keys : db.unreadable).append(name);
    return keys;
}

/** A file that exists is read as a record database only when it has its "Index" section. */
int checkDatabaseFile(const TIniDatabase& db)
{
    return ProfileFileReadable(db.fileName) && ProfileSectionExists(indexSection, db.fileName)
               ? IDB_OK
               : IDB_READ_ERROR;
}

void readHeader(TIniDatabase& db)
{
    const TProfileSnapshot pinned(db.fileName);
    db.numRecs = int(scanIndex(db).size());
    db.defaults.clear();
    for (const TIniFieldDesc& f : std::as_const(db.fields)) {
        if (f.isIndex)
            db.defaults.append(QString());
        else if (f.isText)
            db.defaults.append(
                GetPrivateProfileString(defaultsSection, f.name, QString(), f.size, db.fileName));
        else
            db.defaults.append(GetPrivateProfileInt(defaultsSection, f.name, 0, db.fileName));
    }
}

QString fieldText(const TIniFieldDesc& f, const TDBRecord& record, qsizetype i)
{
    const QVariant v = i < record.size() ? record.at(i) : QVariant();
    if (!f.isText)
        return QString::number(v.toInt());
    return CutText(v.toString(), f.size - 1);
}

bool writeField(const QString& section, const TIniFieldDesc& f, const QString& value,
                const QString& fileName)
{
    if (!value.isEmpty())
        return WritePrivateProfileString(section, f.name, value, fileName);
    // A line whose value starts with '#' stands for "empty" already and is left alone.
    const QString now = GetPrivateProfileString(section, f.name, QString(), 2, fileName);
    if (now.startsWith(QLatin1Char('#')))
        return true;
    return WritePrivateProfileString(section, f.name, std::nullopt, fileName);
}

/** The adding steps inside an open batch; the caller commits. */
int addInBatch(TIniDatabase& db, const TDBRecord& record)
{
    const qsizetype keyField = indexField(db);
    const QString key = fieldText(db.fields.at(keyField), record, keyField).trimmed();
    if (db.numRecs >= IDB_MAX_RECORDS)
        return IDB_DATABASE_FULL;
    if (!isStorableKey(key))
        return IDB_BAD_TEXT;
    if (keyExists(db, key))
        return IDB_RECORD_EXISTS;
    for (qsizetype i = 0; i < db.fields.size(); ++i) {
        if (i != keyField && !IsStorableProfileValue(fieldText(db.fields.at(i), record, i)))
            return IDB_BAD_TEXT;
    }
    if (!WritePrivateProfileString(indexSection, key, present, db.fileName))
        return IDB_WRITE_ERROR;
    for (qsizetype i = 0; i < db.fields.size(); ++i) {
        if (i != keyField &&
            !writeField(key, db.fields.at(i), fieldText(db.fields.at(i), record, i), db.fileName))
            return IDB_WRITE_ERROR;
    }
    if (!WritePrivateProfileString(defaultsSection, entriesKey, QString::number(db.numRecs + 1),
                                   db.fileName))
        return IDB_WRITE_ERROR;
    ++db.numRecs;
    return IDB_OK;
}

int deleteInBatch(TIniDatabase& db, const QString& key)
{
    if (!keyExists(db, key))
        return IDB_RECORD_NOT_FOUND;
    if (!WritePrivateProfileString(indexSection, key, std::nullopt, db.fileName))
        return IDB_WRITE_ERROR;
    // A hand-made "Index" line could name a section of the file itself; that one stays.
    if (isStorableKey(key) &&
        !WritePrivateProfileString(key, std::nullopt, std::nullopt, db.fileName))
        return IDB_WRITE_ERROR;
    if (!WritePrivateProfileString(defaultsSection, entriesKey,
                                   QString::number(qMax(0, db.numRecs - 1)), db.fileName))
        return IDB_WRITE_ERROR;
    db.numRecs = qMax(0, db.numRecs - 1);
    return IDB_OK;
}

/**
 * Runs one changing record operation as a single replacement of the file. The count is
 * taken from the file inside the lock, so that another writer's records are counted; on
 * any failure the file and the state stay as they were.
 */
template <class Op> int inBatch(TIniDatabase& db, Op op)
{
    TProfileBatch batch(db.fileName);
    if (!batch.isValid())
        return IDB_WRITE_ERROR;
    // Another program may have replaced the file by one that is no record database.
    if (!ProfileSectionExists(indexSection, db.fileName))
        return IDB_READ_ERROR;
    const int before = db.numRecs;
    db.numRecs = int(scanIndex(db).size());
    const int counted = db.numRecs;
    const QString stored =
        GetPrivateProfileString(defaultsSection, entriesKey, QString(), 64, db.fileName);
    int status = op();
    // Adding and deleting write the count; any other change corrects a wrong one as well.
    const QString count = QString::number(db.numRecs);
    if (status == IDB_OK &&
        GetPrivateProfileString(defaultsSection, entriesKey, QString(), 64, db.fileName) != count &&
        !WritePrivateProfileString(defaultsSection, entriesKey, count, db.fileName))
        status = IDB_WRITE_ERROR;
    if (status == IDB_OK && !batch.commit())
        status = IDB_WRITE_ERROR;
    if (status != IDB_OK) {
        db.numRecs = ProfileFileStamp(db.fileName) == db.seen ? before : counted;
        return status;
    }
    db.seen = ProfileFileStamp(db.fileName);
    if (stored != QString::number(counted))
        WriteLog(LogPriority::Warning,
                 QStringLiteral("%1: record count \"%2=%3\" did not match the %4 records of "
                                "[%5]; written as %6")
                     .arg(db.fileName, entriesKey, stored, QString::number(counted), indexSection,
                          count));
    return IDB_OK;
}

} // namespace

int iInitIniDatabase(TIniDatabase& db, const QString& fileName)
{
    db = TIniDatabase();
    db.fileName = fileName;
    return IDB_OK;
}

int iAddIniDBStringField(TIniDatabase& db, const QString& name, int size, bool isIndex)
{
    if (CharCount(name) > IDB_MAX_FIELD_NAME)
        return IDB_KEY_TOO_LONG;
    if (isIndex && (size < 1 || size > IDB_MAX_KEY_LENGTH + 1))
        return IDB_DATA_TOO_LARGE;
    if (size < 1 || db.recordSize + size > IDB_MAX_RECORD_SIZE)
        return IDB_DATA_TOO_LARGE;
    db.fields.append(TIniFieldDesc{name, size, true, isIndex});
    db.recordSize += size;
    return IDB_OK;
}

int iAddIniDBIntField(TIniDatabase& db, const QString& name)
{
    if (CharCount(name) > IDB_MAX_FIELD_NAME)
        return IDB_KEY_TOO_LONG;
    if (db.recordSize + 4 > IDB_MAX_RECORD_SIZE)
        return IDB_DATA_TOO_LARGE;
    db.fields.append(TIniFieldDesc{name, 4, false, false});
    db.recordSize += 4;
    return IDB_OK;
}

int iPrepareIniDatabase(TIniDatabase& db)
{
    if (db.fields.isEmpty())
        return IDB_NO_FIELDS;
    if (indexField(db) < 0)
        return IDB_NO_INDEX;
    // A name without a folder is taken from the current folder and searched nowhere else.
    db.seen = ProfileFileStamp(db.fileName);
    if (db.seen.exists) {
        if (const int s = checkDatabaseFile(db))
            return s;
        readHeader(db);
        db.prepared = true;
        return IDB_OK;
    }
    {
        // Made in one replacement, so no other process ever sees a half-made file.
        TProfileBatch batch(db.fileName);
        const QString none = QStringLiteral("None");
        bool ok = batch.isValid();
        if (ok && !ProfileFileStamp(db.fileName).exists) {
            ok = WritePrivateProfileString(indexSection, none, none, db.fileName) &&
                 WritePrivateProfileString(indexSection, none, std::nullopt, db.fileName) &&
                 WritePrivateProfileString(defaultsSection, entriesKey, QStringLiteral("0"),
                                           db.fileName) &&
                 batch.commit();
        }
        if (!ok) {
            db.defaults.clear();
            return IDB_WRITE_ERROR;
        }
    }
    db.seen = ProfileFileStamp(db.fileName);
    readHeader(db);
    db.prepared = true;
    return IDB_OK;
}

int iKeyExists(TIniDatabase& db, const QString& key)
{
    if (const int s = checkUsable(db))
        return s;
    return keyExists(db, key) ? 1 : 0;
}

int iAddIniRecord(TIniDatabase& db, const TDBRecord& record)
{
    if (const int s = checkUsable(db))
        return s;
    return inBatch(db, [&] { return addInBatch(db, record); });
}

int iUpdIniRecord(TIniDatabase& db, const QString& key, const TDBRecord& record)
{
    if (const int s = checkUsable(db))
        return s;
    return inBatch(db, [&]() -> int {
        if (!keyExists(db, key))
            return IDB_RECORD_NOT_FOUND;
        const qsizetype keyField = indexField(db);
        const QString newKey = fieldText(db.fields.at(keyField), record, keyField).trimmed();
        if (newKey.compare(key.trimmed(), Qt::CaseInsensitive) != 0) {
            // Both steps land in the same replacement: a refused addition keeps the old record.
            const int s = deleteInBatch(db, key);
            return s != IDB_OK ? s : addInBatch(db, record);
        }
        for (qsizetype i = 0; i < db.fields.size(); ++i) {
            if (i != keyField && !IsStorableProfileValue(fieldText(db.fields.at(i), record, i)))
                return int(IDB_BAD_TEXT);
        }
        for (qsizetype i = 0; i < db.fields.size(); ++i) {
            if (i != keyField && !writeField(key, db.fields.at(i),
                                             fieldText(db.fields.at(i), record, i), db.fileName))
                return int(IDB_WRITE_ERROR);
        }
        return int(IDB_OK);
    });
}

int iDelIniRecord(TIniDatabase& db, const QString& key)
{
    if (const int s = checkUsable(db))
        return s;
    return inBatch(db, [&] { return deleteInBatch(db, key); });
}

int iGetIniRecord(TIniDatabase& db, const QString& key, TDBRecord& record)
{
    if (const int s = checkUsable(db))
        return s;
    const TProfileSnapshot snapshot(db.fileName);
    if (!(snapshot.stamp() == db.seen)) {
        db.seen = snapshot.stamp();
        readHeader(db);
        db.fileChanged = true;
    }
    if (!keyExists(db, key))
        return IDB_RECORD_NOT_FOUND;
    record.clear();
    for (qsizetype i = 0; i < db.fields.size(); ++i) {
        const TIniFieldDesc& f = db.fields.at(i);
        const QVariant def = i < db.defaults.size() ? db.defaults.at(i) : QVariant();
        if (!f.isText) {
            record.append(GetPrivateProfileInt(key, f.name, def.toInt(), db.fileName));
        } else if (f.isIndex) {
            record.append(key);
        } else {
            const QString v =
                GetPrivateProfileString(key, f.name, def.toString(), f.size, db.fileName);
            record.append(v == present ? QString() : v);
        }
    }
    return IDB_OK;
}

int iLoadIniIndex(TIniDatabase& db, QStringList& keys)
{
    if (const int s = checkUsable(db))
        return s;
    keys.clear();
    if (db.numRecs == 0)
        return IDB_DATABASE_EMPTY;
    keys = scanIndex(db);
    return keys.isEmpty() ? IDB_READ_ERROR : IDB_OK;
}

int iNumIniRecs(TIniDatabase& db)
{
    if (const int s = checkUsable(db))
        return s;
    return db.numRecs;
}

int iRefreshIniDatabase(TIniDatabase& db)
{
    if (const int s = checkUsable(db))
        return s;
    const TProfileStamp now = ProfileFileStamp(db.fileName);
    if (now == db.seen)
        return 0;
    // Checked again on every call until the file can be read: it is not taken as seen.
    if (now.exists) {
        if (const int s = checkDatabaseFile(db))
            return s;
    }
    db.seen = now;
    readHeader(db);
    db.fileChanged = true;
    return 1;
}

int iDoneIniDatabase(TIniDatabase& db)
{
    db = TIniDatabase();
    return IDB_OK;
}
