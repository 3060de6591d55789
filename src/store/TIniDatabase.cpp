#include "store/TIniDatabase.h"

#include "common/Rt_common.h"
#include "store/TIniDocument.h"
#include "store/TProfileBatch.h"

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

/** Whether "Index" lists key as present: its line (the first of that name) reads "#". */
bool keyExists(const TIniDocument& doc, const QString& key)
{
    if (!IsStorableProfileName(key, true))
        return false;
    const qsizetype index = doc.sectionAt(TIniDocument::fold(indexSection));
    return index >= 0 &&
           profileString(doc.valueIn(index, TIniDocument::fold(key)), QString(), 2) == present;
}

bool keyExists(const TIniDatabase& db, const QString& key)
{
    return keyExists(*readProfileFile(db.fileName).document, key);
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
 * Whether a line of "Index" that lists its key as present names a record GetRecord can read:
 * a key of at most 31 characters (longer ones are cut by every caller and then find nothing)
 * and one that can be a section name of its own.
 */
bool isReadableKey(const QString& key)
{
    // Names of other lengths cannot match without regard to case: no need to compare them.
    return (key.size() <= IDB_MAX_KEY_LENGTH || CharCount(key) <= IDB_MAX_KEY_LENGTH) &&
           (key.size() != indexSection.size() ||
            key.compare(indexSection, Qt::CaseInsensitive) != 0) &&
           (key.size() != defaultsSection.size() ||
            key.compare(defaultsSection, Qt::CaseInsensitive) != 0);
}

/**
 * Calls f(key, folded key, listed, readable) for each line of "Index" in file order: listed
 * when the line reads "#" (iKeyExists), readable when it also names a record GetRecord can
 * read. The lines that are not readable are the unreadable ones.
 */
template <class F> void forEachIndexLine(const TIniDocument& doc, F f)
{
    const qsizetype index = doc.sectionAt(TIniDocument::fold(indexSection));
    if (index < 0)
        return;
    doc.forEachKey(index, [&](const QString& key, const QString& folded, const QString& value) {
        const bool listed =
            IsStorableProfileName(key, true) && profileString(&value, QString(), 2) == present;
        f(key, folded, listed, listed && isReadableKey(key));
    });
}

/** The readable keys of "Index" in file order; the other lines go to db.unreadable. */
QStringList scanIndex(TIniDatabase& db)
{
    QStringList keys;
    db.unreadable.clear();
    forEachIndexLine(*readProfileFile(db.fileName).document,
                     [&](const QString& key, const QString&, bool, bool readable) {
                         (readable ? keys : db.unreadable).append(key);
                     });
    return keys;
}

/** Whether a file can be read as a record database: none yet, or one with its "Index". */
bool isDatabase(const ProfileRead& read, bool exists)
{
    return read.readable &&
           (!exists || read.document->sectionAt(TIniDocument::fold(indexSection)) >= 0);
}

/** Whether the file is on disk; the stamp of a batch's copy is not taken when reading it. */
bool existsOnDisk(const TIniDatabase& db, const ProfileRead& read)
{
    return read.version ? read.stamp.exists : ProfileFileStamp(db.fileName).exists;
}

TDBRecord readDefaults(const TIniDatabase& db, const TIniDocument& doc)
{
    TDBRecord defaults;
    const qsizetype section = doc.sectionAt(TIniDocument::fold(defaultsSection));
    for (const TIniFieldDesc& f : std::as_const(db.fields)) {
        const QString* v =
            section < 0 || f.isIndex ? nullptr : doc.valueIn(section, TIniDocument::fold(f.name));
        if (f.isIndex)
            defaults.append(QString());
        else if (f.isText)
            defaults.append(profileString(v, QString(), f.size));
        else
            defaults.append(profileInt(v, 0));
    }
    return defaults;
}

/**
 * Appends the fields of the record key from its section (folded: its name folded), the
 * defaults for those it lacks; the key field is key as given. foldedFields: the field names
 * folded.
 */
void readRecord(const TIniDatabase& db, const TIniDocument& doc, const QString& key,
                const QString& folded, const QStringList& foldedFields, const TDBRecord& defaults,
                QList<QVariant>& record)
{
    static const QVariant none;
    const qsizetype section = doc.sectionAt(folded);
    for (qsizetype i = 0; i < db.fields.size(); ++i) {
        const TIniFieldDesc& f = db.fields.at(i);
        const QVariant& def = i < defaults.size() ? defaults.at(i) : none;
        const QString* v = section < 0 ? nullptr : doc.valueIn(section, foldedFields.at(i));
        if (!f.isText) {
            record.append(profileInt(v, def.toInt()));
        } else if (f.isIndex) {
            record.append(key);
        } else {
            const QString text = profileString(v, def.toString(), f.size);
            record.append(text == present ? QString() : text);
        }
    }
}

QStringList foldedFieldNames(const TIniDatabase& db)
{
    QStringList names;
    names.reserve(db.fields.size());
    for (const TIniFieldDesc& f : std::as_const(db.fields))
        names.append(TIniDocument::fold(f.name));
    return names;
}

std::shared_ptr<const RecordTable> readTable(const TIniDatabase& db, const ProfileRead& read)
{
    auto table = std::make_shared<RecordTable>();
    table->source = read.version;
    table->fields = db.fields;
    const TIniDocument& doc = *read.document;
    table->defaults = readDefaults(db, doc);
    const QStringList fields = foldedFieldNames(db);
    forEachIndexLine(doc,
                     [&](const QString& key, const QString& folded, bool listed, bool readable) {
                         if (!readable) {
                             table->unreadable.append(key);
                             if (listed)
                                 table->listedUnreadable.insert(folded);
                             return;
                         }
                         table->keys.append(key);
                         table->foldedKeys.append(folded);
                         readRecord(db, doc, key, folded, fields, table->defaults, table->values);
                     });
    return table;
}

/** Tables of the versions last read, by file; bounded like the profile layer's documents. */
QHash<QString, std::shared_ptr<const RecordTable>>& tables()
{
    // Never torn down, as the profile layer's documents it holds on to.
    static auto* kept = new QHash<QString, std::shared_ptr<const RecordTable>>;
    return *kept;
}

/** The table of what read found; kept while the file is that version (not a batch's copy). */
std::shared_ptr<const RecordTable> tableOf(const TIniDatabase& db, const ProfileRead& read)
{
    auto& kept = tables();
    if (read.version) {
        const auto hit = kept.constFind(db.fileName);
        if (hit != kept.constEnd() && (*hit)->source == read.version && (*hit)->fields == db.fields)
            return *hit;
    }
    std::shared_ptr<const RecordTable> table = readTable(db, read);
    if (read.version) {
        if (kept.size() >= 16 && !kept.contains(db.fileName))
            kept.clear();
        kept.insert(db.fileName, table);
    }
    return table;
}

void takeHeader(TIniDatabase& db, const RecordTable& table)
{
    db.numRecs = int(table.keys.size());
    db.unreadable = table.unreadable;
    db.defaults = table.defaults;
}

void readHeader(TIniDatabase& db, const ProfileRead& read)
{
    takeHeader(db, *tableOf(db, read));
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
    const ProfileRead read = readProfileFile(db.fileName);
    const bool exists = existsOnDisk(db, read);
    if (exists) {
        if (!isDatabase(read, exists))
            return IDB_READ_ERROR;
        db.seen = read.version ? read.stamp : ProfileFileStamp(db.fileName);
        readHeader(db, read);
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
    readHeader(db, readProfileFile(db.fileName));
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
    // One reading: the fields never mix two versions of the file.
    const ProfileRead read = readProfileFile(db.fileName);
    const TProfileStamp stamp = read.version ? read.stamp : ProfileFileStamp(db.fileName);
    if (!(stamp == db.seen)) {
        db.seen = stamp;
        readHeader(db, read);
    }
    if (!keyExists(*read.document, key))
        return IDB_RECORD_NOT_FOUND;
    TDBRecord fields;
    fields.reserve(db.fields.size());
    readRecord(db, *read.document, key, TIniDocument::fold(key), foldedFieldNames(db), db.defaults,
               fields);
    record = fields;
    return IDB_OK;
}

int iLoadIniIndex(TIniDatabase& db, QStringList& keys)
{
    if (const int s = checkUsable(db))
        return s;
    keys.clear();
    if (db.numRecs == 0)
        return IDB_DATABASE_EMPTY;
    const std::shared_ptr<const RecordTable> table = tableOf(db, readProfileFile(db.fileName));
    db.unreadable = table->unreadable;
    keys = table->keys;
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
    const ProfileRead read = readProfileFile(db.fileName);
    if (!isDatabase(read, now.exists))
        return IDB_READ_ERROR;
    db.seen = now;
    readHeader(db, read);
    return 1;
}

int loadIniTable(TIniDatabase& db, std::shared_ptr<const RecordTable>& table)
{
    if (const int s = checkUsable(db))
        return s;
    const ProfileRead read = readProfileFile(db.fileName);
    // Checked on every call until the file can be read, as by iRefreshIniDatabase.
    if (!isDatabase(read, existsOnDisk(db, read)))
        return IDB_READ_ERROR;
    const std::shared_ptr<const RecordTable> now = tableOf(db, read);
    const TProfileStamp stamp = read.version ? read.stamp : ProfileFileStamp(db.fileName);
    if (!(stamp == db.seen)) {
        db.seen = stamp;
        takeHeader(db, *now);
    }
    table = now;
    return IDB_OK;
}

int iDoneIniDatabase(TIniDatabase& db)
{
    db = TIniDatabase();
    return IDB_OK;
}
