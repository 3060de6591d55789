#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

/**
 * One INI file held in memory: sections in brackets and key=value lines, with the
 * lookup rules of the Windows profile functions (names match without regard to case
 * and surrounding blanks, values are trimmed, the first of duplicate names wins).
 *
 * Lines that are neither a section header nor a key=value pair (blank lines, comments,
 * anything written by hand) are kept as they are, so that rewriting a file changes only
 * the lines that were set or deleted.
 */
class TIniDocument
{
public:
    /**
     * Reads the text line by line (see DecodeTextLines): UTF-8, or Latin-1 for a line that is
     * not UTF-8; lines end at CR LF, LF or a lone CR.
     */
    static TIniDocument parse(const QByteArray& bytes);
    /** The file text in UTF-8, with the line end of the parsed file's first line (LF for a new
     * one). */
    QByteArray serialize() const;

    /** The trimmed value of key in section, or nullptr when there is no such line. */
    const QString* value(const QString& section, const QString& key) const;
    /** Names of the keys of section in file order; empty when the section is missing. */
    QStringList keyNames(const QString& section) const;
    bool hasSection(const QString& section) const;
    /** The names of the sections in file order, as their headers spell them. */
    QStringList sectionNames() const;

    /**
     * Sets key; a missing key is appended to its section, a missing section to the file.
     * Returns false when the key read as value already (the document is unchanged).
     */
    bool setValue(const QString& section, const QString& key, const QString& value);
    /** Returns true when a line was removed. */
    bool removeKey(const QString& section, const QString& key);
    /** Returns true when a section was removed. */
    bool removeSection(const QString& section);

    /** A name as the lookups compare it: without surrounding blanks and tabs, case folded. */
    static QString fold(const QString& name);

    // For a reader that takes many values at once (the record store reads every record of a
    // file): the names come folded already, so that each is folded once, not on every lookup.

    /** The position of the section with this folded name, for valueIn; -1 when missing. */
    qsizetype sectionAt(const QString& foldedName) const;
    /** What value() gives for the key with this folded name in the section at position. */
    const QString* valueIn(qsizetype section, const QString& foldedKey) const;
    /**
     * Calls f(key, foldedKey, value) for every key line of the section at position, in file
     * order; value is what value() gives for that name (the first line's of duplicates).
     */
    template <class F> void forEachKey(qsizetype section, F f) const
    {
        const Section& s = m_sections.at(section);
        const bool unique = !s.keyIndex.isEmpty() && !s.duplicateKeys;
        for (const Entry& e : s.entries) {
            if (!e.key.isEmpty())
                f(e.key, e.folded, unique ? e.value : s.entries.at(keyAt(s, e.folded)).value);
        }
    }

private:
    // A line that reads exactly as it would be written (key=value, [name]) keeps no text of
    // its own: in a record list that is nearly every line.
    struct Entry
    {
        QString raw;    // the line as it stands in the file; null for a key line key=value
        QString key;    // trimmed key, empty for a line that is no key=value pair
        QString folded; // fold(key)
        QString value;  // trimmed value
    };
    struct Section
    {
        QString header; // the header line as it stands; null when it is [name]
        QString name;
        QList<Entry> entries;
        /**
         * Folded key -> first entry with that key; only for a section of many keys. A record's
         * section has a few, and a hash for each of a thousand records costs more to build
         * than a look along the lines ever saves.
         */
        QHash<QString, qsizetype> keyIndex;
        /** Whether two keys of a hashed section have the same name. */
        bool duplicateKeys = false;
    };

    void reindexSections();
    static void reindexKeys(Section& section);
    /** The first entry with the folded key, -1 when there is none. */
    static qsizetype keyAt(const Section& section, const QString& folded);
    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;

    QList<Section> m_sections{Section()}; // [0]: the lines before the first header
    QHash<QString, qsizetype> m_sectionIndex;
    QString m_eol = QStringLiteral("\n");
};
