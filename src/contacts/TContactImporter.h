#pragma once
#include "contacts/ContactReader.h"
#include "contacts/ImportNumber.h"
#include "store/CallerBook.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class TPictureSink;
class TProfileBatch;

/**
 * Brings the contacts of vCard, Fritz!Box phonebook and CSV files into the caller list.
 *
 * A contact with several numbers gives one caller per number, named "NAME" for the first
 * (the preferred one when the file says which), then "NAME (mobile)", "NAME (work)", ...
 * from the kinds of the numbers; the name is cut so that the kind stays within the
 * caller book's name length. Nothing is stored twice: a caller of that name with the same number is
 * skipped, one with another number is updated only when asked (else reported). When the
 * list is full (999 callers) the import stops and names the first caller that did not fit;
 * everything before it is stored.
 *
 * The records are written through the record store in batches (up to BatchSize records or
 * BatchMilliseconds, whichever comes first), each one atomic replacement of the file: a
 * process killed during an import leaves the list as it was after the last batch. Pictures
 * are written whole (a temporary file renamed) and synced once per batch, before the records
 * of that batch reach the file.
 */
class TContactImporter
{
public:
    enum class Reason
    {
        AlreadyStored,
        OtherNumber,
        NameTwice,
        NoName,
        BadName,
        NoNumber,
        BadNumber,
        NumberTooLong,
    };
    static constexpr int ReasonCount = int(Reason::NumberTooLong) + 1;

    struct Skipped
    {
        QString name;
        QString number;
        Reason reason;
    };

    struct Summary
    {
        int added = 0;
        int updated = 0;
        int skippedCount[ReasonCount] = {};
        /** The skipped callers in file order (the first MaxDetails of them). */
        QList<Skipped> skipped;
        /** Callers that could not be written, each with the error. */
        QStringList failed;
        /** Files that could not be read, or whose reading stopped early, with the reason. */
        QStringList fileErrors;
        /** Parts of files left out and pictures not saved, with the reason (MaxDetails). */
        QStringList notes;
        int moreNotes = 0;
        /** The first caller that did not fit into the full list; empty when all fitted. */
        QString full;
        bool cancelled = false;

        int skippedTotal() const;
        /** Whether the files were read and stored through without any loss. */
        bool complete() const;
    };

    /** The callers one contact gives, and what of it cannot be a caller. */
    struct ContactCallers
    {
        struct Caller
        {
            QString name;
            QString number;
        };
        /** In the order they are stored: the first (preferred) number first. */
        QList<Caller> callers;
        /** Numbers and names refused, or the whole contact (no name, no number). */
        QList<Skipped> skipped;
    };
    /**
     * The import's rule of names and numbers for one contact: "NAME" for the first number,
     * "NAME (kind)" for the others, each number in the line's form and once.
     */
    static ContactCallers CallersOf(const TContact& contact, const TNumberRule& rule);

    static constexpr int BatchSize = 100;
    static constexpr int BatchMilliseconds = 1000;
    static constexpr int MaxDetails = 1000;
    /** The largest UTF-16 file read (it is converted as a whole). */
    static constexpr qint64 MaxUtf16FileSize = 32 * 1024 * 1024;

    /** Imports into Callers.DB in folder; pictures go there too, through pictures (if any). */
    TContactImporter(const QString& folder, TPictureSink* pictures);
    ~TContactImporter();

    void SetUpdate(bool update) { m_update = update; }
    /** Forces the format of every file; Unknown (the default) tells it from the content. */
    void SetFormat(ContactFormat format) { m_format = format; }
    void SetNumberRule(const TNumberRule& rule) { m_rule = rule; }
    /** Called after each contact with the bytes read of all the files so far and in all. */
    std::function<void(qint64 done, qint64 total)> onProgress;
    /** Asked after each contact; true stops the import (what is imported is kept). */
    std::function<bool()> isCancelled;

    /** Imports the files in order; stops at a full list or when cancelled. */
    void Import(const QStringList& files);
    const Summary& summary() const { return m_summary; }

    /** The summary as lines of text in the current language. */
    static QStringList SummaryLines(const Summary& summary);
    /** The text of a reason in the current language. */
    static QString ReasonText(Reason reason);

private:
    bool importFile(const QString& path, qint64 doneBefore, qint64 total);
    /** False when the import has to stop. */
    bool importContact(const TContact& contact, const QString& file);
    bool storeRecord(const QString& name, const QString& number, const TContact& contact,
                     QString& pictureOfContact);
    void skip(const QString& name, const QString& number, Reason reason);
    void note(const QString& text);
    void ensureBatch();
    void wrote(const QString& name, bool added);
    void commit();

    QString m_folder;
    TPictureSink* m_pictures;
    bool m_update = false;
    ContactFormat m_format = ContactFormat::Unknown;
    TNumberRule m_rule;
    CallerBook m_callers;
    Summary m_summary;
    QSet<QString> m_written; // folded names written by this import
    std::unique_ptr<TProfileBatch> m_batch;
    QElapsedTimer m_batchTimer;
    QList<std::pair<QString, bool>> m_uncommitted; // name, added (else updated)
    bool m_picturesUnsynced = false;
};
