/*
 * Serves the daemon's web page and its JSON API over HTTP or HTTPS, running every request through
 * one chain of checks before a route table picks its handler. Start() sets up the limiters, the
 * client filter and the listener. The listener asks admit() before it takes a socket and
 * prepareConnection() after; prepareConnection() attaches a TWebConnection and a size check that
 * runs ahead of the HTTP parser. handleRequest() calls route(), which applies the rate limit, then
 * the Host check when there is no password, serves page files outside /api, and then checks
 * Origin, the open routes, the session and the CSRF token before the signed-in routes. send()
 * writes replies either at once or, for a sign-in, when the password check ends, and claimed
 * WebSocket upgrades go to WebCallApi as push channels.
 */
#include "web/TWebServer.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "web/TWebBackend.h"
#include "web/TWebConnection.h"
#include "web/TWebListener.h"
#include "web/TWebPassword.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QWebSocket>

#include <cstdio>

namespace {

// Name of the cookie that carries the session id: sessionOf() reads it, sessionCookie() sets it
// and logout() clears it with Max-Age=0.
const QByteArray cookieName = QByteArrayLiteral("ringtell_session");

/** The texts of the pages, in the daemon's language. */
const char* const pageTextKeys[] = {
    "msgWebLive",          "msgWebHistory",       "msgWebCallers",       "msgWebStatus",
    "msgWebWaiting",       "msgWebUnknown",       "msgWebSignIn",        "msgWebPassword",
    "msgWebWrongPassword", "msgWebTooMany",       "msgWebSearch",        "msgWebName",
    "msgWebNumber",        "msgWebTime",          "msgWebAdd",           "msgWebSave",
    "msgWebDelete",        "msgWebSetPicture",    "msgWebConfirmDelete", "msgWebSaveAsCaller",
    "msgWebLine",          "msgWebLineKind",      "msgWebLineOpen",      "msgWebLineClosed",
    "msgWebClients",       "msgWebUptime",        "msgWebReconnecting",  "msgWebNewer",
    "msgWebOlder",         "msgWebNoCalls",       "msgWebSignOut",       "msgWebNotAnImage",
    "msgWebSaved",         "msgWebServing",       "msgWebNotServing",    "msgWebPageClients",
    "msgWebMissedOnly",    "msgWebCall",          "msgWebAnswered",      "msgWebMissed",
    "msgWebBlocked",       "msgWebSignInFirst",   "msgWebBlock",         "msgWebUnblock",
    "msgWebWithheld",      "msgWebBlockWithheld", "msgWebNowBlocked",    "msgWebNowUnblocked",
};

// Names the kind of line from the start of its setting text, ignoring case. An empty line gives an
// empty kind, and any other text without one of the three known prefixes counts as a modem, so
// "/dev/ttyS0" gives "Modem" and "SIP:100" gives "SIP".
QString lineKindOf(const QString& line)
{
    if (line.isEmpty())
        return {};
    if (line.startsWith(QLatin1String("fritzbox://"), Qt::CaseInsensitive))
        return QStringLiteral("Fritz!Box");
    if (line.startsWith(QLatin1String("ncid://"), Qt::CaseInsensitive))
        return QStringLiteral("NCID");
    if (line.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive))
        return QStringLiteral("SIP");
    return QStringLiteral("Modem");
}

// Content type by the file's ending, for the files servePage() knows. Endings are compared
// case-sensitively, and anything else is sent as plain bytes, so the browser is given no type to
// guess from.
QByteArray contentTypeOf(const QString& file)
{
    if (file.endsWith(QLatin1String(".html")))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (file.endsWith(QLatin1String(".css")))
        return QByteArrayLiteral("text/css; charset=utf-8");
    if (file.endsWith(QLatin1String(".js")))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (file.endsWith(QLatin1String(".svg")))
        return QByteArrayLiteral("image/svg+xml");
    return QByteArrayLiteral("application/octet-stream");
}

// Every method other than GET and HEAD counts as a change, so route() demands the CSRF token for
// POST, PUT, DELETE and any other method.
bool isStateChanging(QHttpServerRequest::Method method)
{
    return method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head;
}

/** The path's segments, each percent-decoded on its own, so "%2F" in a name stays in it. */
QStringList segmentsOf(const QUrl& url)
{
    QStringList segments;
    const QString encoded = url.path(QUrl::FullyEncoded);
    // Empty pieces are skipped, so "/api//calls/" gives "api", "calls". Each piece is decoded only
    // after the split, so "callers/A%2FB" gives "callers", "A/B" rather than three segments.
    for (const QString& part : encoded.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QUrl::fromPercentEncoding(part.toUtf8());
    return segments;
}

// Error reply with the one general refusal text; only the status tells the page which refusal it
// was.
WebReply refused(int status)
{
    return WebReply::error(status, LanguageText(QStringLiteral("msgWebRefused")));
}

} // namespace

// m_backend is kept as a reference, so the backend must outlive the server. The clock starts
// before any route can read it, and every WebSocket that Qt takes over is passed on to
// acceptPushChannels().
TWebServer::TWebServer(TWebBackend& backend, QObject* parent)
    : QAbstractHttpServer(parent), m_backend(backend),
      m_callers(backend.Callers(), backend.Rules()), m_blocks(backend.Rules()), m_calls(backend)
{
    m_clock.start();
    addRoutes();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &TWebServer::acceptPushChannels);
}

// Fills the table that route() searches in two passes: Open routes before any session is looked
// at, SignedIn routes after the session and CSRF checks. For each pattern the handled methods are
// added before its AnyMethod entry, which is there to answer the other methods with 405. A "*"
// stands for one decoded segment, which the handler reads from captured.
void TWebServer::addRoutes()
{
    using Access = WebRoutes::Access;
    using Call = WebRoutes::Call;
    using Method = QHttpServerRequest::Method;
    constexpr auto any = WebRoutes::AnyMethod;
    // Shared handler for a known path asked with a method it does not take.
    const auto notAllowed = [](const Call&) {
        return refused(405);
    };
    // Before the session is checked: what the sign-in page needs.
    m_routes.add(Access::Open, any, QStringLiteral("texts"),
                 [this](const Call&) { return texts(); });
    // Open and for any method, so the page can learn whether it is signed in, and fetch its CSRF
    // token, before it holds one.
    m_routes.add(Access::Open, any, QStringLiteral("session"),
                 [this](const Call& c) { return sessionInfo(c.request); });
    // Only POST signs in; the entry below answers every other method on "login" with 405.
    m_routes.add(Access::Open, Method::Post, QStringLiteral("login"),
                 [this](const Call& c) { return login(c.request); });
    m_routes.add(Access::Open, any, QStringLiteral("login"), notAllowed);

    // With a session (and its token for every change).
    m_routes.add(Access::SignedIn, any, QStringLiteral("events"),
                 [](const Call&) { return WebCallApi::events(); });
    // Handlers of SignedIn routes may dereference c.session: route() reaches them only once
    // sessionOf() has found a session.
    m_routes.add(Access::SignedIn, Method::Post, QStringLiteral("logout"),
                 [this](const Call& c) { return logout(*c.session); });
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("status"),
                 [this](const Call&) { return statusReply(); });
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("calls"),
                 [this](const Call& c) { return m_calls.list(c.request); });
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("calls/last"),
                 [this](const Call&) { return m_calls.last(); });
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("callers"),
                 [this](const Call& c) { return m_callers.list(c.request); });
    m_routes.add(Access::SignedIn, Method::Post, QStringLiteral("callers"),
                 [this](const Call& c) { return m_callers.add(c.request); });
    // captured.at(0) is the caller's name as one decoded segment, so a name containing "/" still
    // arrives whole.
    m_routes.add(Access::SignedIn, Method::Put, QStringLiteral("callers/*"),
                 [this](const Call& c) { return m_callers.update(c.captured.at(0), c.request); });
    m_routes.add(Access::SignedIn, Method::Delete, QStringLiteral("callers/*"),
                 [this](const Call& c) { return m_callers.remove(c.captured.at(0)); });
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("callers/*/picture"),
                 [this](const Call& c) { return m_callers.picture(c.captured.at(0)); });
    m_routes.add(
        Access::SignedIn, Method::Put, QStringLiteral("callers/*/picture"),
        [this](const Call& c) { return m_callers.setPicture(c.captured.at(0), c.request); });
    // The caller list's other paths, down to one segment below a name, are answered as a
    // method the list does not take rather than as a path that does not exist.
    for (const QString& pattern :
         {QStringLiteral("callers"), QStringLiteral("callers/*"), QStringLiteral("callers/*/*")})
        m_routes.add(Access::SignedIn, any, pattern, notAllowed);
    // The block list, by the number as the page shows it.
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("blocked"),
                 [this](const Call&) { return m_blocks.list(); });
    // The single segment is the number to look up, block or unblock.
    m_routes.add(Access::SignedIn, Method::Get, QStringLiteral("blocked/*"),
                 [this](const Call& c) { return m_blocks.state(c.captured.at(0)); });
    m_routes.add(Access::SignedIn, Method::Put, QStringLiteral("blocked/*"),
                 [this](const Call& c) { return m_blocks.block(c.captured.at(0)); });
    m_routes.add(Access::SignedIn, Method::Delete, QStringLiteral("blocked/*"),
                 [this](const Call& c) { return m_blocks.unblock(c.captured.at(0)); });
    for (const QString& pattern : {QStringLiteral("blocked"), QStringLiteral("blocked/*")})
        m_routes.add(Access::SignedIn, any, pattern, notAllowed);
    // Any method gets the default picture, asked of the caller list with an empty name.
    m_routes.add(Access::SignedIn, any, QStringLiteral("pictures/default"),
                 [this](const Call&) { return m_callers.picture(QString()); });
}

TWebServer::~TWebServer() = default;

// Settings and limiters are replaced before the port is checked, so even a refused start leaves
// them in place. Checks run from port, to address, to password, to certificate, and only then is
// anything opened.
bool TWebServer::Start(const TWebSettings& settings, QString& error)
{
    m_settings = settings;
    m_requests = TRequestLimiter(settings.RequestLimit);
    // A new slot counter replaces the old one. Connections that were given the old shared pointer
    // still point at it.
    m_slots = std::make_shared<TConnectionSlots>(MaxConnections, settings.ConnectionsPerAddress);
    m_filter = TClientFilter(settings.AllowedClients);
    // A negative port marks a port text that could not be read, and the error quotes that text.
    if (settings.Port < 0) {
        error = LanguageText(QStringLiteral("msgWebBadPort")) + settings.PortText;
        return false;
    }
    // Port 0 means the page is off: false is returned with error left empty, which start() and
    // status() read as off by choice.
    if (settings.Port == 0)
        return false;
    // "localhost" is turned into the IPv4 loopback address, because QHostAddress reads only
    // literal addresses. Any other text that is not an address gives a null address.
    const QHostAddress address(
        settings.Address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            ? QStringLiteral("127.0.0.1")
            : settings.Address);
    if (address.isNull()) {
        error = LanguageText(QStringLiteral("msgWebBadAddress")) + settings.Address;
        return false;
    }
    // Beyond this machine, anyone on the network could read the calls and change the list.
    const bool hasPassword = !settings.PasswordDigest.isEmpty();
    // A password is required only for an address beyond this machine. Without one, route() refuses
    // every Host that does not name this machine.
    if (!IsLoopback(address) && !hasPassword) {
        error = LanguageText(QStringLiteral("msgWebNoPassword")) + settings.Address;
        return false;
    }
    // A password setting that is not a digest, such as a plain password, stops the start.
    // Matches() would accept no password against it.
    if (hasPassword && !TWebPassword::IsDigest(settings.PasswordDigest)) {
        error = LanguageText(QStringLiteral("msgWebBadPasswordSetting"));
        return false;
    }

    // Setting either file asks for TLS. If one of them is missing, the check below fails and names
    // the certificate file when no certificate was read, otherwise the key file.
    const bool wantsTls = !settings.Certificate.isEmpty() || !settings.Key.isEmpty();
    QTcpServer* listener = nullptr;
    if (wantsTls) {
        QFile certFile(settings.Certificate), keyFile(settings.Key);
        // An unreadable certificate file gives an empty chain, which is refused below.
        const QList<QSslCertificate> chain = certFile.open(QIODevice::ReadOnly)
                                                 ? QSslCertificate::fromDevice(&certFile)
                                                 : QList<QSslCertificate>();
        QSslKey key;
        if (keyFile.open(QIODevice::ReadOnly)) {
            const QByteArray pem = keyFile.readAll();
            // The key is read as PEM, tried first as RSA and then as EC. Other key types stay null
            // and are refused.
            key = QSslKey(pem, QSsl::Rsa);
            if (key.isNull())
                key = QSslKey(pem, QSsl::Ec);
        }
        if (chain.isEmpty() || key.isNull()) {
            error = LanguageText(QStringLiteral("msgWebBadCertificate")) +
                    (chain.isEmpty() ? settings.Certificate : settings.Key);
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        // Browsers are not asked for a client certificate.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new TWebListener<QSslServer>;
        ssl->setSslConfiguration(tls);
        // Timeout in milliseconds: a handshake not finished within 10 s is given up.
        ssl->setHandshakeTimeout(10000);
        // The hooks route to admit(), which decides from the peer address alone, and to
        // prepareConnection(), which runs for each socket handed on.
        ssl->admit = [this](const QHostAddress& peer) {
            return admit(peer);
        };
        ssl->prepare = [this](QTcpSocket* socket) {
            prepareConnection(socket);
        };
        listener = ssl;
    } else {
        auto* plain = new TWebListener<QTcpServer>;
        plain->admit = [this](const QHostAddress& peer) {
            return admit(peer);
        };
        plain->prepare = [this](QTcpSocket* socket) {
            prepareConnection(socket);
        };
        listener = plain;
    }
    // Owned by the server, so it is deleted along with it. On a failed listen it is deleted at
    // once and m_listener stays null, so IsListening() stays false.
    listener->setParent(this);
    if (!listener->listen(address, quint16(settings.Port))) {
        error = LanguageText(QStringLiteral("msgWebListenFailed")) + settings.Address +
                QLatin1Char(':') + QString::number(settings.Port) + QStringLiteral(" (") +
                listener->errorString() + QLatin1Char(')');
        delete listener;
        return false;
    }
    // Handed to QAbstractHttpServer only after listen() succeeded; from here on, parsed requests
    // reach handleRequest().
    bind(listener);
    m_listener = listener;
    m_tls = wantsTls;
    return true;
}

quint16 TWebServer::Port() const
{
    // The port actually bound, or 0 while nothing listens.
    return m_listener ? m_listener->serverPort() : 0;
}

QString TWebServer::Url() const
{
    if (!m_listener)
        return {};
    QString host = m_listener->serverAddress().toString();
    if (m_listener->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           QLatin1Char(':') + QString::number(Port()) + QLatin1Char('/');
}

// ---------------------------------------------------------------- connection limits

bool TWebServer::admit(const QHostAddress& peer)
{
    // Clients outside the allowed list are refused and logged with whatever lines m_refusals
    // returns for this peer at this time, possibly none.
    if (!m_filter.allows(peer)) {
        for (const QString& line : m_refusals.refused(peer, m_clock.elapsed()))
            WriteLog(LogPriority::Warning, QStringLiteral("Web page: ") + line);
        return false;
    }
    // Closed before a socket object (or a TLS handshake) is spent on it; unlogged, as a
    // crowd of these would only fill the log.
    return m_slots->Count() < MaxConnections && !m_slots->AddressFull(peer);
}

void TWebServer::prepareConnection(QTcpSocket* socket)
{
    // Counted again here: connections admitted at once wait in the listener's queue, and
    // a TLS connection comes only after its handshake.
    if (!m_slots->Take(socket->peerAddress())) {
        // Closed once the HTTP server has taken it in, so that it also cleans it up.
        QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
        return;
    }
    // Not kept here: TWebConnection::Of(socket) finds it later. It is given m_slots and the header
    // timeout in milliseconds, so a setting of 10 seconds becomes 10000.
    new TWebConnection(socket, m_slots, m_settings.HeaderTimeoutSeconds * 1000);
    // Nothing beyond one request of the largest size is ever held for a connection.
    socket->setReadBufferSize(MaxRequestBytes + 1);
    // Connected before the HTTP server's own handler, so an oversized request is turned
    // away before it is parsed.
    connect(socket, &QIODevice::readyRead, this, [this, socket] { checkSize(socket); });
}

bool TWebServer::checkSize(QTcpSocket* socket)
{
    // peek() leaves the bytes in place for the HTTP parser, and every readyRead checks the whole
    // buffer again from its start.
    const qint64 available = socket->bytesAvailable();
    // At most MaxHeaderBytes + 4 bytes are looked at, enough to find a blank line that ends right
    // at 16384 bytes of headers.
    const QByteArray head = socket->peek(qMin<qint64>(available, MaxHeaderBytes + 4));
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // No blank line yet: the parser waits for more, unless more than 16384 bytes have already
        // come without one, which gives 431.
        if (available > MaxHeaderBytes) {
            refuseOversized(socket, 431, QByteArrayLiteral("Request Header Fields Too Large"));
            return false;
        }
        return true;
    }
    // Multiline, so ^ and $ match each header line. The trailing \s* takes up the "\r" before each
    // "\n".
    static const QRegularExpression lengthHeader(QStringLiteral("^content-length:\\s*(\\d+)\\s*$"),
                                                 QRegularExpression::CaseInsensitiveOption |
                                                     QRegularExpression::MultilineOption);
    // The text is cut at end + 2, so the last header line keeps its line end and can match too.
    const auto match = lengthHeader.match(QString::fromLatin1(head.left(end + 2)));
    // Without a Content-Length nothing is declared, and only the buffered amount is checked below.
    const qint64 declared = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    // Headers take end + 4 bytes and the declared body must fit in the rest. With end = 200, the
    // headers take 204 bytes and a body may declare up to 4194304 − 204 = 4194100. The read buffer
    // holds up to MaxRequestBytes + 1 bytes, so a body that simply keeps coming also reaches the
    // second test.
    if (declared > MaxRequestBytes - (end + 4) || available > MaxRequestBytes) {
        refuseOversized(socket, 413, QByteArrayLiteral("Payload Too Large"));
        return false;
    }
    return true;
}

void TWebServer::refuseOversized(QTcpSocket* socket, int status, const QByteArray& reason)
{
    // The HTTP server's parser never sees this request.
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    // An open read transaction is committed first, so the bytes read below are dropped rather than
    // kept for a rollback.
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{QStringLiteral("error"), LanguageText(QStringLiteral("msgWebTooLarge"))}})
            .toJson(QJsonDocument::Compact);
    // The answer is written by hand, with Connection: close, because no request object exists for
    // send() to answer.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The rest of the upload is read and dropped for a few seconds: closing a socket with
    // unread data resets the connection, and the sender would never see the answer.
    socket->readAll();
    // Data still arriving is read and dropped too, as long as the connection lingers.
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    if (auto* connection = TWebConnection::Of(socket))
        connection->Linger(5000);
}

// ---------------------------------------------------------------- dispatch

bool TWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    TWebConnection* connection = TWebConnection::Of(socket);
    // A second request sent before the first was answered would be answered first; no
    // browser does that, so it is not worth keeping the order for.
    if (connection && connection->AnswerPending()) {
        // The whole connection is dropped, including the answer still owed to the first request.
        socket->abort();
        return true;
    }
    WebReply reply;
    try {
        // A handler that throws gets a 500 carrying the exception's text, which is also logged.
        reply = route(request, socket);
    } catch (const std::exception& e) {
        WriteLog(LogPriority::Error, QStringLiteral("Web page: ") + QString::fromUtf8(e.what()));
        reply = WebReply::error(500, QString::fromUtf8(e.what()));
    }
    // Header names and the value are compared without case, so "Upgrade: WebSocket" also counts.
    const bool upgradeAsked =
        request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgradeAsked) {
        // A handler claimed the upgrade. Nothing is written, Qt takes the socket over, and the
        // connection is told how many unsent bytes a push channel may hold.
        if (reply.upgrade) {
            if (connection)
                connection->Upgraded(WebCallApi::MaxUnsentBytes);
            return true;
        }
        // Only an unclaimed request is answered and closed instead of upgraded.
        m_refusedUpgradeStatus = reply.status == 200 ? 400 : reply.status;
        return false;
    }
    // A deferred answer, as the sign-in gives. The connection is marked as owing one, and the
    // answer is written only if the socket still exists and is connected, since the QPointer turns
    // null once the socket is deleted.
    if (reply.later) {
        if (connection)
            connection->SetAnswerPending();
        reply.later([this, socket = QPointer<QTcpSocket>(socket)](const WebReply& r) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                send(socket, r);
        });
        return true;
    }
    send(socket, reply);
    return true;
}

void TWebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // Read once and reset, so the status kept for one refused upgrade never answers another
    // request.
    const int status = m_refusedUpgradeStatus ? m_refusedUpgradeStatus : 404;
    m_refusedUpgradeStatus = 0;
    send(socket, refused(status));
}

void TWebServer::send(QTcpSocket* socket, const WebReply& reply)
{
    // Reason phrases for the statuses the handlers use; any other status is sent with "Error".
    static const QHash<int, QByteArray> reasons{{200, "OK"},
                                                {201, "Created"},
                                                {204, "No Content"},
                                                {400, "Bad Request"},
                                                {401, "Unauthorized"},
                                                {403, "Forbidden"},
                                                {404, "Not Found"},
                                                {405, "Method Not Allowed"},
                                                {409, "Conflict"},
                                                {413, "Payload Too Large"},
                                                {415, "Unsupported Media Type"},
                                                {426, "Upgrade Required"},
                                                {429, "Too Many Requests"},
                                                {500, "Internal Server Error"},
                                                {503, "Service Unavailable"}};
    // The whole response is built here. Content-Length is always sent, 0 for an empty body,
    // because replies are written straight to the socket.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                     reasons.value(reply.status, "Error") + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // Nothing of the page is loaded from elsewhere, shown in a frame or guessed at.
    out += "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'\r\n"
           "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\nCache-Control: no-store\r\n";
    // The reply's own headers, such as Set-Cookie and Retry-After, follow the fixed ones.
    for (const auto& header : reply.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "\r\n";
    out += reply.body;
    socket->write(out);
    // Clears the pending mark that a deferred answer set, so the connection may take its next
    // request.
    if (auto* connection = TWebConnection::Of(socket))
        connection->Answered();
}

WebReply TWebServer::route(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QHostAddress peer = socket->peerAddress();
    const qint64 now = m_clock.elapsed();
    // The rate limit comes first and counts every request, page files included. Retry-After rounds
    // up to whole seconds plus one: 1500 ms gives 2, and 0 ms gives 1.
    if (!m_requests.Allow(peer, now)) {
        WebReply r = WebReply::error(429, LanguageText(QStringLiteral("msgWebTooMany")));
        r.headers.append(
            {"Retry-After", QByteArray::number(m_requests.RetryAfterMs(peer, now) / 1000 + 1)});
        return r;
    }
    // Without a password the page is for this machine only: a name that is not this
    // machine's in Host means a foreign site rebound its name to our address.
    if (m_settings.PasswordDigest.isEmpty()) {
        const QString host = QString::fromLatin1(request.value(QByteArrayLiteral("host")));
        static const QRegularExpression local(
            QStringLiteral("^(localhost|127\\.\\d+\\.\\d+\\.\\d+|\\[::1\\])(:\\d+)?$"),
            QRegularExpression::CaseInsensitiveOption);
        if (!local.match(host).hasMatch())
            return refused(403);
    }

    QStringList path = segmentsOf(request.url());
    const auto method = request.method();
    // Outside /api only GET is answered (HEAD included gets 405), and the decoded segments joined
    // by "/" are the page's key.
    if (path.value(0) != QLatin1String("api")) {
        if (method != QHttpServerRequest::Method::Get)
            return refused(405);
        return servePage(path.join(QLatin1Char('/')));
    }
    // Drops "api"; a bare "/api" leaves an empty path, which no route matches.
    path.removeFirst();

    // Requests made by a page of another site are refused whatever they carry.
    if (!originAllowed(request))
        return refused(403);
    QStringList captured;
    // Open routes get no session, so their handlers must not use c.session.
    if (const auto* handler = m_routes.find(WebRoutes::Access::Open, method, path, captured))
        return (*handler)({request, captured, nullptr});

    const TWebSessions::Session* session = sessionOf(request);
    // No cookie, or a cookie whose session Find() does not return, both give 401.
    if (!session)
        return WebReply::error(401, LanguageText(QStringLiteral("msgWebSignInFirst")));
    // Every changing request must carry the session's token in X-CSRF-Token; reads need none.
    if (isStateChanging(method) &&
        request.value(QByteArrayLiteral("x-csrf-token")) != session->csrf)
        return WebReply::error(403, LanguageText(QStringLiteral("msgWebBadToken")));
    if (const auto* handler = m_routes.find(WebRoutes::Access::SignedIn, method, path, captured))
        return (*handler)({request, captured, session});
    return refused(404);
}

bool TWebServer::originAllowed(const QHttpServerRequest& request) const
{
    const QByteArray origin = request.value(QByteArrayLiteral("origin"));
    if (origin.isEmpty())
        return true; // not sent by a browser's cross-site request (curl, scripts)
    const QByteArray host = request.value(QByteArrayLiteral("host"));
    return origin == (m_tls ? "https://" : "http://") + host;
}

const TWebSessions::Session* TWebServer::sessionOf(const QHttpServerRequest& request)
{
    const QByteArray cookies = request.value(QByteArrayLiteral("cookie"));
    // The first cookie with this name decides, even if a later one also matches. Find() is given
    // the current time along with the id.
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith(cookieName + '='))
            return m_sessions.Find(cookie.mid(cookieName.size() + 1), m_clock.elapsed());
    }
    return nullptr;
}

QByteArray TWebServer::sessionCookie(const QByteArray& id) const
{
    // HttpOnly keeps the id from the page's scripts, SameSite=Strict keeps other sites' requests
    // from sending it, and Secure is added only over TLS, since a browser would not send a Secure
    // cookie back over plain HTTP.
    return cookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict" +
           (m_tls ? "; Secure" : "");
}

// ---------------------------------------------------------------- pages and session

WebReply TWebServer::servePage(const QString& path)
{
    // A fixed table, with no file path ever built from the request, so anything not listed, such
    // as "static/../x", gets 404. An empty path gives the live view.
    static const QHash<QString, QString> pages{
        {QString(), QStringLiteral("live.html")},
        {QStringLiteral("live"), QStringLiteral("live.html")},
        {QStringLiteral("history"), QStringLiteral("history.html")},
        {QStringLiteral("callers"), QStringLiteral("callers.html")},
        {QStringLiteral("status"), QStringLiteral("status.html")},
        {QStringLiteral("login"), QStringLiteral("login.html")},
        {QStringLiteral("static/style.css"), QStringLiteral("style.css")},
        {QStringLiteral("static/app.js"), QStringLiteral("app.js")},
        {QStringLiteral("static/icon.svg"), QStringLiteral("icon.svg")}};
    const QString file = pages.value(path);
    QFile resource(QStringLiteral(":/web/") + file);
    // The empty name is checked first, so an unknown path never opens the resource folder itself.
    if (file.isEmpty() || !resource.open(QIODevice::ReadOnly))
        return refused(404);
    WebReply r;
    r.contentType = contentTypeOf(file);
    r.body = resource.readAll();
    return r;
}

WebReply TWebServer::texts()
{
    // Every key with its text in the current language. The route is Open, so the sign-in page can
    // be labelled before any session exists.
    QJsonObject texts;
    for (const char* key : pageTextKeys)
        texts.insert(QString::fromLatin1(key), LanguageText(QString::fromLatin1(key)));
    return WebReply::json({{QStringLiteral("language"), AppLanguage().CurrentLanguage()},
                           {QStringLiteral("texts"), texts}});
}

WebReply TWebServer::sessionInfo(const QHttpServerRequest& request)
{
    const bool passwordRequired = !m_settings.PasswordDigest.isEmpty();
    const TWebSessions::Session* session = sessionOf(request);
    WebReply r;
    // Without a password (this machine only) the page needs no sign-in: the session, and
    // with it the CSRF token, comes with the first look.
    if (!session && !passwordRequired) {
        // Without a password the first look creates a session, so a page on this machine gets its
        // cookie and token without signing in.
        session = &m_sessions.Create(m_clock.elapsed());
        r.headers.append({"Set-Cookie", sessionCookie(session->id)});
    }
    QJsonObject info{{QStringLiteral("authenticated"), session != nullptr},
                     {QStringLiteral("passwordRequired"), passwordRequired}};
    if (session)
        info.insert(QStringLiteral("csrf"), QString::fromLatin1(session->csrf));
    // WebReply::json() builds a fresh reply, so the headers are saved and put back; without this
    // the Set-Cookie would be lost.
    const auto headers = r.headers;
    r = WebReply::json(info);
    r.headers = headers;
    return r;
}

WebReply TWebServer::login(const QHttpServerRequest& request)
{
    // Without a password any sign-in succeeds at once.
    if (m_settings.PasswordDigest.isEmpty())
        return signedIn();
    const QHostAddress peer = request.remoteAddress();
    // A body that is not a JSON object gives an empty password, which is checked like any other.
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString password = body.value(QStringLiteral("password")).toString();
    // The answer is sent when the check is done; the page may have gone by then.
    auto answer = std::make_shared<std::function<void(const WebReply&)>>();
    const qint64 waitMs = m_signIns.Start(
        m_settings.PasswordDigest, password, peer, m_clock.elapsed(),
        [this, answer, peer](bool matches) { answerSignIn(*answer, peer, matches); });
    // A positive wait means this peer must wait before trying again: 2500 ms gives "Retry-After:
    // 3".
    if (waitMs > 0) {
        WebReply r = WebReply::error(429, LanguageText(QStringLiteral("msgWebTooMany")));
        r.headers.append({"Retry-After", QByteArray::number(waitMs / 1000 + 1)});
        return r;
    }
    WebReply r;
    r.later = [answer](std::function<void(const WebReply&)> send) {
        *answer = std::move(send);
    };
    return r;
}

void TWebServer::answerSignIn(const std::function<void(const WebReply&)>& send,
                              const QHostAddress& peer, bool matches)
{
    // A failed sign-in is logged with the peer even when no answer can be sent any more.
    if (!matches)
        WriteLog(LogPriority::Warning,
                 LanguageText(QStringLiteral("msgWebLoginFailed")) + peer.toString());
    // With no sender stored there is nobody to answer.
    if (!send)
        return;
    send(matches ? signedIn()
                 : WebReply::error(401, LanguageText(QStringLiteral("msgWebWrongPassword"))));
}

WebReply TWebServer::signedIn()
{
    // Every successful sign-in creates a new session with its own id and token, sent back as
    // cookie and JSON.
    const TWebSessions::Session& session = m_sessions.Create(m_clock.elapsed());
    WebReply r =
        WebReply::json({{QStringLiteral("authenticated"), true},
                        {QStringLiteral("passwordRequired"), !m_settings.PasswordDigest.isEmpty()},
                        {QStringLiteral("csrf"), QString::fromLatin1(session.csrf)}});
    r.headers.append({"Set-Cookie", sessionCookie(session.id)});
    return r;
}

WebReply TWebServer::logout(const TWebSessions::Session& session)
{
    // The cookie is cleared with the same Path and attributes it was set with, and Max-Age=0 makes
    // the browser drop it.
    m_sessions.Remove(session.id);
    WebReply r = WebReply::noContent();
    r.headers.append(
        {"Set-Cookie", cookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
    return r;
}

// ---------------------------------------------------------------- status and push

WebReply TWebServer::statusReply()
{
    // One snapshot from the backend, with the line kind and the count of open push channels added
    // here.
    const TWebStatus s = m_backend.Status();
    return WebReply::json({{QStringLiteral("line"), s.line},
                           {QStringLiteral("lineKind"), lineKindOf(s.line)},
                           {QStringLiteral("lineOpen"), s.lineOpen},
                           {QStringLiteral("serving"), s.serving},
                           {QStringLiteral("sharingPort"), s.sharingPort},
                           {QStringLiteral("sharingClients"), s.sharingClients},
                           {QStringLiteral("pageClients"), PushChannelCount()},
                           {QStringLiteral("uptimeSeconds"), double(s.uptimeSeconds)},
                           {QStringLiteral("version"), QStringLiteral(RINGTELL_VERSION)}});
}

QString TWebServer::start(TAppSettings&)
{
    // The last reason is cleared, so status() never shows an old failure.
    m_startError.clear();
    if (IsListening())
        return {};
    QString error;
    if (Start(TWebSettings::Read(), error)) {
        WriteLog(LogPriority::Notice, QStringLiteral("Web page at ") + Url());
        return {};
    }
    m_startError = error;
    // An empty error means off by choice (port 0), which stays silent. Other errors go to stderr
    // and are returned.
    if (!error.isEmpty())
        std::fprintf(stderr, "ringtell-service: %s\n", qPrintable(error));
    return error;
}

QString TWebServer::status() const
{
    // Three answers: the address while listening, the reason after a failed start, otherwise
    // empty.
    if (IsListening())
        return QStringLiteral("web page at ") + Url();
    return m_startError.isEmpty()
               ? QString()
               : QStringLiteral("no web page (") + m_startError + QLatin1Char(')');
}

void TWebServer::acceptPushChannels()
{
    // Takes every waiting socket in turn and stops at the first null. Each socket's ownership
    // moves to m_calls.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> channel = nextPendingWebSocketConnection();
        if (!channel)
            break;
        m_calls.addPushChannel(std::move(channel));
    }
}
