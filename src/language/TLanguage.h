#pragma once
/**
 * The language table "language.csv": one line per text, one column per language, cells
 * separated by ";" (no quoting), line 1 naming the languages. A text is found by its key
 * (section + "->" + name, letter case ignored, first line wins) and taken from the column
 * of the current language.
 *
 * The table extends itself: a key that is looked up and missing is appended to the file
 * with the wording the program currently has, so a translator finds every key of the
 * program in the file after one run. An addition replaces the file atomically with its
 * current bytes plus the new line (temporary file in the same folder, synced, renamed), so
 * a process that dies at any moment leaves a whole table, and edits a translator made to
 * the file since it was read are kept. A table that cannot be written keeps its new lines
 * in memory for the rest of the run.
 *
 * Only this class knows the file format. The form walker of the desktop program builds
 * the section and name of each caption, hint and menu item and asks TranslateText.
 */
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class TLanguage
{
public:
    /** Files larger than this are not read (and not extended): the table stays empty. */
    static constexpr qint64 MaxTableBytes = 16 * 1024 * 1024;

    TLanguage() = default;
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    /**
     * Reads the table at filePath and remembers the path for later additions. A missing,
     * unreadable or oversized file gives an empty table; the first addition then creates
     * the file with a header line. A table that is not extendable (the installed copy,
     * read when the data folder has none) keeps its additions in memory.
     */
    void LoadTable(const QString& filePath, bool extendable = true);
    /**
     * Reads the remembered file again and rebuilds the key index from what it now holds,
     * so a table edited since the start gives the texts of the edited lines.
     */
    void ReloadTable();
    /** True once LoadTable was called (whether or not the file existed). */
    bool IsLoaded() const;
    QString FilePath() const;

    /** Language number in use, a column counted from 1. Setting it translates nothing. */
    int CurrentLanguage() const;
    void SetCurrentLanguage(int language);

    /**
     * The text of section + "->" + key in the current language; the stored wording even
     * when it is empty. A key not in the table is added with defaultText and defaultText
     * is returned. "\n" in a stored text becomes a line break.
     */
    QString TranslateText(const QString& section, const QString& key, const QString& defaultText);
    /**
     * The text of message key messageKey (section "msg"). A key the table lacks, or has no
     * text for, gives the built-in wording; empty only for a key the program does not know.
     */
    QString LanguageText(const QString& messageKey) noexcept;

    /**
     * The wording of a message key built into the program (the table it shipped with), in
     * the given language, else in English; empty for an unknown key.
     */
    static QString BuiltinText(const QString& messageKey, int language);

    /**
     * Name of the language with the given index (counted from 0) from the header line;
     * more tells whether further languages follow. An index beyond the last language
     * gives the last one.
     */
    QString LanguageName(int index, bool* more = nullptr) const;
    /** Every language name of the header, in order (what the language menu shows). */
    QStringList LanguageNames() const;

private:
    void readFile();
    void addLine(const QString& line);
    bool appendToFile(const QByteArray& bytes) const;
    QString languageNameLocked(int index, bool* more) const;

    mutable QMutex m_mutex;
    QString m_filePath;
    bool m_loaded = false;
    bool m_writable = true;
    bool m_extendable = true;
    QStringList m_lines;
    /** Case-folded key -> position of its first line; the header is not a text. */
    QHash<QString, qsizetype> m_index;
    int m_currentLanguage = 1;
};
