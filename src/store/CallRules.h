#pragma once
/**
 * The block list and the allow list: which calls a person does not want to be disturbed
 * by, and which always come through. Each is a text file in the data folder (UTF-8), one
 * entry a line:
 *
 *     # robocalls
 *     0900*            a number, or a prefix of numbers (spaces, dashes, dots and
 *     +1800*           brackets are left out when numbers are compared)
 *     030 1234 567
 *     WITHHELD         a caller who withheld the number
 *     NO NUMBER        a call that brought no number at all
 *     *LOTTERY*        anything else is a name pattern ("*" any text, "?" one character),
 *                      matched in any letter case
 *
 * The allow list wins over the block list, and a stored caller is only blocked when the
 * block list names the number. A line that is no entry is skipped, with one log line that
 * names the file and the line. Every look takes the files as they are on disk (one stat
 * each); numbers and prefixes are found by hashing, so a long list costs little per call.
 */
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

struct TCall;

class CallRules
{
public:
    enum class Verdict
    {
        /** Neither list speaks of the call. */
        None,
        Blocked,
        Allowed,
    };

    /** One list file: its entries by kind, read again when the file changes. */
    class List
    {
    public:
        void setFileName(const QString& fileName) { m_fileName = fileName; }
        QString fileName() const { return m_fileName; }
        /** Whether an entry of the list matches; byNumber tells whether its number did. */
        bool matches(const TCall& call, bool* byNumber = nullptr);
        /** The entries as written, comments and bad lines left out. */
        QStringList entries();
        /** Adds an entry (false with the reason when it is no entry or cannot be written). */
        bool add(const QString& entry, QString* error);
        /** Removes the lines that are this entry; false when none was, or on a write error. */
        bool remove(const QString& entry, QString* error);

    private:
        void refresh();
        bool write(const QStringList& lines, QString* error);

        QString m_fileName;
        struct Stamp
        {
            qint64 size = -1;
            qint64 modified = 0;
            quint64 inode = 0;
            bool operator==(const Stamp&) const = default;
        } m_stamp;
        QSet<QString> m_numbers;
        QSet<QString> m_prefixes;
        int m_longestPrefix = 0;
        QList<QRegularExpression> m_names;
        bool m_withheld = false;
        bool m_noNumber = false;
        QStringList m_entries;
    };

    /** The lists' files in folder (with a trailing "/"): Blocked.txt and Allowed.txt. */
    void setFolder(const QString& folder);
    List& blocked() { return m_blocked; }
    List& allowed() { return m_allowed; }

    /** What the lists say of call (its number, withheld flag, name and stored caller). */
    Verdict verdict(const TCall& call);

    /** Why text cannot be an entry; empty when it can. */
    static QString entryProblem(const QString& text);
    /** A number as the lists compare it: without spaces, dashes, dots and brackets. */
    static QString comparable(const QString& number);

private:
    List m_blocked;
    List m_allowed;
};
