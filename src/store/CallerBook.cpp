#include "store/CallerBook.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "store/EIniDBException.h"
#include "store/TIniDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

CallerBook::CallerBook()
{
    m_db.UseSchema<TCallerRecord>();
}

void CallerBook::SetFileName(const QString& fileName)
{
    m_db.SetFileName(fileName);
    m_db.Close();
    m_seen = stampOf(m_db.FileName());
}

QString CallerBook::Folder() const
{
    const QString folder = QFileInfo(m_db.FileName()).path();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

CallerBook::FileStamp CallerBook::stampOf(const QString& fileName)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            quint64(st.st_ino), quint64(st.st_dev)};
}

void CallerBook::Refresh()
{
    // The store notices another writer only when it reads a record; a list that was empty
    // (or missing) has no record to read, so its key list would never be read again.
    const FileStamp now = stampOf(m_db.FileName());
    if (now == m_seen)
        return;
    m_seen = now;
    m_db.Close();
}

QStringList CallerBook::Names()
{
    Refresh();
    return m_db.GetRecordList();
}

QList<TCallerRecord> CallerBook::All(int* vanished)
{
    QList<TCallerRecord> all;
    int gone = 0;
    for (const QString& name : Names()) {
        TCallerRecord record;
        try {
            m_db.GetRecord(KeyOf(name), record);
        } catch (const ERecordNotFound&) {
            ++gone;
            continue;
        }
        all.append(record);
    }
    if (vanished)
        *vanished = gone;
    return all;
}

QList<TCallerRecord> CallerBook::FindAllByNumber(const QString& number, int* vanished)
{
    Refresh();
    QList<TCallerRecord> found;
    int gone = 0;
    // The count is read anew each time round: the list may change while it is searched.
    for (int i = 0; i < m_db.GetNumRecs(); ++i) {
        const QStringList names = m_db.GetRecordList();
        if (i >= names.size())
            break;
        TCallerRecord record;
        try {
            m_db.GetRecord(KeyOf(names.at(i)), record);
        } catch (const ERecordNotFound&) {
            ++gone;
            continue;
        }
        if (record.CallerID == number)
            found.append(record);
    }
    if (vanished)
        *vanished = gone;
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
    Refresh();
    const QString key = KeyOf(name);
    if (key.isEmpty() || !m_db.KeyExists(key))
        return std::nullopt;
    try {
        return m_db.GetRecord<TCallerRecord>(key);
    } catch (const ERecordNotFound&) {
        return std::nullopt;
    }
}

bool CallerBook::Contains(const QString& name)
{
    Refresh();
    const QString key = KeyOf(name);
    return !key.isEmpty() && m_db.KeyExists(key);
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
