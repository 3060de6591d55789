/*
 * Copies a CardDAV server's contacts into the caller list in two steps. fetch reads the side file,
 * finds the address books, lists each one (by a sync-collection report with the stored token, or
 * by PROPFIND), downloads only the cards that are new, changed or still incomplete, and turns each
 * into callers, with staged pictures, without touching the list. apply then removes the callers of
 * gone cards and adds or updates the others in one profile batch, saving a pending side file
 * before the batch is committed and the final one after the pictures are moved into place. apply
 * does nothing unless the last fetch succeeded, and m_client is set only while fetch runs.
 */
#include "carddav/ContactSync.h"

#include "carddav/DavMultistatus.h"

#include "common/FileDescriptor.h"
#include "common/Rt_common.h"
#include "contacts/TPictureSink.h"
#include "contacts/VCardReader.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "store/CallerBook.h"
#include "store/EIniDBException.h"
#include "store/ProfileFile.h"
#include "store/TIniDatabase.h"
#include "store/TProfileBatch.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString msg(const char* key)
{
    return LanguageText(QLatin1String(key));
}

// Caller names are compared case-folded throughout, so "Anna" and "ANNA" count as one name for
// ownership and removal.
QString fold(const QString& name)
{
    return name.toCaseFolded();
}

/** The href as a key: the path of the URL it names, so "/a/b.vcf" and "http://h/a/b.vcf" match. */
QString hrefKey(const QUrl& base, const QString& href)
{
    return base.resolved(QUrl(href)).path(QUrl::FullyEncoded);
}

/** The address without a password for messages and the side file. */
QString shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

ContactSyncSettings ContactSyncSettings::fromSettings()
{
    ContactSyncSettings s;
    // Only the address and the fingerprint are trimmed; user and password are taken exactly as
    // stored.
    s.url = Settings::text(Setting::ContactsURL).trimmed();
    s.user = Settings::text(Setting::ContactsUser);
    s.password = Settings::text(Setting::ContactsPassword);
    s.fingerprint = Settings::text(Setting::ContactsCertificate).trimmed();
    s.rule = TNumberRule::FromSettings();
    return s;
}

QString ContactSyncSettings::passwordFile()
{
    // The single settings file wins; otherwise the scope picks the machine file or the user's
    // file.
    if (!SettingsFiles::singleFile().isEmpty())
        return SettingsFiles::singleFile();
    if (SettingsFiles::scope() == SettingsFiles::Scope::Machine)
        return SettingsFiles::machineFile();
    return SettingsFiles::userFile();
}

// Returns an empty string on success, otherwise a message naming the file and the cause.
QString ContactSyncSettings::storePassword(const QString& password)
{
    const QString file = passwordFile();
    if (file.isEmpty())
        return QStringLiteral("no settings file");
    QDir().mkpath(QFileInfo(file).path());
    // Owner-only from the start: the profile layer keeps a file's mode when it replaces it.
    const FileDescriptor fd(
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // fchmod also narrows a file that already existed with a wider mode, since the mode given to
    // open applies only when O_CREAT creates the file.
    if (!fd || ::fchmod(fd.get(), 0600) != 0)
        return file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!WritePrivateProfileString(QStringLiteral("Settings"),
                                   Settings::name(Setting::ContactsPassword), password, file))
        return file + QStringLiteral(": cannot be written");
    return {};
}

QStringList ContactSyncResult::lines() const
{
    QStringList out;
    // A failure gives just one line; otherwise the counts come first, the details indented
    // beneath, and the fetched count last.
    if (!ok()) {
        out.append(msg("msgSyncFailed") + error);
        return out;
    }
    if (!full.isEmpty())
        out.append(msg("msgImportFull") + full);
    out.append(msg("msgImportAdded") + QString::number(added));
    out.append(msg("msgImportUpdated") + QString::number(updated));
    out.append(msg("msgSyncRemoved") + QString::number(removed));
    out.append(msg("msgImportSkipped") + QString::number(skipped));
    for (const QString& d : details)
        out.append(QStringLiteral("  ") + d);
    out.append(msg("msgSyncFetched") + QString::number(fetched));
    return out;
}

QString ContactSyncResult::shortText() const
{
    if (!ok())
        return msg("msgSyncFailed") + error;
    // Fills the four placeholders of the msgSyncDone text in the order added, updated, removed,
    // skipped.
    return msg("msgSyncDone").arg(added).arg(updated).arg(removed).arg(skipped);
}

ContactSync::State ContactSync::State::load(const QString& file)
{
    State state;
    QFile f(file);
    // A missing side file gives an empty state: no tokens and no known cards.
    if (!f.open(QIODevice::ReadOnly))
        return state;
    // A side file that cannot be read is as none: the next sync reads everything again and
    // knows no caller as its own, so it changes none made before.
    const QJsonObject root = QJsonDocument::fromJson(f.read(64 * 1024 * 1024)).object();
    state.source = root.value(QLatin1String("source")).toString();
    const QJsonObject tokens = root.value(QLatin1String("tokens")).toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        state.tokens.insert(it.key(), it.value().toString());
    const QJsonObject cards = root.value(QLatin1String("cards")).toObject();
    for (auto it = cards.begin(); it != cards.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        Card card;
        card.book = o.value(QLatin1String("book")).toString();
        card.etag = o.value(QLatin1String("etag")).toString();
        card.uid = o.value(QLatin1String("uid")).toString();
        card.full = o.value(QLatin1String("full")).toBool();
        card.pictureLeft = o.value(QLatin1String("pictureLeft")).toBool();
        for (const QJsonValue& v : o.value(QLatin1String("callers")).toArray())
            card.callers.append(v.toString());
        state.cards.insert(it.key(), card);
    }
    return state;
}

bool ContactSync::State::save(const QString& file) const
{
    QJsonObject tokenObject;
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        tokenObject.insert(it.key(), it.value());
    QJsonObject cardObject;
    for (auto it = cards.begin(); it != cards.end(); ++it) {
        QJsonObject o{{QStringLiteral("book"), it->book},
                      {QStringLiteral("etag"), it->etag},
                      {QStringLiteral("uid"), it->uid},
                      {QStringLiteral("callers"), QJsonArray::fromStringList(it->callers)}};
        // The flags are written only when true; load reads a missing flag as false.
        if (it->full)
            o.insert(QStringLiteral("full"), true);
        if (it->pictureLeft)
            o.insert(QStringLiteral("pictureLeft"), true);
        cardObject.insert(it.key(), o);
    }
    const QJsonObject root{{QStringLiteral("source"), source},
                           {QStringLiteral("tokens"), tokenObject},
                           {QStringLiteral("cards"), cardObject}};
    // QSaveFile writes to a temporary file that commit renames over the old one, and the fsync
    // puts the data on disk before that rename; on any failure the old side file stays as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    if (!out.flush())
        return false;
    ::fsync(out.handle());
    return out.commit();
}

// The folder always ends in a slash, because every file name is appended to it directly.
ContactSync::ContactSync(const QString& folder, TPictureSink* pictures)
    : m_folder(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')),
      m_pictures(pictures)
{}

ContactSync::~ContactSync()
{
    // Staged pictures that apply never copied are lost here.
    QDir(m_folder + QStringLiteral("ContactsSync.pictures")).removeRecursively();
}

bool ContactSync::listHasRoom()
{
    CallerBook callers;
    callers.SetFileName(m_folder + CallerDBFileName());
    // Counts the names in the list file; fewer than IDB_MAX_RECORDS means another caller still
    // fits.
    return callers.Names().size() < IDB_MAX_RECORDS;
}

bool ContactSync::fail(SyncFailure failure, const QString& error)
{
    m_result.failure = failure;
    m_result.error = error;
    // Always false, so callers can end with "return fail(...)".
    return false;
}

bool ContactSync::failReply(const DavReply& reply, const QUrl& url, const char* what)
{
    // A request that got no answer keeps the client's own failure kind and text.
    if (!reply.ok())
        return fail(reply.failure, shown(url) + QStringLiteral(": ") + reply.error);
    return fail(reply.status == 403 ? SyncFailure::Login : SyncFailure::Server,
                QStringLiteral("%1: %2 answered %3")
                    .arg(shown(url), QLatin1String(what))
                    .arg(reply.status));
}

void ContactSync::detail(const QString& text)
{
    if (m_result.details.size() < MaxDetails)
        m_result.details.append(text);
}

// The callback is optional; without one, progress texts are dropped.
void ContactSync::progress(const QString& text)
{
    if (onProgress)
        onProgress(text);
}

DavReply ContactSync::propfind(const QUrl& url, int depth, const QByteArray& props, QUrl* finalUrl)
{
    const QByteArray body = xmlHead +
                            "<D:propfind xmlns:D=\"DAV:\" "
                            "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop>" +
                            props + "</D:prop></D:propfind>";
    QUrl at = url;
    // Follows at most five redirects (hops 0 to 4); on the sixth, or on a redirect without a valid
    // Location, the redirect reply itself is returned and the caller reports its status.
    for (int hop = 0;; ++hop) {
        DavReply reply = m_client->request("PROPFIND", at, depth, body);
        const bool redirect =
            reply.ok() && (reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                           reply.status == 307 || reply.status == 308);
        if (!redirect || hop >= 5 || !reply.location.isValid()) {
            // finalUrl is the address that gave the returned reply, so relative hrefs in it are
            // resolved against the right URL.
            if (finalUrl)
                *finalUrl = at;
            return reply;
        }
        const QUrl next = at.resolved(reply.location);
        // The password goes on to another server only over HTTPS.
        if (next.host() != at.host() && next.scheme() != QLatin1String("https")) {
            if (finalUrl)
                *finalUrl = at;
            return reply;
        }
        at = next;
    }
}

// Fills books with the address books found, sorted by URL text, and syncable with whether each one
// offers the sync-collection report. The path is: the given URL itself if it is a book, else its
// addressbook-home-set, else the one its principal names, else the URL as a plain collection.
bool ContactSync::discover(const QUrl& url, QList<QUrl>& books, QHash<QString, bool>& syncable)
{
    const QByteArray props = "<D:resourcetype/><D:current-user-principal/>"
                             "<C:addressbook-home-set/><D:supported-report-set/>";
    QUrl at;
    DavReply reply = propfind(url, 0, props, &at);
    if (!reply.ok())
        return failReply(reply, url, "PROPFIND");
    DavMultistatus ms;
    bool found = false;
    DavResource self;
    // Accepts only a 207 answer and takes the response whose href is the requested path, or the
    // only response there is.
    auto readSelf = [&](const DavReply& r, const QUrl& u) {
        if (r.status != 207)
            return false;
        ms = DavMultistatus::parse(r.body);
        for (const DavResource& res : std::as_const(ms.responses)) {
            if (hrefKey(u, res.href) == u.path(QUrl::FullyEncoded) || ms.responses.size() == 1) {
                self = res;
                return true;
            }
        }
        return false;
    };
    found = readSelf(reply, at);
    // Also tried when the first answer parsed but named no book, home or principal; if the
    // well-known address fails then, the first answer is still used.
    if (!found || (!self.addressBook && self.home.isEmpty() && self.principal.isEmpty())) {
        // A server's own address (RFC 6764): its well-known address leads to the context path.
        const QUrl known = url.resolved(QUrl(QStringLiteral("/.well-known/carddav")));
        DavReply second = propfind(known, 0, props, &at);
        if (second.ok() && readSelf(second, at)) {
            found = true;
            reply = second;
        } else if (!found) {
            if (!ms.error.isEmpty())
                return fail(SyncFailure::Server, shown(url) + QStringLiteral(": ") + ms.error);
            return failReply(reply, url, "PROPFIND");
        }
    }
    if (self.addressBook) {
        books.append(at);
        syncable.insert(at.toString(), self.syncReport);
        return true;
    }
    QUrl home;
    if (!self.home.isEmpty()) {
        home = at.resolved(QUrl(self.home));
    } else if (!self.principal.isEmpty()) {
        const QUrl principal = at.resolved(QUrl(self.principal));
        QUrl p;
        const DavReply r = propfind(principal, 0, "<C:addressbook-home-set/>", &p);
        if (!r.ok() || r.status != 207)
            return failReply(r, principal, "PROPFIND");
        const DavMultistatus pm = DavMultistatus::parse(r.body);
        if (!pm.error.isEmpty())
            return fail(SyncFailure::Server, shown(principal) + QStringLiteral(": ") + pm.error);
        // If several responses name a home, the last one wins.
        for (const DavResource& res : pm.responses)
            if (!res.home.isEmpty())
                home = p.resolved(QUrl(res.home));
    } else if (self.collection) {
        home = at;
    }
    if (!home.isValid() || home.isEmpty())
        return fail(SyncFailure::Server,
                    shown(url) + QStringLiteral(": ") + msg("msgSyncNoAddressBook"));
    QUrl h;
    const DavReply r = propfind(home, 1, "<D:resourcetype/><D:supported-report-set/>", &h);
    if (!r.ok() || r.status != 207)
        return failReply(r, home, "PROPFIND");
    const DavMultistatus hm = DavMultistatus::parse(r.body);
    if (!hm.error.isEmpty())
        return fail(SyncFailure::Server, shown(home) + QStringLiteral(": ") + hm.error);
    for (const DavResource& res : hm.responses) {
        if (!res.addressBook)
            continue;
        const QUrl book = h.resolved(QUrl(res.href));
        books.append(book);
        syncable.insert(book.toString(), res.syncReport);
    }
    if (books.isEmpty())
        return fail(SyncFailure::Server,
                    shown(url) + QStringLiteral(": ") + msg("msgSyncNoAddressBook"));
    // Sorted so every run walks the books in the same order.
    std::sort(books.begin(), books.end(),
              [](const QUrl& a, const QUrl& b) { return a.toString() < b.toString(); });
    return true;
}

// Fills listing.present with href key to etag and listing.gone with keys the server reports as
// deleted. complete is true only when present holds the whole book: after a token-less report or a
// PROPFIND. A report with a token lists only the changes, so absence from it proves nothing.
bool ContactSync::list(const QUrl& book, bool syncable, Listing& listing)
{
    const QString bookKey = book.toString();
    QString token = m_state.tokens.value(bookKey);
    if (syncable) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QByteArray body =
                xmlHead + "<D:sync-collection xmlns:D=\"DAV:\">" +
                (token.isEmpty() ? QByteArray("<D:sync-token/>")
                                 : "<D:sync-token>" + escaped(token) + "</D:sync-token>") +
                "<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
                "</D:sync-collection>";
            const DavReply reply = m_client->request("REPORT", book, 0, body);
            if (!reply.ok())
                return failReply(reply, book, "REPORT");
            // Example: with a stored token, a 403 or 410 answer clears the token and the second
            // pass asks for everything; a 401 answer fails at once.
            if (reply.status != 207 && !token.isEmpty() && reply.status >= 400 &&
                reply.status < 500 && reply.status != 401) {
                token.clear(); // the server forgot the token: everything again
                continue;
            }
            if (reply.status != 207)
                return failReply(reply, book, "REPORT");
            const DavMultistatus ms = DavMultistatus::parse(reply.body);
            if (!ms.error.isEmpty())
                return fail(SyncFailure::Server, shown(book) + QStringLiteral(": ") + ms.error);
            for (const DavResource& res : ms.responses) {
                const QString key = hrefKey(book, res.href);
                if (res.status == 404)
                    listing.gone.append(key);
                else if (key != book.path(QUrl::FullyEncoded) && !res.etag.isEmpty())
                    listing.present.insert(key, res.etag);
            }
            listing.complete = token.isEmpty();
            listing.token = ms.syncToken;
            return true;
        }
    }
    QUrl at;
    const DavReply reply = propfind(book, 1, "<D:resourcetype/><D:getetag/>", &at);
    if (!reply.ok() || reply.status != 207)
        return failReply(reply, book, "PROPFIND");
    const DavMultistatus ms = DavMultistatus::parse(reply.body);
    if (!ms.error.isEmpty())
        return fail(SyncFailure::Server, shown(book) + QStringLiteral(": ") + ms.error);
    for (const DavResource& res : ms.responses) {
        const QString key = hrefKey(book, res.href);
        // The book itself, subcollections and entries without an etag are not cards to fetch.
        if (res.collection || key == book.path(QUrl::FullyEncoded) || res.etag.isEmpty())
            continue;
        listing.present.insert(key, res.etag);
    }
    listing.complete = true;
    return true;
}

// Only the first vCard in the data is read. A card that cannot be read still goes into m_changed,
// rejected and keyed by its href, so apply drops the callers it had, records its etag, and does
// not fetch it again until it changes.
void ContactSync::readCard(const QString& href, const QString& book, const QString& etag,
                           const QByteArray& data)
{
    Changed changed;
    changed.href = href;
    changed.book = book;
    changed.etag = etag;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    VCardReader reader(buffer);
    TContact contact;
    if (!reader.next(contact)) {
        const QString why = !reader.problems().isEmpty() ? reader.problems().first()
                            : !reader.error().isEmpty()  ? reader.error()
                                                         : msg("msgImportNotContacts");
        changed.rejected = why;
        changed.uid = href;
    } else {
        changed.uid = contact.uid.isEmpty() ? href : contact.uid;
        changed.made = TContactImporter::CallersOf(contact, m_rule);
        changed.hasPhoto = !contact.photo.isEmpty();
        if (changed.hasPhoto && m_pictures && !changed.made.callers.isEmpty()) {
            // Made into the program's picture form here, off the list's thread; apply()
            // only moves the file into place.
            const QString staging = m_folder + QStringLiteral("ContactsSync.pictures/");
            QDir().mkpath(staging);
            // m_staged is never reset by fetch, so staged names stay unique across fetches of one
            // object: the third picture staged becomes ContactsSync.pictures/3.bmp.
            const QString file = staging + QString::number(++m_staged) + QStringLiteral(".bmp");
            QString error;
            if (m_pictures->SavePicture(contact.photo, file, error))
                changed.picture = file;
            else
                detail(changed.made.callers.first().name + QStringLiteral(": ") +
                       msg("msgImportPhotoLeftOut") + error);
        } else if (changed.hasPhoto && !m_pictures && !changed.made.callers.isEmpty()) {
            // This program makes no pictures (the daemon): the old ones stay, and a program
            // that makes them fetches the card again.
            changed.hasPhoto = false;
            changed.pictureLeft = true;
        }
        if (!contact.photoProblem.isEmpty() && !changed.made.callers.isEmpty())
            detail(changed.made.callers.first().name + QStringLiteral(": ") +
                   msg("msgImportPhotoLeftOut") + contact.photoProblem);
    }
    m_changed.append(std::move(changed));
}

// Downloads the cards in multiget batches of MultigetSize and reports progress after each batch;
// if MultigetSize were 100, 250 hrefs would take three requests, reporting 100, 200 and 250 of
// 250. Cards the server answers with 404 are added to gone.
bool ContactSync::fetchCards(const QUrl& book, const QStringList& hrefs, QStringList& gone)
{
    const QString bookKey = book.toString();
    for (qsizetype from = 0; from < hrefs.size(); from += MultigetSize) {
        const QStringList part = hrefs.mid(from, MultigetSize);
        QByteArray body = xmlHead + "<C:addressbook-multiget xmlns:D=\"DAV:\" "
                                    "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                                    "<D:prop><D:getetag/><C:address-data/></D:prop>";
        for (const QString& href : part)
            body += "<D:href>" + escaped(href) + "</D:href>";
        body += "</C:addressbook-multiget>";
        const DavReply reply = m_client->request("REPORT", book, 1, body);
        if (!reply.ok() || reply.status != 207)
            return failReply(reply, book, "REPORT addressbook-multiget");
        const DavMultistatus ms = DavMultistatus::parse(reply.body);
        if (!ms.error.isEmpty())
            return fail(SyncFailure::Server, shown(book) + QStringLiteral(": ") + ms.error);
        for (const DavResource& res : ms.responses) {
            const QString key = hrefKey(book, res.href);
            if (res.status == 404) {
                gone.append(key);
                continue;
            }
            if (res.addressData.isEmpty() || !part.contains(key))
                continue; // not asked for, or not sent: the next sync asks again
            ++m_result.fetched;
            readCard(key, bookKey, res.etag, res.addressData);
        }
        progress(
            msg("msgSyncProgress").arg(qMin(from + MultigetSize, hrefs.size())).arg(hrefs.size()));
    }
    return true;
}

bool ContactSync::fetch(const ContactSyncSettings& settings, const std::atomic<bool>* abort,
                        bool listHasRoom)
{
    // Every run starts from empty results, so a fetch that fails leaves m_fetched false and the
    // following apply does nothing.
    m_result = ContactSyncResult();
    m_changed.clear();
    m_gone.clear();
    m_newTokens.clear();
    m_books.clear();
    m_fetched = false;
    m_rule = settings.rule;
    m_state = State::load(m_folder + StateFileName());

    QUrl url(settings.url, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty())
        return fail(SyncFailure::Server, msg("msgSyncBadURL") + shown(url));
    // An empty path becomes "/", so resolving and the path comparisons in discover and list have a
    // path to work with.
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    QString unavailable;
    const CurlLibrary* curl = CurlLibrary::get(unavailable);
    if (!curl)
        return fail(SyncFailure::Network, unavailable);
    DavClient::Options options;
    // A user name and password in the address count when the settings give none.
    options.user = settings.user.isEmpty() ? url.userName() : settings.user;
    options.password = settings.password.isEmpty() ? url.password() : settings.password;
    options.fingerprint = settings.fingerprint;
    options.abort = abort;
    DavClient client(*curl, options);
    m_client = &client;
    // On every return, success or failure, the byte count is recorded and m_client is cleared
    // before the client object goes away.
    const auto done = qScopeGuard([&] {
        m_result.bytes = client.bytesReceived();
        m_client = nullptr;
    });

    progress(msg("msgSyncConnecting") + shown(url));
    QList<QUrl> books;
    QHash<QString, bool> syncable;
    if (!discover(url, books, syncable))
        return false;
    m_result.books = int(books.size());
    // Another address, or another book there: the tokens of the old ones mean nothing.
    if (m_state.source != shown(url))
        m_state.tokens.clear();
    for (const QUrl& book : std::as_const(books)) {
        const QString bookKey = book.toString();
        m_books.insert(bookKey);
        Listing listing;
        if (!list(book, syncable.value(bookKey), listing))
            return false;
        QStringList wanted;
        // A card is wanted when it is unknown, its etag differs, or it was known under another
        // book.
        for (auto it = listing.present.cbegin(); it != listing.present.cend(); ++it) {
            const auto known = m_state.cards.constFind(it.key());
            if (known == m_state.cards.cend() || known->etag != it.value() ||
                known->book != bookKey)
                wanted.append(it.key());
        }
        // Known cards of this book that a complete listing leaves out are gone.
        for (auto it = m_state.cards.cbegin(); it != m_state.cards.cend(); ++it) {
            if (it->book != bookKey)
                continue;
            if (listing.complete && !listing.present.contains(it.key())) {
                listing.gone.append(it.key());
                continue;
            }
            // Unchanged, so a sync-collection report leaves them out, but not all there
            // yet: what did not fit into the list, or a photo a program left out that
            // makes no pictures.
            if (((it->full && listHasRoom) || (it->pictureLeft && m_pictures)) &&
                !listing.gone.contains(it.key()) && !wanted.contains(it.key()))
                wanted.append(it.key());
        }
        // Asked for in a fixed order.
        std::sort(wanted.begin(), wanted.end());
        if (!wanted.isEmpty())
            progress(msg("msgSyncFetching").arg(wanted.size()));
        if (!fetchCards(book, wanted, listing.gone))
            return false;
        m_gone += listing.gone;
        // Tokens are kept aside and reach the side file only through apply, so a token from a
        // fetch that is never applied is never saved.
        m_newTokens.insert(bookKey, listing.token);
    }
    // Books that are no longer there take their callers with them.
    for (auto it = m_state.cards.cbegin(); it != m_state.cards.cend(); ++it)
        if (!m_books.contains(it->book))
            m_gone.append(it.key());
    // Set here so that apply's copies of m_state carry it into both side files.
    m_state.source = shown(url);
    m_fetched = true;
    return true;
}

void ContactSync::apply()
{
    // Runs once per successful fetch; m_fetched is cleared at once, so a second apply needs a new
    // fetch.
    if (!m_fetched)
        return;
    m_fetched = false;
    const QString stateFile = m_folder + StateFileName();
    CallerBook callers;
    callers.SetFileName(m_folder + CallerDBFileName());
    TProfileBatch batch(callers.FileName());
    if (!batch.isValid()) {
        fail(SyncFailure::List,
             callers.FileName() + QStringLiteral(": ") + IniDBErrorMessage(-7004));
        return;
    }

    State next = m_state;
    // The side file of a sync killed before its end: every caller old and new is named,
    // and every card touched is asked for again.
    State pending = m_state;
    for (auto it = m_newTokens.cbegin(); it != m_newTokens.cend(); ++it)
        next.tokens.insert(it.key(), it.value());
    // Tokens of books the last fetch did not find are dropped.
    for (auto it = next.tokens.begin(); it != next.tokens.end();)
        it = m_books.contains(it.key()) ? std::next(it) : next.tokens.erase(it);
    // With no tokens, the fetch after an interrupted apply lists every book completely, so cards
    // deleted in the meantime are still seen as gone.
    pending.tokens.clear();

    QList<std::pair<QString, QString>> renames; // staged picture copy -> picture file
    // The record goes in the batch, its picture only once the batch is written.
    const auto remove = [&](const QString& name) {
        // A name that is no longer in the list is not counted; an empty first element in renames
        // marks a picture file to delete.
        if (!callers.Contains(name))
            return false;
        const QString picture = callers.CallerPictureFile(name);
        callers.Records().DelRecord(CallerBook::KeyOf(name));
        if (!picture.isEmpty())
            renames.append({QString(), picture});
        ++m_result.removed;
        return true;
    };
    try {
        // Removals first, so that a name moving from one contact to another is free.
        for (const QString& href : std::as_const(m_gone)) {
            const auto card = next.cards.constFind(href);
            if (card == next.cards.cend())
                continue;
            for (const QString& name : card->callers)
                remove(name);
            // The removed card stays in the pending file with its old callers and no etag, so an
            // interrupted run finds it again and removes those names.
            pending.cards[href].etag.clear();
            next.cards.remove(href);
        }
        for (const Changed& c : std::as_const(m_changed)) {
            // Names the card held before but no longer makes are removed: a card that held "Anna"
            // and "Anna work" and now makes only "anna" loses "Anna work" and keeps "Anna".
            const QStringList old = next.cards.value(c.href).callers;
            QSet<QString> wanted;
            for (const auto& caller : c.made.callers)
                wanted.insert(fold(caller.name));
            for (const QString& name : old) {
                if (!wanted.contains(fold(name)))
                    remove(name);
            }
        }
        // The names the unchanged contacts hold, to tell another contact's caller from one
        // made by hand; the changed ones claim theirs as they are written.
        QSet<QString> changedHrefs;
        for (const Changed& c : std::as_const(m_changed))
            changedHrefs.insert(c.href);
        QHash<QString, QString> owner; // folded name -> href
        for (auto it = next.cards.cbegin(); it != next.cards.cend(); ++it)
            if (!changedHrefs.contains(it.key()))
                for (const QString& name : it->callers)
                    owner.insert(fold(name), it.key());

        // Once the list is full, every later caller of this card and of later cards is skipped,
        // and its card marked full, so a later fetch with room asks for it again.
        bool full = false;
        for (const Changed& c : std::as_const(m_changed)) {
            Card card;
            card.book = c.book;
            card.etag = c.etag;
            card.uid = c.uid;
            card.pictureLeft = c.pictureLeft;
            const QStringList old = next.cards.value(c.href).callers;
            if (!c.rejected.isEmpty()) {
                ++m_result.skipped;
                detail(c.href + QStringLiteral(": ") + c.rejected);
            }
            for (const TContactImporter::Skipped& k : c.made.skipped) {
                ++m_result.skipped;
                detail((k.name.isEmpty() ? QStringLiteral("?") : k.name) +
                       (k.number.isEmpty() ? QString() : QLatin1Char(' ') + k.number) +
                       QStringLiteral(": ") + TContactImporter::ReasonText(k.reason));
            }
            for (const auto& caller : c.made.callers) {
                const QString folded = fold(caller.name);
                if (full) {
                    card.full = true;
                    ++m_result.skipped;
                    continue;
                }
                // The owner is an unchanged card or a card written earlier in this loop; owner is
                // filled as callers are written, so two callers of one card with the same folded
                // name keep only the first.
                if (owner.contains(folded)) {
                    ++m_result.skipped;
                    detail(caller.name + QLatin1Char(' ') + caller.number + QStringLiteral(": ") +
                           msg("msgSyncNameTwice"));
                    continue;
                }
                // A stored name this card did not hold before is an entry the user made, and it is
                // left untouched.
                const bool ours = std::any_of(old.cbegin(), old.cend(),
                                              [&](const QString& n) { return fold(n) == folded; });
                const std::optional<TCallerRecord> stored = callers.Find(caller.name);
                if (stored && !ours) {
                    ++m_result.skipped;
                    detail(caller.name + QLatin1Char(' ') + caller.number + QStringLiteral(": ") +
                           msg("msgSyncKeptByHand"));
                    continue;
                }
                // Marks an existing record whose number or picture changes; new records count only
                // as added.
                bool changed = false;
                try {
                    if (!stored) {
                        callers.Add(caller.name, caller.number);
                        ++m_result.added;
                    } else if (stored->CallerID != caller.number) {
                        callers.Update(caller.name, caller.number);
                        changed = true;
                    }
                } catch (const EDatabaseFull&) {
                    full = true;
                    card.full = true;
                    m_result.full = caller.name;
                    ++m_result.skipped;
                    continue;
                } catch (const EBadText&) {
                    ++m_result.skipped;
                    detail(caller.name + QStringLiteral(": ") + msg("msgImportBadName"));
                    continue;
                }
                // Keeps the spelling that the list already has for an existing record.
                card.callers.append(stored ? stored->CallerName : caller.name);
                owner.insert(folded, c.href);
                const QString target = callers.PictureFile(caller.name);
                if (!c.picture.isEmpty() && !target.isEmpty()) {
                    // Copied rather than moved, because one staged picture serves every caller of
                    // the card; the copy replaces the picture only after the batch is committed.
                    const QString copy = target + QStringLiteral(".sync");
                    QFile::remove(copy);
                    if (QFile::copy(c.picture, copy)) {
                        renames.append({copy, target});
                        changed = true;
                    }
                } else if (!c.hasPhoto && stored && !target.isEmpty() && QFile::exists(target)) {
                    renames.append({QString(), target}); // the contact's picture is gone
                    changed = true;
                }
                if (changed && stored)
                    ++m_result.updated;
            }
            // The pending entry holds the union of old and new names with no etag, so after an
            // interruption the card is fetched again and all those names still count as its own.
            Card& before = pending.cards[c.href];
            before.book = c.book;
            before.etag.clear();
            for (const QString& name : std::as_const(card.callers))
                if (!before.callers.contains(name, Qt::CaseInsensitive))
                    before.callers.append(name);
            next.cards.insert(c.href, card);
        }
    } catch (const EIniDBException& e) {
        fail(SyncFailure::List, callers.FileName() + QStringLiteral(": ") + e.message());
    }

    // Order: the copied pictures reach the disk, then the pending side file, then the batch; if
    // the pending file cannot be saved, the batch is not committed and the list stays as it was.
    if (m_result.ok()) {
        // The pictures reach the disk before the records that name them.
        if (!renames.isEmpty()) {
            // syncfs flushes the whole file system that holds the folder.
            const FileDescriptor folder(::open(QFile::encodeName(m_folder).constData(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder)
                ::syncfs(folder.get());
        }
        if (!pending.save(stateFile))
            fail(SyncFailure::List, stateFile + QStringLiteral(": ") + msg("msgSyncNoSideFile"));
        else if (!batch.commit())
            fail(SyncFailure::List,
                 callers.FileName() + QStringLiteral(": ") + IniDBErrorMessage(-7004));
    }
    // Nothing was written: the copies are removed and the counts zeroed, while skipped and the
    // details stay; m_state is not changed.
    if (!m_result.ok()) {
        for (const auto& [copy, target] : std::as_const(renames))
            if (!copy.isEmpty())
                QFile::remove(copy);
        m_result.added = m_result.updated = m_result.removed = 0;
        return;
    }
    // Deletions and renames happen only after the list is committed; rename replaces each picture
    // in one step.
    for (const auto& [copy, target] : std::as_const(renames)) {
        if (copy.isEmpty())
            QFile::remove(target);
        else
            ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(target).constData());
    }
    // Only logged: the list already holds the changes, and the pending side file left on disk
    // makes the next sync fetch these cards again.
    if (!next.save(stateFile))
        WriteLog(LogPriority::Warning, stateFile + QStringLiteral(": ") + msg("msgSyncNoSideFile"));
    m_state = next;
}
