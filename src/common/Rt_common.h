#pragma once
/**
 * Common services shared by every subsystem: the log file, notices, text helpers,
 * placeholder filling, the message-pumping wait, temporary file names and the proxy.
 *
 * Texts are QStrings; lengths and positions count characters (code points), so a
 * cut never splits a character.
 */
#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

/**
 * Folder of all data files, with a trailing slash: $RINGTELL_HOME; else, for an installed
 * program (see IsInstalledProgram), the user's own $XDG_DATA_HOME/ringtell/ (created when
 * missing); else the executable's folder (the portable layout).
 */
QString AppFolder();

/**
 * The data folder of an installation as seen from the running executable: share/ringtell/
 * beside its bin/ folder, with a trailing slash. So a staged installation (DESTDIR) or a
 * moved prefix finds its own files.
 */
QString InstalledDataFolder();

/**
 * True when the running program is an installed one: nothing of its data lies beside the
 * executable (no language.csv there) and InstalledDataFolder holds them.
 */
bool IsInstalledProgram();

/**
 * Where a data file that ships with the program is found: in AppFolder when it is there,
 * else beside the executables, else in InstalledDataFolder, else in the data folder the
 * build was configured for. A file found nowhere gives its AppFolder path (so a message
 * names the place it was looked for first).
 */
QString DataFilePath(const QString& name);

/** How much a log line matters: the syslog priority the journal files it under. */
enum class LogPriority
{
    Error = 3,   // something failed: the text is an error message
    Warning = 4, // something is amiss, the program goes on as it should
    Notice = 5,  // worth an administrator's notice: started, stopped, connected again
    Info = 6,    // the ordinary course of things
    Debug = 7,   // detail asked for with /DEBUG
};

/** The size ringtell.log keeps within: a line that would take it beyond starts a new one. */
constexpr qint64 LogFileLimit = 1024 * 1024;

/**
 * Appends "[yyyy/mm/dd hh:nn:ss.zzz]  text" and CR LF to AppFolder()/ringtell.log; silent on
 * failure. A log that the line would take past LogFileLimit is first renamed to
 * ringtell.log.1 (replacing the one before) and a new one begun; the programs that share the
 * file take turns through a lock on it, and a text longer than the limit is cut to it.
 *
 * With journal logging on (see JournalLogging) the text also goes to stderr, each of its
 * lines led by the priority as "<3>", for the journal to file.
 */
void WriteLog(LogPriority priority, const QString& text);
/** An Info line. */
void WriteLog(const QString& text);

/**
 * Whether log lines also go to stderr for the journal: when systemd's JOURNAL_STREAM names
 * the stream stderr is (so not once stderr has been sent elsewhere), or when asked for.
 */
bool JournalLogging();
/** Asks for journal logging whatever JOURNAL_STREAM says (ringtell-service --log=journal). */
void SetJournalLogging(bool on);

/**
 * Shows a notice with one OK button through the attached view; with no view attached
 * (the service), the notice is written to the log instead.
 */
void ShowNotice(QObject* owner, const QString& caption, bool warning, const QString& text);

using NoticeHandler =
    std::function<void(QObject* owner, const QString& caption, bool warning, const QString& text)>;
/** Attaches the view's notice box (the controller does this); an empty handler detaches it. */
void SetNoticeHandler(NoticeHandler handler);

// Text helpers. Marker searches are exact and take the first occurrence.
QString TextBefore(const QString& text, const QString& marker);
QString TextAfter(const QString& text, const QString& marker);
QString TextBetween(const QString& text, const QString& first, const QString& second);
QString LeftText(const QString& text, int n);
QString RightText(const QString& text, int n);
QString PadLeft(const QString& text, QChar fill, int width);
QString ReplaceAll(const QString& text, const QString& find, const QString& replacement);
QString RemoveChars(const QString& text, const QString& set);
QString StripTags(const QString& text);

/** Number of characters (code points) of text. */
int CharCount(const QString& text);
/** The first maxChars characters of text; never splits a surrogate pair. */
QString CutText(const QString& text, int maxChars);

/**
 * Fills "@CID", "@CIN", "@DATE", "@TIME" and "@PORT" into a template. PORT comes from
 * the provider set with SetLinePortProvider (the telephony line's name).
 */
QString ExpandPlaceholders(const QString& tmpl, const QString& number, const QString& name);
void SetLinePortProvider(std::function<QString()> provider);

/** Returns after ms milliseconds, dispatching events meanwhile (at least one round). Re-entrant. */
void WaitWithMessages(int ms);

/**
 * Creates and returns a new file "temp_NNNNN" + suffix in the temporary folder (else
 * AppFolder), readable and writable by the user only; an existing file is never taken.
 * Throws std::runtime_error when no name can be created after a bounded search.
 */
QString UniqueTempFileName(const QString& suffix);

/** "host:port" of the user's HTTP proxy from http_proxy / HTTP_PROXY, or empty. */
QString GetInternetProxy();
