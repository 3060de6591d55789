#pragma once
/**
 * The caller list and its rules, in one place for every program that keeps or reads it
 * (the controller, the web page, the contacts import, ringtell-callers):
 *
 * - a number finds the last caller with exactly that number in key-list order, the one
 *   the window leaves on the screen;
 * - names are keys of at most NameLength characters, found whatever their letter case,
 *   and numbers are stored with at most NumberLength characters;
 * - one rule says which names a caller may have (CheckName), for every way a caller is
 *   made: the window, the web page, ringtell-callers and the contacts import;
 * - each caller's picture is the file NAME.bmp beside the list, and goes with the caller;
 * - every look at the list takes the file as it is on disk at that moment, whoever wrote
 *   it last (one stat per look; a changed, created or removed file is read again). What
 *   was read is kept in memory for as long as the file is unchanged: a number finds its
 *   callers through an index made once for each version of the file.
 *
 *     CallerBook book;
 *     book.SetFileName(folder + "Callers.DB");
 *     if (auto caller = book.FindByNumber("555-123-4567")) ...
 */
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CallerBook
{
public:
    static constexpr int NameLength = TCallerRecord::NameLength;
    static constexpr int NumberLength = TCallerRecord::IDLength;

    /** Why a name cannot be a caller's; None when it can. */
    enum class NameProblem
    {
        None,
        /** Nothing but blanks. */
        Empty,
        /** Begins with "(", which marks the texts a line reports instead of a name. */
        Parenthesis,
        /** Begins with "[" or holds "/", "=" or a control character: no key or no file name. */
        Character,
        /** The name of a file or section of the program's own (Default.bmp, [Index]). */
        Reserved,
        /** Holds half of a character (an unpaired UTF-16 surrogate): no text to store. */
        NotText,
    };

    CallerBook();
    CallerBook(const CallerBook&) = delete;
    CallerBook& operator=(const CallerBook&) = delete;

    /** The list's file; the pictures lie in the same folder. */
    void SetFileName(const QString& fileName);
    QString FileName() const { return m_db.FileName(); }
    /** The list's folder with a trailing "/" (where the pictures are). */
    QString Folder() const;
    /** The record store itself, for the operations the book has no rule of its own for. */
    TIniDBase& Records() { return m_db; }

    /**
     * Makes the next read take the file as it is now when another program changed it
     * (its size, time or inode differ from the last look). Every look of the book's own
     * does this first.
     */
    void Refresh();
    /** The names of the key list, as they are spelled in the file. */
    QStringList Names();
    /**
     * Every caller in key-list order, all from one version of the file, so that none can go
     * missing while the list is read (entries the store cannot read are not among them).
     */
    QList<TCallerRecord> All();
    /**
     * The caller with exactly this number (same characters, same case), the last one in
     * key-list order; none when no caller has it (a number longer than NumberLength never
     * matches).
     */
    std::optional<TCallerRecord> FindByNumber(const QString& number);
    /** Every caller with this number, in key-list order, from one version of the file. */
    QList<TCallerRecord> FindAllByNumber(const QString& number);
    /** The caller with this name (in any letter case); none when there is no such caller. */
    std::optional<TCallerRecord> Find(const QString& name);
    bool Contains(const QString& name);
    /** The name as the list spells it; empty when there is no caller of that name. */
    QString StoredSpelling(const QString& name);

    /** The picture file of name beside the list; empty for a name CheckName refuses. */
    QString PictureFile(const QString& name) const;
    /**
     * The picture of a stored caller: the file of the name as typed when there is one, else
     * the file of the list's own spelling (file names have letter case, keys have not).
     */
    QString CallerPictureFile(const QString& name);

    /**
     * Whether name can be a caller's name as the list would store it (cut to NameLength,
     * without surrounding blanks). The name is also the file name of the caller's picture
     * beside the list, so it must stay a plain file name in that folder and must not be one
     * of the program's own files there.
     */
    static NameProblem CheckName(const QString& name);
    /** The reason a refused name is refused, in the current language. */
    static QString NameRefusal(const QString& name, NameProblem problem);

    /**
     * Adds a caller; the name and number are cut to their lengths. A name CheckName refuses
     * throws EBadText with NameRefusal's text.
     */
    TCallerRecord Add(const QString& name, const QString& number);
    /** Sets the number of the caller name; the number is cut to its length. */
    TCallerRecord Update(const QString& name, const QString& number);
    /**
     * Deletes the caller and its picture file (under the name as typed, else under the
     * list's spelling). False when there is no such caller.
     */
    bool Remove(const QString& name);

    /** The key of a name: its first NameLength characters. */
    static QString KeyOf(const QString& name);
    /** A record of name and number, each cut to its length, the name without outer blanks. */
    static TCallerRecord RecordOf(const QString& name, const QString& number);

private:
    /** What the book answers from for one version of the list, each part made on first use. */
    struct Lookup
    {
        std::shared_ptr<const RecordTable> table;
        /**
         * Searches by number made in this version. The first one looks through the records,
         * which costs less than making the index: a program that searches once (one
         * ringtell-callers find) never makes it.
         */
        int numberSearches = 0;
        /**
         * Each number's first position in the table plus one, and for each position the
         * next one with the same number (-1 after the last): no list for every number.
         */
        QHash<QString, qsizetype> firstWithNumber;
        QList<qsizetype> nextWithNumber;
        /** The positions of numbers that several callers have, in key-list order. */
        QHash<QString, QList<qsizetype>> shared;
        /** Folded name -> position in the table of the first key of that name. */
        std::optional<QHash<QString, qsizetype>> byName;
        /** The names in key-list order, and their positions in the table. */
        std::optional<QStringList> names;
        QList<qsizetype> order;
    };

    /**
     * The one stat of a look: closes the store when the file changed since the last look
     * (so that a removed list is made again), and gives the version found, or null while a
     * batch of this process is writing the list.
     */
    std::shared_ptr<const TIniDocument> look();
    /** What the list holds now: kept from the last look while version is unchanged. */
    Lookup& lookup(const std::shared_ptr<const TIniDocument>& version);
    void orderNames(Lookup& l) const;
    /** The positions of the callers with number, in key-list order. */
    QList<qsizetype> positionsOfNumber(Lookup& l, const QString& number) const;
    /**
     * Where the caller key is: its position in the table; -1 when the list names it but
     * the store has no record of it (a name of the file's own sections); -2 when absent.
     */
    static qsizetype positionOf(Lookup& l, const QString& key);
    static TCallerRecord callerAt(const Lookup& l, qsizetype at);

    TIniDBase m_db;
    TProfileStamp m_seen;
    Lookup m_lookup;
};
