#pragma once
/**
 * The call history: every call the controller handled, one line each in Calls.log in
 * AppFolder (TCallEntry describes the line). The daemon, which sees every call of the
 * line, and the desktop program keep it with the same object; `ringtell-callers history`,
 * the desktop's Calls window and anything else that shows calls read it through Read().
 *
 * The file is shared by processes without a server of its own, so every change is one
 * that no reader and no other writer can see half done:
 *  - a call is one write() of its whole line to the file opened with O_APPEND; a write
 *    that comes up short is cut off again, and a file whose last line has no line end
 *    (a crash of an older writer, an edit by hand) gets one before the new line, so the
 *    new call never joins a damaged line;
 *  - the history keeps the last KeptCalls calls. Once the file holds more than TrimLines
 *    lines, it is replaced atomically (temporary file, synced, renamed) by everything from
 *    the KeptCalls-th readable call counted from the end; nothing after that point is
 *    dropped, whether it reads as a call or not. The trim runs on a thread of its own
 *    (trimFinished tells its end), reads and copies the file without a lock, and takes
 *    the exclusive lock that appends also take only to copy what was appended meanwhile
 *    and to rename; an append that finds its file replaced while it waited writes to the
 *    new one, so no call is lost to a trim in another process, and no call waits for a
 *    large file to be read;
 *  - readers take a shared lock only to learn the file's size, so they never see an
 *    append in progress and never hold one up while they read.
 * A lock held far longer than any of these steps belongs to a stopped process: after
 * LockWaitMs an append goes ahead without it (its line is still whole) and a trim waits
 * for a later call.
 *
 * An "end" line completes the call before it with its time and number; one whose call is
 * further back than EndReach calls (or gone with a trim) is ignored.
 *
 * Reading takes every line that reads as a call and skips the rest (half lines, garbage,
 * lines longer than TCallEntry::MaxLineBytes, which are never held in memory whole), so a
 * damaged or hand-edited file shows every call it still holds.
 */
#include "history/TCallEntry.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>

/** What to read: calls that match Filter, newest first, from Offset on, at most Limit. */
struct TCallQuery
{
    QString Filter;
    qsizetype Offset = 0;
    /** -1: every matching call from Offset on. */
    qsizetype Limit = -1;
    /** Only the calls nobody answered. */
    bool MissedOnly = false;
};

struct TCallPage
{
    /** Newest first. */
    QList<TCallEntry> Calls;
    /** Calls in the file that match the filter, on this page or not. */
    qsizetype Total = 0;
    /** Lines of the file that hold no call (empty lines not counted). */
    qsizetype Skipped = 0;
    /** False when the file exists but could not be read (or not to its end). */
    bool Ok = true;
    QString Error;
};

class TCallHistory : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype KeptCalls = 10000;
    /** A trim waits until the file has this many lines, so that appends stay cheap. */
    static constexpr qsizetype TrimLines = 11000;
    /** Read() reaches no further back than this many matching calls (a file made by hand
     * can be of any length; memory for a read stays bounded). */
    static constexpr qsizetype MaxReachableCalls = 50000;
    /** A call the file holds already with the same number this close in time is the same call. */
    static constexpr int DuplicateSeconds = 15;
    static constexpr int LockWaitMs = 2000;
    /** An "end" line finds its call among this many calls before it. */
    static constexpr qsizetype EndReach = 64;

    enum class Duplicates
    {
        Record,
        /**
         * Skip a call the file already holds: a desktop client that shares its data
         * folder with the daemon serving it gets every call that the daemon recorded.
         */
        SkipRecorded
    };

    explicit TCallHistory(QObject* parent = nullptr);
    /** Waits for a trim still running. */
    ~TCallHistory() override;

    void SetFileName(const QString& fileName);
    QString FileName() const { return m_fileName; }

    /** Records one call; false (and ErrorString) when it could not be written. */
    bool Append(const TCallEntry& call, Duplicates duplicates = Duplicates::Record);
    /**
     * Records how a call recorded before went (its Outcome and DurationSeconds), as an
     * "end" line that readers join to the call with the same time and number. An end that
     * tells neither is not written (true).
     */
    bool AppendEnd(const TCallEntry& call);
    /**
     * A missing file is an empty history. Safe to call from any thread: it reads the file
     * only (a web page reads a large history off the event loop).
     */
    TCallPage Read(const TCallQuery& query = {}) const;
    QString ErrorString() const { return m_error; }
    /** Whether a trim that an append started is still running. */
    bool IsTrimming() const;

Q_SIGNALS:
    /** A call was handled and is in the file now (also when another process wrote it). */
    void callRecorded();
    /** A trim ended; replaced tells whether it replaced the file. */
    void trimFinished(bool replaced);

private:
    bool fail(const QString& what);
    /** Appends line, unless duplicateOf is given and the file holds that call already. */
    bool appendLine(const QByteArray& line, const TCallEntry* duplicateOf);
    void startTrim();

    QString m_fileName;
    QString m_error;
    /** Newline count of the file as this object last wrote it, so appends need not count. */
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        bool operator==(const Stamp&) const = default;
    } m_stamp;
    qsizetype m_lines = 0;
    qsizetype m_nextTrim = TrimLines;
    QFuture<bool> m_trim;
    QFutureWatcher<bool> m_trimWatcher;
};
