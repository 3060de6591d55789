/*
 * Sends WebDAV requests through one reused libcurl easy handle and turns each outcome into a
 * DavReply. Before the first HTTPS request with a fingerprint set, request() runs checkPin(). It
 * does a handshake only, on a separate probe handle, and hashes the server's own certificate. On a
 * match it stores the SHA-256 of that certificate's public key in m_pin, which each later request
 * hands to libcurl as a pinned key. The Curl struct owns the handle, collects the body through its
 * write callback (counting bytes into the client and capping them at MaxReplyBytes) and reads the
 * abort flag in its progress callback.
 */
#include "carddav/DavClient.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

// Owns the curl header list of one request and frees it when the scope ends; request() clears
// CURLOPT_HTTPHEADER after the transfer so the handle keeps no pointer to the freed list.
struct Headers
{
    const CurlLibrary& curl;
    curl_slist* list = nullptr;
    ~Headers()
    {
        if (list)
            curl.slistFreeAll(list);
    }
    void add(const QByteArray& line) { list = curl.slistAppend(list, line.constData()); }
};

// CURLE_WRITE_ERROR counts as Server because Curl::write returns 0 to end an over-large answer;
// any code not listed, an abort through the progress callback among them, counts as Network.
SyncFailure failureOf(CURLcode rc)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
        return SyncFailure::Tls;
    case CURLE_WRITE_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
        return SyncFailure::Server;
    default:
        return SyncFailure::Network;
    }
}

/** One DER element at data[at]: its whole length (header and content) and where its content starts.
 */
bool derElement(const QByteArray& data, qsizetype at, qsizetype& contentAt, qsizetype& total)
{
    // The tag is taken as one byte at data[at], so the length starts at at+1. Example: 30 82 01 0a
    // has two length bytes, length 0x010a = 266, contentAt = at+4, total = 270; 30 05 gives
    // contentAt = at+2, total = 7.
    if (at + 2 > data.size())
        return false;
    qsizetype p = at + 1;
    const auto first = quint8(data.at(p++));
    qsizetype length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const int bytes = first & 0x7f;
        // bytes == 0 is the indefinite-length form and is refused; so is a length of more than
        // four bytes.
        if (bytes == 0 || bytes > 4 || p + bytes > data.size())
            return false;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(data.at(p++));
    }
    // The content must fit in data, so after a true result a caller may read data.at(at).
    if (p + length > data.size())
        return false;
    contentAt = p;
    total = p - at + length;
    return true;
}

} // namespace

// Holds one libcurl easy handle and the buffers its callbacks fill; handle is null when easyInit
// fails, and the constructor, request() and checkPin() check it before configuring or performing.
struct DavClient::Curl
{
    Curl(const CurlLibrary& library, DavClient* owner)
        : curl(library), handle(library.easyInit()), client(owner)
    {}
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    const CurlLibrary& curl;
    CURL* handle;
    DavClient* client = nullptr;
    QByteArray body;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Curl()
    {
        if (handle)
            curl.easyCleanup(handle);
    }

    // libcurl write callback: appends a chunk and adds it to the client's byte count. Returning
    // fewer bytes than given ends the transfer with CURLE_WRITE_ERROR, which request() reports as
    // Server through tooLarge.
    static size_t write(char* ptr, size_t size, size_t count, void* self)
    {
        auto* c = static_cast<Curl*>(self);
        const size_t bytes = size * count;
        if (qint64(c->body.size()) + qint64(bytes) > MaxReplyBytes) {
            c->tooLarge = true;
            return 0; // ends the transfer with a write error
        }
        c->body.append(ptr, qsizetype(bytes));
        c->client->m_received += qint64(bytes);
        return bytes;
    }

    // A non-zero return aborts the transfer; libcurl calls this during the transfer because
    // NOPROGRESS is 0, so the abort flag set on another thread stops even a stalled request.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const std::atomic<bool>* abort = static_cast<Curl*>(self)->client->m_options.abort;
        return abort && abort->load() ? 1 : 0;
    }

    /** What every request shares. */
    void configure()
    {
        CURL* h = handle;
        // NOSIGNAL keeps libcurl from using signals for timeouts, as it runs off the main thread;
        // only http and https are allowed, and local addresses bypass any proxy.
        curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
        curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easySetopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        // A server that stops sending for a minute is gone; a large book may take longer.
        curl.easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easySetopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
        // An empty string accepts every encoding this libcurl can decode, and the answer is
        // decoded before write() sees it, so MaxReplyBytes counts decoded bytes.
        curl.easySetopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl.easySetopt(h, CURLOPT_WRITEFUNCTION, &Curl::write);
        curl.easySetopt(h, CURLOPT_WRITEDATA, this);
        curl.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
        curl.easySetopt(h, CURLOPT_XFERINFOFUNCTION, &Curl::progress);
        curl.easySetopt(h, CURLOPT_XFERINFODATA, this);
        curl.easySetopt(h, CURLOPT_ERRORBUFFER, error);
        curl.easySetopt(h, CURLOPT_USERAGENT, "Ringtell");
    }
};

// The handle is configured once and reused by every request(), so the connection can stay open
// between them; per-request options are set again each time.
DavClient::DavClient(const CurlLibrary& curl, const Options& options)
    : m_curl(curl), m_options(options), m_handle(std::make_unique<Curl>(curl, this))
{
    if (m_handle->handle)
        m_handle->configure();
}

DavClient::~DavClient() = default;

QByteArray DavClient::normalFingerprint(const QString& text)
{
    // Example: "SHA256: AB:CD:..." is lowered, loses the "sha256:" prefix and then every colon and
    // space, and passes only if exactly 64 hex digits remain.
    QString hex = text.trimmed().toLower();
    if (hex.startsWith(QLatin1String("sha256:")))
        hex = hex.mid(7);
    hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    return sha256.match(hex).hasMatch() ? hex.toLatin1() : QByteArray();
}

QByteArray DavClient::publicKeyOf(const QByteArray& certificate)
{
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serial,
    // signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
    qsizetype content = 0, total = 0;
    // The outer Certificate SEQUENCE (tag 0x30); its content starts with tbsCertificate, also a
    // SEQUENCE.
    if (!derElement(certificate, 0, content, total) || quint8(certificate.at(0)) != 0x30)
        return {};
    qsizetype at = content;
    if (!derElement(certificate, at, content, total) || quint8(certificate.at(at)) != 0x30)
        return {};
    at = content;
    // The version field, marked by the context tag 0xa0, is the one optional field before the
    // serial and is stepped over whole.
    if (at < certificate.size() && quint8(certificate.at(at)) == 0xa0) {
        if (!derElement(certificate, at, content, total))
            return {};
        at += total;
    }
    for (int skip = 0; skip < 5; ++skip) { // serial, signature, issuer, validity, subject
        if (!derElement(certificate, at, content, total))
            return {};
        at += total;
    }
    // The element after the subject must be the SubjectPublicKeyInfo SEQUENCE; it is returned with
    // its header, as the pin is the SHA-256 of the whole DER element.
    if (!derElement(certificate, at, content, total) || quint8(certificate.at(at)) != 0x30)
        return {};
    return certificate.mid(at, total);
}

bool DavClient::checkPin(const QUrl& url, DavReply& reply)
{
    // A fingerprint text that is not 64 hex digits fails as Tls without contacting the server.
    const QByteArray wanted = normalFingerprint(m_options.fingerprint);
    if (wanted.isEmpty()) {
        reply.failure = SyncFailure::Tls;
        reply.error = QStringLiteral("the pinned certificate fingerprint is not a SHA-256 "
                                     "fingerprint (64 hex digits)");
        return false;
    }
    // A separate handle, so the probe's options (connect only, no verification) never reach the
    // shared one; it is freed when checkPin returns.
    Curl probe(m_curl, this);
    if (!probe.handle) {
        reply.failure = SyncFailure::Network;
        reply.error = QStringLiteral("libcurl could not make a handle");
        return false;
    }
    probe.configure();
    CURL* h = probe.handle;
    const QByteArray target = url.toString(QUrl::RemoveUserInfo).toUtf8();
    m_curl.easySetopt(h, CURLOPT_URL, target.constData());
    // CONNECT_ONLY stops after the handshake, so no request and no password go out while the
    // certificate is unchecked; peer and host checks are off because a pinned certificate may be
    // self-signed.
    m_curl.easySetopt(h, CURLOPT_CONNECT_ONLY, 1L);
    m_curl.easySetopt(h, CURLOPT_CERTINFO, 1L);
    m_curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    m_curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    const CURLcode rc = m_curl.easyPerform(h);
    if (rc != CURLE_OK) {
        reply.failure = failureOf(rc);
        reply.error = QString::fromUtf8(probe.error[0] ? probe.error : m_curl.easyStrerror(rc));
        return false;
    }
    curl_certinfo* info = nullptr;
    m_curl.easyGetinfo(h, CURLINFO_CERTINFO, &info);
    QByteArray der;
    if (info && info->num_of_certs > 0) {
        // certinfo[0] is the server's own certificate; its "Cert:" entry is PEM text, stripped of
        // its markers and all whitespace and decoded to DER.
        for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
            QByteArray line(item->data);
            if (!line.startsWith("Cert:"))
                continue;
            line = line.mid(5);
            line.replace("-----BEGIN CERTIFICATE-----", "")
                .replace("-----END CERTIFICATE-----", "");
            der = QByteArray::fromBase64(line.simplified().replace(' ', QByteArray()));
        }
    }
    if (der.isEmpty()) {
        reply.failure = SyncFailure::Tls;
        reply.error = QStringLiteral("the server showed no certificate to compare with the "
                                     "pinned fingerprint");
        return false;
    }
    // Lower-case hex, the form normalFingerprint gives wanted.
    const QByteArray found = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex();
    const QByteArray key = publicKeyOf(der);
    if (found != wanted || key.isEmpty()) {
        reply.failure = SyncFailure::Tls;
        reply.error = QStringLiteral("the server's certificate (SHA-256 %1) is not the pinned one")
                          .arg(QString::fromLatin1(found));
        return false;
    }
    // "sha256//" plus the base64 SHA-256 of the public key is the form CURLOPT_PINNEDPUBLICKEY
    // takes; once m_pin is set, request() no longer calls checkPin.
    m_pin = "sha256//" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64();
    return true;
}

DavReply DavClient::request(const QByteArray& method, const QUrl& url, int depth,
                            const QByteArray& body)
{
    DavReply reply;
    if (!m_handle->handle) {
        reply.failure = SyncFailure::Network;
        reply.error = QStringLiteral("libcurl could not make a handle");
        return reply;
    }
    const bool https = url.scheme() == QLatin1String("https");
    // Only for https with a fingerprint, and only until m_pin is set; plain http goes straight on.
    if (https && !m_options.fingerprint.trimmed().isEmpty() && m_pin.isEmpty() &&
        !checkPin(url, reply))
        return reply;

    CURL* h = m_handle->handle;
    // RemoveUserInfo keeps any user and password written in the address out of what libcurl is
    // given; they go only through CURLOPT_USERNAME and CURLOPT_PASSWORD.
    const QByteArray target = url.toString(QUrl::RemoveUserInfo).toUtf8();
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    m_curl.easySetopt(h, CURLOPT_URL, target.constData());
    m_curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    if (!user.isEmpty()) {
        m_curl.easySetopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        m_curl.easySetopt(h, CURLOPT_USERNAME, user.constData());
        m_curl.easySetopt(h, CURLOPT_PASSWORD, password.constData());
    }
    // With a pin the system check is off and the pinned key decides; libcurl compares it during
    // each handshake, before anything is sent.
    if (!m_pin.isEmpty()) {
        m_curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        m_curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        m_curl.easySetopt(h, CURLOPT_PINNEDPUBLICKEY, m_pin.constData());
    }
    Headers headers{m_curl};
    if (depth >= 0)
        headers.add("Depth: " + QByteArray::number(depth));
    if (!body.isEmpty()) {
        headers.add("Content-Type: application/xml; charset=utf-8");
        // libcurl does not copy POSTFIELDS, so body has to live until easyPerform returns, which
        // it does as the caller's argument.
        m_curl.easySetopt(h, CURLOPT_POSTFIELDS, body.constData());
        m_curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    } else {
        // HTTPGET switches the reused handle back from a previous request's body to none; the
        // method name is then set again.
        m_curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
        m_curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    m_curl.easySetopt(h, CURLOPT_HTTPHEADER, headers.list);
    // The shared Curl served earlier requests, so its per-request state is reset first.
    m_handle->body.clear();
    m_handle->tooLarge = false;
    m_handle->error[0] = 0;
    const CURLcode rc = m_curl.easyPerform(h);
    // headers is freed at the end of this scope, so the handle must stop pointing at its list.
    m_curl.easySetopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (rc != CURLE_OK) {
        // Example: a 200 MB answer sets tooLarge and is reported as larger than 128 MB,
        // MaxReplyBytes divided by 1024 * 1024.
        reply.failure = m_handle->tooLarge ? SyncFailure::Server : failureOf(rc);
        reply.error =
            m_handle->tooLarge
                ? QStringLiteral("the server's answer is larger than %1 MB")
                      .arg(MaxReplyBytes / (1024 * 1024))
                : QString::fromUtf8(m_handle->error[0] ? m_handle->error : m_curl.easyStrerror(rc));
        return reply;
    }
    m_curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    // Redirects are not followed, so REDIRECT_URL holds the absolute address a 3xx answer points
    // to, left for the caller.
    m_curl.easyGetinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location)
        reply.location = QUrl(QString::fromUtf8(location));
    reply.body = std::move(m_handle->body);
    // Only 401 becomes a failure; any other status, 404 or 500 among them, is returned as an
    // answer for the caller to judge.
    if (reply.status == 401) {
        reply.failure = SyncFailure::Login;
        reply.error = QStringLiteral("the server refused the user name or password (401)");
    }
    return reply;
}
