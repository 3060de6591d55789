#pragma once
/**
 * The files that hold the settings, and which of them a value is read from and written to.
 *
 * With $RINGTELL_SETTINGS set, that one file holds everything (tests, a portable setup).
 * Otherwise the XDG rule applies, with two layers:
 *
 * - a person's own file, $XDG_CONFIG_HOME/Vel Consulting/Ringtell.conf (~/.config by
 *   default), read first;
 * - the machine's file, Vel Consulting/Ringtell.conf in the first folder of
 *   $XDG_CONFIG_DIRS (/etc/xdg by default) that has one, else in the first folder; read for
 *   the names the person's file lacks.
 *
 * A value goes to the machine's file when the program may write it there, else to the
 * person's own. A name the person's file already holds is written there: it is read first,
 * so a value put past it into the machine's file would never be seen. A value that the
 * layers already read as (an unchanged one written back at exit) is not copied into the
 * person's file, so their file holds only their own choices and the machine's file still
 * speaks for the rest.
 *
 * The daemon keeps to the machine's file (Scope::Machine), and so do the settings that
 * only the daemon reads, whoever asks. Ringtell.ini, the name older versions gave the
 * machine's file, is read while no Ringtell.conf stands beside it; the first write there
 * copies it to Ringtell.conf and leaves it as it was.
 *
 * Every write replaces each file it touches once, whole (the profile layer). A write that
 * can be stored nowhere is logged and handed to the failure handler (the desktop program
 * shows it); the caller gets it in the result as well.
 */
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/** A write that could be stored nowhere. */
struct SettingsFailure
{
    /** The names (or the section) that were not stored. */
    QStringList names;
    /** Each file tried and why it refused: "FILE: Permission denied; FILE: ...". */
    QString reasons;
    /** The log line. */
    QString text() const;
};

/** One value to store under a key. */
struct SettingsValue
{
    QString key;
    QString value;
    /** Kept in the machine's file alone (a setting only the daemon reads). */
    bool machineOnly = false;
    /** The layers already read as this value: a person's own file need not take it. */
    bool unchanged = false;
};

/** What a write did. */
struct SettingsWriteResult
{
    bool ok = true;
    /** The files written to (none when nothing changed). */
    QStringList files;
    SettingsFailure failure;
};

class SettingsFiles
{
public:
    enum class Scope
    {
        User,    // the person's own file over the machine's
        Machine, // the machine's file alone (the daemon)
    };
    /** For the whole process; User until changed. */
    static void setScope(Scope scope);
    static Scope scope();

    /** $RINGTELL_SETTINGS, or empty when the XDG rule applies. */
    static QString singleFile();
    /** The machine's file (Ringtell.conf, also while only an older Ringtell.ini exists). */
    static QString machineFile();
    /** The person's own file; empty with a single file and in Scope::Machine. */
    static QString userFile();
    /** The file a write goes to first: the single file, else the machine's file. */
    static QString preferredFile();

    /**
     * The stored text of key in section from the first layer that holds it, as the
     * profile layer reads it (trimmed); nothing when no layer holds it. machineOnly skips
     * the person's file.
     */
    static std::optional<QString> read(const QString& section, const QString& key,
                                       bool machineOnly);
    /** Writes each value to the file the rule above gives it, one replacement per file. */
    static SettingsWriteResult write(const QString& section, const QList<SettingsValue>& values);

    /**
     * For a section kept as a whole (a list whose entries belong together): the file it is
     * read from, the person's when theirs has the section, else the machine's.
     */
    static QString sectionFile(const QString& section);
    /** The files values are read from, the first one first (the person's, the machine's). */
    static QStringList readFiles();
    /**
     * Changes a section kept as a whole: change(path) makes its profile calls on path, all
     * in one replacement of that file. The person's file when it has the section; else the
     * machine's when the program may write it; else the person's, which first takes a copy
     * of the machine's section.
     */
    static SettingsWriteResult writeSection(const QString& section,
                                            const std::function<void(const QString& path)>& change);

    using FailureHandler = std::function<void(const SettingsFailure& failure)>;
    /** Called after the log line for each write that could be stored nowhere; empty detaches. */
    static void setFailureHandler(FailureHandler handler);
};
