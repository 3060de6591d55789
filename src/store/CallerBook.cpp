#include "store/CallerBook.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "store/EIniDBException.h"
#include "store/TIniDatabase.h"
#include "store/TIniDocument.h"

#include <QFile>
#include <QFileInfo>

#include <numeric>

CallerBook::CallerBook()
{
    m_db.UseSchema<TCallerRecord>();
}

void CallerBook::SetFileName(const QString& fileName)
{
    m_db.SetFileName(fileName);
    m_db.Close();
    m_seen = ProfileFileStamp(m_db.FileName());
    m_lookup = Lookup();
}

QString CallerBook::Folder() const
{
    const QString folder = QFileInfo(m_db.FileName()).path();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

std::shared_ptr<const TIniDocument> CallerBook::look()
{
    const ProfileRead now = readProfileFile(m_db.FileName());
    const TProfileStamp stamp = now.version ? now.stamp : ProfileFileStamp(m_db.FileName());
    if (!(stamp == m_seen)) {
        // The store reads a changed file again by itself; opening it anew also makes a
        // list that was removed again, empty, as at the start.
        m_seen = stamp;
        m_db.Close();
    }
    return now.version;
}

CallerBook::Lookup& CallerBook::lookup(const std::shared_ptr<const TIniDocument>& version)
{
    if (version && m_lookup.table && m_lookup.table->source == version)
        return m_lookup;
    m_lookup = Lookup();
    m_lookup.table = m_db.recordTable();
    return m_lookup;
}

void CallerBook::orderNames(Lookup& l) const
{
    if (l.names)
        return;
    l.order.resize(l.table->keys.size());
    std::iota(l.order.begin(), l.order.end(), 0);
    m_db.orderLikeRecordList(l.order, l.table->keys);
    QStringList names;
    names.reserve(l.order.size());
    for (const qsizetype at : std::as_const(l.order))
        names.append(l.table->keys.at(at));
    l.names = names;
}

TCallerRecord CallerBook::callerAt(const Lookup& l, qsizetype at)
{
    return TCallerRecord::fromFields(l.table->record(at));
}

void CallerBook::Refresh()
{
    look();
}

QStringList CallerBook::Names()
{
    Lookup& l = lookup(look());
    orderNames(l);
    return *l.names;
}

QList<TCallerRecord> CallerBook::All()
{
    Lookup& l = lookup(look());
    orderNames(l);
    QList<TCallerRecord> all;
    all.reserve(l.order.size());
    for (const qsizetype at : std::as_const(l.order))
        all.append(callerAt(l, at));
    return all;
}

QList<qsizetype> CallerBook::positionsOfNumber(Lookup& l, const QString& number) const
{
    const RecordTable& table = *l.table;
    const qsizetype count = table.keys.size();
    QList<qsizetype> positions;
    if (l.numberSearches++ == 0) {
        for (qsizetype at = 0; at < count; ++at) {
            if (table.field(at, TCallerRecord::IDField).toString() == number)
                positions.append(at);
        }
    } else {
        if (l.nextWithNumber.size() != count) {
            l.firstWithNumber.reserve(count);
            l.nextWithNumber.resize(count);
            for (qsizetype at = count - 1; at >= 0; --at) {
                qsizetype& first =
                    l.firstWithNumber[table.field(at, TCallerRecord::IDField).toString()];
                l.nextWithNumber[at] = first - 1;
                first = at + 1;
            }
        }
        const qsizetype first = l.firstWithNumber.value(number) - 1;
        if (first < 0 || l.nextWithNumber.at(first) < 0)
            return first < 0 ? positions : QList<qsizetype>{first};
        const auto shared = l.shared.constFind(number);
        if (shared != l.shared.constEnd())
            return *shared;
        for (qsizetype at = first; at >= 0; at = l.nextWithNumber.at(at))
            positions.append(at);
    }
    // Callers sharing a number are few: only they are put in key-list order.
    if (positions.size() > 1) {
        m_db.orderLikeRecordList(positions, l.table->keys);
        if (l.numberSearches > 1)
            l.shared.insert(number, positions);
    }
    return positions;
}

qsizetype CallerBook::positionOf(Lookup& l, const QString& key)
{
    if (!IsStorableProfileName(key, true))
        return -2;
    if (!l.byName) {
        // Walking backwards lets the first of keys that differ only in case win, as lookups
        // in the file find it.
        QHash<QString, qsizetype> byName;
        byName.reserve(l.table->foldedKeys.size());
        for (qsizetype at = l.table->foldedKeys.size() - 1; at >= 0; --at)
            byName.insert(l.table->foldedKeys.at(at), at);
        l.byName = byName;
    }
    const QString folded = TIniDocument::fold(key);
    const qsizetype at = l.byName->value(folded, -1);
    if (at >= 0)
        return at;
    return l.table->listedUnreadable.contains(folded) ? -1 : -2;
}

QList<TCallerRecord> CallerBook::FindAllByNumber(const QString& number)
{
    Lookup& l = lookup(look());
    QList<TCallerRecord> found;
    for (const qsizetype at : positionsOfNumber(l, number))
        found.append(callerAt(l, at));
    return found;
}

std::optional<TCallerRecord> CallerBook::FindByNumber(const QString& number)
{
    if (number.isEmpty())
        return std::nullopt;
    const QList<TCallerRecord> all = FindAllByNumber(number);
    if (all.isEmpty())
        return std::nullopt;
    return all.last();
}

std::optional<TCallerRecord> CallerBook::Find(const QString& name)
{
    const std::shared_ptr<const TIniDocument> version = look();
    const QString key = KeyOf(name);
    if (key.isEmpty())
        return std::nullopt;
    if (version) {
        Lookup& l = lookup(version);
        const qsizetype at = positionOf(l, key);
        if (at == -2)
            return std::nullopt;
        if (at >= 0) {
            // The store gives a record under the key it was asked for.
            TCallerRecord caller = callerAt(l, at);
            caller.CallerName = key;
            return caller;
        }
    }
    // Listed under the name of one of the file's own sections, or read from the copy of a
    // batch being written: as the store reads it.
    if (!m_db.KeyExists(key))
        return std::nullopt;
    try {
        return m_db.GetRecord<TCallerRecord>(key);
    } catch (const ERecordNotFound&) {
        return std::nullopt;
    }
}

bool CallerBook::Contains(const QString& name)
{
    const std::shared_ptr<const TIniDocument> version = look();
    const QString key = KeyOf(name);
    if (key.isEmpty())
        return false;
    if (version)
        return positionOf(lookup(version), key) >= -1;
    return m_db.KeyExists(key);
}

QString CallerBook::StoredSpelling(const QString& name)
{
    const QString key = KeyOf(name);
    for (const QString& stored : Names())
        if (stored.compare(key, Qt::CaseInsensitive) == 0)
            return stored;
    return {};
}

CallerBook::NameProblem CallerBook::CheckName(const QString& name)
{
    if (!name.isValidUtf16())
        return NameProblem::NotText;
    const QString key = KeyOf(name).trimmed();
    if (key.isEmpty())
        return NameProblem::Empty;
    if (key.startsWith(QLatin1Char('(')))
        return NameProblem::Parenthesis;
    if (key.startsWith(QLatin1Char('[')))
        return NameProblem::Character;
    for (const QChar c : key) {
        if (c == QLatin1Char('/') || c == QLatin1Char('=') || c.unicode() < 0x20 ||
            (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return NameProblem::Character;
    }
    // Default.bmp is the picture of every caller without one of their own; Index and
    // Defaults are the list's own sections. File names on a case-insensitive file system
    // and keys of the list alike match these in any letter case.
    for (const char* own : {"Default", "Defaults", "Index"}) {
        if (key.compare(QLatin1String(own), Qt::CaseInsensitive) == 0)
            return NameProblem::Reserved;
    }
    return NameProblem::None;
}

QString CallerBook::NameRefusal(const QString& name, NameProblem problem)
{
    switch (problem) {
    case NameProblem::None:
        return {};
    case NameProblem::Empty:
    case NameProblem::Parenthesis:
        return LanguageText(QStringLiteral("msgInvalidCallerName"));
    case NameProblem::Character:
        return LanguageText(QStringLiteral("msgCallerNameCharacters")) + KeyOf(name).trimmed();
    case NameProblem::Reserved:
        return LanguageText(QStringLiteral("msgCallerNameReserved")) + KeyOf(name).trimmed();
    case NameProblem::NotText:
        return LanguageText(QStringLiteral("msgCallerNameNotText"));
    }
    return {};
}

QString CallerBook::PictureFile(const QString& name) const
{
    // The name becomes a file name: one that would reach outside the folder or replace a
    // file of the program's own (a name from a caller-ID line or a server can hold
    // anything, and older lists may hold such names) has no picture file.
    if (CheckName(name) != NameProblem::None)
        return {};
    return Folder() + name + QStringLiteral(".bmp");
}

QString CallerBook::CallerPictureFile(const QString& name)
{
    const QString typed = PictureFile(name);
    if (!typed.isEmpty() && QFile::exists(typed))
        return typed;
    const QString stored = StoredSpelling(name);
    const QString own = PictureFile(stored.isEmpty() ? KeyOf(name) : stored);
    return own.isEmpty() ? typed : own;
}

TCallerRecord CallerBook::Add(const QString& name, const QString& number)
{
    if (const NameProblem problem = CheckName(name); problem != NameProblem::None)
        throw EBadText(IDB_BAD_TEXT, NameRefusal(name, problem));
    Refresh();
    const TCallerRecord record = RecordOf(name, number);
    m_db.AddRecord(record);
    return record;
}

TCallerRecord CallerBook::Update(const QString& name, const QString& number)
{
    Refresh();
    const TCallerRecord record = RecordOf(name, number);
    m_db.UpdRecord(record.CallerName, record);
    return record;
}

bool CallerBook::Remove(const QString& name)
{
    const QString stored = StoredSpelling(name);
    if (stored.isEmpty())
        return false;
    m_db.DelRecord(KeyOf(name));
    // The picture goes with the record, also when the name was typed in another case.
    const QString typed = PictureFile(name);
    if (typed.isEmpty() || !QFile::remove(typed)) {
        const QString own = PictureFile(stored);
        if (!own.isEmpty())
            QFile::remove(own);
    }
    return true;
}

QString CallerBook::KeyOf(const QString& name)
{
    return CutText(name, NameLength);
}

TCallerRecord CallerBook::RecordOf(const QString& name, const QString& number)
{
    return {KeyOf(name).trimmed(), CutText(number, NumberLength)};
}
