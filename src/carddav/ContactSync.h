#pragma once
#include "carddav/DavClient.h"
#include "contacts/ImportNumber.h"
#include "contacts/TContactImporter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>

class TPictureSink;

/** Where the contacts come from: the settings Contacts*. */
struct ContactSyncSettings
{
    QString url;
    QString user;
    QString password;
    QString fingerprint;
    TNumberRule rule;

    static ContactSyncSettings fromSettings();
    bool isSet() const { return !url.trimmed().isEmpty(); }

    /** The file the password is kept in: the person's own (or the one file, or the daemon's). */
    static QString passwordFile();
    /**
     * Stores the password in passwordFile() alone, never in the machine's file, which every
     * user may read; the file is made readable by its owner only (0600) before the password
     * goes in. The reason when it could not be stored; empty on success.
     */
    static QString storePassword(const QString& password);
};

/** What one sync did. */
struct ContactSyncResult
{
    SyncFailure failure = SyncFailure::None;
    /** Why the sync failed (for the log and the output); never holds the password. */
    QString error;
    int added = 0;
    int updated = 0;
    int removed = 0;
    int skipped = 0;
    /** vCards the server sent, and the bytes of all its answers. */
    int fetched = 0;
    qint64 bytes = 0;
    int books = 0;
    /** The skipped callers and contacts, each with the reason (at most MaxDetails). */
    QStringList details;
    /** The first caller that did not fit into the full list; empty when all fitted. */
    QString full;

    bool ok() const { return failure == SyncFailure::None; }
    /** The result as lines of text in the current language. */
    QStringList lines() const;
    /** One line for a balloon: "Contacts synced: 3 added, ..." or the failure. */
    QString shortText() const;
};

/**
 * One-way sync of CardDAV address books (RFC 6352) into the caller list.
 *
 * fetch() finds the books (the address given, else its well-known address and
 * current-user-principal, addressbook-home-set and the books there), asks what changed
 * (REPORT sync-collection, RFC 6578, where the book offers it, else PROPFIND of every
 * ETag) and fetches only the vCards that changed (addressbook-multiget). It touches no
 * caller and runs on any thread. apply() then writes everything in one batch of the caller
 * list, on the thread that uses the list: each contact becomes callers by the contacts
 * import's rules; a changed contact updates its callers, a deleted one removes them.
 *
 * Which callers came from which contact (by the card's UID, and the ETag it had) is kept in
 * ContactsSync.json beside the list, so callers made by hand are never changed or removed.
 * A sync that fails anywhere before the batch is written changes nothing. A process killed
 * during apply() leaves the list as before: the side file is first written to name every
 * caller old and new and to ask the next sync for everything again, then the batch is
 * written, then the side file as it is meant to be.
 */
class ContactSync
{
public:
    static constexpr int MultigetSize = 50;
    static constexpr int MaxDetails = 1000;

    /** Syncs into Callers.DB in folder; pictures go there too, through pictures (if any). */
    ContactSync(const QString& folder, TPictureSink* pictures);
    ~ContactSync();

    /** The side file's name in the data folder. */
    static QString StateFileName() { return QStringLiteral("ContactsSync.json"); }

    /** Told what the sync does, from the thread that runs fetch(). */
    std::function<void(const QString& text)> onProgress;

    /** Whether the caller list has room for one more caller (on the list's thread). */
    bool listHasRoom();
    /** The network part; false when it failed (result() says why). */
    bool fetch(const ContactSyncSettings& settings, const std::atomic<bool>* abort,
               bool listHasRoom);
    /** Writes what fetch() brought into the list; on the list's thread, after fetch(). */
    void apply();
    const ContactSyncResult& result() const { return m_result; }

    struct Card
    {
        QString book;
        QString etag;
        QString uid;
        QStringList callers;
        /** Some of its callers did not fit into the full list. */
        bool full = false;
        /** Its photo was left out by a program that makes no pictures. */
        bool pictureLeft = false;
    };
    struct State
    {
        QString source;
        QHash<QString, QString> tokens; // book -> sync-token
        QHash<QString, Card> cards;     // href -> card
        static State load(const QString& file);
        bool save(const QString& file) const;
    };

private:
    struct Changed
    {
        QString href;
        QString book;
        QString etag;
        QString uid;
        TContactImporter::ContactCallers made;
        QString picture; // the staged picture file; empty when none
        bool hasPhoto = false;
        bool pictureLeft = false;
        QString rejected; // why the card gives no contact at all
    };
    struct Listing
    {
        QHash<QString, QString> present; // href -> etag
        QStringList gone;
        bool complete = false;
        QString token;
    };

    bool fail(SyncFailure failure, const QString& error);
    bool failReply(const DavReply& reply, const QUrl& url, const char* what);
    DavReply propfind(const QUrl& url, int depth, const QByteArray& props, QUrl* finalUrl);
    bool discover(const QUrl& url, QList<QUrl>& books, QHash<QString, bool>& syncable);
    bool list(const QUrl& book, bool syncable, Listing& listing);
    bool fetchCards(const QUrl& book, const QStringList& hrefs, QStringList& gone);
    void readCard(const QString& href, const QString& book, const QString& etag,
                  const QByteArray& data);
    void detail(const QString& text);
    void progress(const QString& text);

    QString m_folder;
    TPictureSink* m_pictures;
    DavClient* m_client = nullptr;
    TNumberRule m_rule;
    ContactSyncResult m_result;
    State m_state;
    bool m_fetched = false;
    QList<Changed> m_changed;
    QStringList m_gone;
    QHash<QString, QString> m_newTokens;
    QSet<QString> m_books;
    int m_staged = 0;
};
