#pragma once
#include "lookup/CurlLibrary.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

/** What went wrong with a sync, one kind for each thing a person would do about it. */
enum class SyncFailure
{
    None,
    Network, // the server cannot be reached or stopped answering
    Login,   // the user name or password was refused
    Tls,     // the server's certificate is not trusted or not the pinned one
    Server,  // the server answered what no address book answers (a status, bad XML)
    List,    // the caller list cannot be written here
};

/** One answer of the server. */
struct DavReply
{
    long status = 0;
    QByteArray body;
    /** Where a redirection points (the Location header, resolved). */
    QUrl location;
    SyncFailure failure = SyncFailure::None;
    /** Why the request failed, for the log and the output; never holds the password. */
    QString error;
    bool ok() const { return failure == SyncFailure::None; }
};

/**
 * WebDAV requests to one address book server over libcurl, one connection kept for all of
 * them. Blocking: it runs on the sync's worker thread (or in ringtell-callers).
 *
 * HTTPS is checked against the system's certificates. With a pinned fingerprint (the
 * SHA-256 of the server certificate, hex with or without colons) a self-signed certificate
 * is taken instead: a first handshake that sends nothing fetches the server's certificate
 * and compares its fingerprint; the requests after it then pin that certificate's public
 * key (libcurl checks the pin during each handshake, before the password is sent), so no
 * other server can take its place between the check and the requests.
 */
class DavClient
{
public:
    struct Options
    {
        QString user;
        QString password;
        QString fingerprint;
        /** Set from another thread to give up at once. */
        const std::atomic<bool>* abort = nullptr;
    };

    /** The longest answer taken; a longer one fails as Server. */
    static constexpr qint64 MaxReplyBytes = 128 * 1024 * 1024;

    DavClient(const CurlLibrary& curl, const Options& options);
    ~DavClient();
    DavClient(const DavClient&) = delete;
    DavClient& operator=(const DavClient&) = delete;

    /**
     * One request; depth < 0 sends no Depth header, an empty body none. A status of 400 and
     * above is an answer too (ok()); failure is set when no answer came, or for 401 (Login).
     */
    DavReply request(const QByteArray& method, const QUrl& url, int depth,
                     const QByteArray& body = QByteArray());

    /** Bytes of answers received so far. */
    qint64 bytesReceived() const { return m_received; }

    /** The fingerprint text in the form compared: lower-case hex, no separators; empty if bad. */
    static QByteArray normalFingerprint(const QString& text);
    /** The DER SubjectPublicKeyInfo of a DER certificate; empty when it cannot be read. */
    static QByteArray publicKeyOf(const QByteArray& certificate);

private:
    struct Curl;
    bool checkPin(const QUrl& url, DavReply& reply);

    const CurlLibrary& m_curl;
    Options m_options;
    std::unique_ptr<Curl> m_handle;
    QByteArray m_pin; // "sha256//BASE64" once the certificate was checked
    qint64 m_received = 0;
};
