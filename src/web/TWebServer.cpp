#include "web/TWebServer.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "store/CallerSearch.h"
#include "store/EIniDBException.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"
#include "web/TBmpPicture.h"
#include "web/TWebBackend.h"
#include "web/TWebListener.h"
#include "web/TWebPassword.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <cstdio>

#include <sys/stat.h>

namespace {

const QByteArray cookieName = QByteArrayLiteral("ringtell_session");
const QByteArray idleTimerName = QByteArrayLiteral("ringtellWebIdle");
constexpr int MaxPushChannels = 400;

/** The texts of the pages, in the daemon's language. */
const char* const pageTextKeys[] = {
    "msgWebLive",          "msgWebHistory",    "msgWebCallers",       "msgWebStatus",
    "msgWebWaiting",       "msgWebUnknown",    "msgWebSignIn",        "msgWebPassword",
    "msgWebWrongPassword", "msgWebTooMany",    "msgWebSearch",        "msgWebName",
    "msgWebNumber",        "msgWebTime",       "msgWebAdd",           "msgWebSave",
    "msgWebDelete",        "msgWebSetPicture", "msgWebConfirmDelete", "msgWebSaveAsCaller",
    "msgWebLine",          "msgWebLineKind",   "msgWebLineOpen",      "msgWebLineClosed",
    "msgWebClients",       "msgWebUptime",     "msgWebReconnecting",  "msgWebNewer",
    "msgWebOlder",         "msgWebNoCalls",    "msgWebSignOut",       "msgWebNotAnImage",
    "msgWebSaved",         "msgWebServing",    "msgWebNotServing",    "msgWebPageClients",
};

QString lineKindOf(const QString& line)
{
    if (line.isEmpty())
        return {};
    if (line.startsWith(QLatin1String("fritzbox://"), Qt::CaseInsensitive))
        return QStringLiteral("Fritz!Box");
    if (line.startsWith(QLatin1String("ncid://"), Qt::CaseInsensitive))
        return QStringLiteral("NCID");
    return QStringLiteral("Modem");
}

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

bool isStateChanging(QHttpServerRequest::Method method)
{
    return method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head;
}

/** The path's segments, each percent-decoded on its own, so "%2F" in a name stays in it. */
QStringList segmentsOf(const QUrl& url)
{
    QStringList segments;
    const QString encoded = url.path(QUrl::FullyEncoded);
    for (const QString& part : encoded.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QUrl::fromPercentEncoding(part.toUtf8());
    return segments;
}

QString pictureUrlOf(const QString& name)
{
    return QStringLiteral("/api/callers/") + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
           QStringLiteral("/picture");
}

} // namespace

struct TWebServer::Reply
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    /** The request is a WebSocket upgrade that may go ahead. */
    bool upgrade = false;

    static Reply json(const QJsonObject& object, int status = 200)
    {
        Reply r;
        r.status = status;
        r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return r;
    }
    static Reply error(int status, const QString& text)
    {
        return json(QJsonObject{{QStringLiteral("error"), text}}, status);
    }
    static Reply noContent()
    {
        Reply r;
        r.status = 204;
        r.contentType.clear();
        return r;
    }
};

TWebServer::TWebServer(TWebBackend& backend, QObject* parent)
    : QAbstractHttpServer(parent), m_backend(backend)
{
    m_clock.start();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &TWebServer::acceptPushChannels);
}

TWebServer::~TWebServer() = default;

bool TWebServer::Start(const TWebSettings& settings, QString& error)
{
    m_settings = settings;
    m_requests = TRequestLimiter(settings.RequestLimit);
    m_filter = TClientFilter(settings.AllowedClients);
    if (settings.Port < 0) {
        error = LanguageText(QStringLiteral("msgWebBadPort")) + settings.PortText;
        return false;
    }
    if (settings.Port == 0)
        return false;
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
    if (!IsLoopback(address) && !hasPassword) {
        error = LanguageText(QStringLiteral("msgWebNoPassword")) + settings.Address;
        return false;
    }
    if (hasPassword && !TWebPassword::IsDigest(settings.PasswordDigest)) {
        error = LanguageText(QStringLiteral("msgWebBadPasswordSetting"));
        return false;
    }

    const bool wantsTls = !settings.Certificate.isEmpty() || !settings.Key.isEmpty();
    QTcpServer* listener = nullptr;
    if (wantsTls) {
        QFile certFile(settings.Certificate), keyFile(settings.Key);
        const QList<QSslCertificate> chain = certFile.open(QIODevice::ReadOnly)
                                                 ? QSslCertificate::fromDevice(&certFile)
                                                 : QList<QSslCertificate>();
        QSslKey key;
        if (keyFile.open(QIODevice::ReadOnly)) {
            const QByteArray pem = keyFile.readAll();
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
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new TWebListener<QSslServer>;
        ssl->setSslConfiguration(tls);
        ssl->setHandshakeTimeout(10000);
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
    listener->setParent(this);
    if (!listener->listen(address, quint16(settings.Port))) {
        error = LanguageText(QStringLiteral("msgWebListenFailed")) + settings.Address +
                QLatin1Char(':') + QString::number(settings.Port) + QStringLiteral(" (") +
                listener->errorString() + QLatin1Char(')');
        delete listener;
        return false;
    }
    bind(listener);
    m_listener = listener;
    m_tls = wantsTls;
    return true;
}

quint16 TWebServer::Port() const
{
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
    if (m_filter.allows(peer))
        return true;
    for (const QString& line : m_refusals.refused(peer, m_clock.elapsed()))
        WriteLog(QStringLiteral("Web page: ") + line);
    return false;
}

void TWebServer::prepareConnection(QTcpSocket* socket)
{
    if (m_connections >= MaxConnections) {
        // Closed once the HTTP server has taken it in, so that it also cleans it up.
        QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    // Nothing beyond one request of the largest size is ever held for a connection.
    socket->setReadBufferSize(MaxRequestBytes + 1);
    auto* idle = new QTimer(socket);
    idle->setObjectName(QString::fromLatin1(idleTimerName));
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, &QAbstractSocket::abort);
    idle->start(IdleMs);
    // Connected before the HTTP server's own handler, so an oversized request is turned
    // away before it is parsed.
    connect(socket, &QIODevice::readyRead, this, [this, socket, idle] {
        idle->start(IdleMs);
        checkSize(socket);
    });
}

bool TWebServer::checkSize(QTcpSocket* socket)
{
    const qint64 available = socket->bytesAvailable();
    const QByteArray head = socket->peek(qMin<qint64>(available, MaxHeaderBytes + 4));
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (available > MaxHeaderBytes) {
            refuseOversized(socket, 431, QByteArrayLiteral("Request Header Fields Too Large"));
            return false;
        }
        return true;
    }
    static const QRegularExpression lengthHeader(QStringLiteral("^content-length:\\s*(\\d+)\\s*$"),
                                                 QRegularExpression::CaseInsensitiveOption |
                                                     QRegularExpression::MultilineOption);
    const auto match = lengthHeader.match(QString::fromLatin1(head.left(end + 2)));
    const qint64 declared = match.hasMatch() ? match.captured(1).toLongLong() : 0;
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
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{QStringLiteral("error"), LanguageText(QStringLiteral("msgWebTooLarge"))}})
            .toJson(QJsonDocument::Compact);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The rest of the upload is read and dropped for a few seconds: closing a socket with
    // unread data resets the connection, and the sender would never see the answer.
    socket->readAll();
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    if (auto* idle = socket->findChild<QTimer*>(QString::fromLatin1(idleTimerName)))
        idle->start(5000);
}

// ---------------------------------------------------------------- dispatch

bool TWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Reply reply;
    try {
        reply = route(request, socket);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Web page: ") + QString::fromUtf8(e.what()));
        reply = Reply::error(500, QString::fromUtf8(e.what()));
    }
    const bool upgradeAsked =
        request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgradeAsked) {
        if (reply.upgrade) {
            // The push channel lives as long as the page is open.
            delete socket->findChild<QTimer*>(QString::fromLatin1(idleTimerName));
            return true;
        }
        // Only an unclaimed request is answered and closed instead of upgraded.
        m_refusedUpgradeStatus = reply.status == 200 ? 400 : reply.status;
        return false;
    }
    send(socket, reply);
    return true;
}

void TWebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    const int status = m_refusedUpgradeStatus ? m_refusedUpgradeStatus : 404;
    m_refusedUpgradeStatus = 0;
    send(socket, Reply::error(status, LanguageText(QStringLiteral("msgWebRefused"))));
}

void TWebServer::send(QTcpSocket* socket, const Reply& reply)
{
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
    for (const auto& header : reply.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "\r\n";
    out += reply.body;
    socket->write(out);
}

TWebServer::Reply TWebServer::route(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QHostAddress peer = socket->peerAddress();
    const qint64 now = m_clock.elapsed();
    if (!m_requests.Allow(peer, now)) {
        Reply r = Reply::error(429, LanguageText(QStringLiteral("msgWebTooMany")));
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
            return Reply::error(403, LanguageText(QStringLiteral("msgWebRefused")));
    }

    const QStringList path = segmentsOf(request.url());
    const auto method = request.method();
    if (path.value(0) != QLatin1String("api")) {
        if (method != QHttpServerRequest::Method::Get)
            return Reply::error(405, LanguageText(QStringLiteral("msgWebRefused")));
        return servePage(path.join(QLatin1Char('/')));
    }

    // Requests made by a page of another site are refused whatever they carry.
    if (!originAllowed(request))
        return Reply::error(403, LanguageText(QStringLiteral("msgWebRefused")));

    const QString what = path.value(1);
    if (what == QLatin1String("texts") && path.size() == 2)
        return texts();
    if (what == QLatin1String("session") && path.size() == 2)
        return sessionInfo(request);
    if (what == QLatin1String("login") && path.size() == 2) {
        if (method != QHttpServerRequest::Method::Post)
            return Reply::error(405, LanguageText(QStringLiteral("msgWebRefused")));
        return login(request);
    }

    const TWebSessions::Session* session = sessionOf(request);
    if (!session)
        return Reply::error(401, LanguageText(QStringLiteral("msgWebSignInFirst")));
    if (isStateChanging(method) &&
        request.value(QByteArrayLiteral("x-csrf-token")) != session->csrf)
        return Reply::error(403, LanguageText(QStringLiteral("msgWebBadToken")));

    if (what == QLatin1String("events") && path.size() == 2) {
        Reply r = Reply::error(426, LanguageText(QStringLiteral("msgWebRefused")));
        r.upgrade = true;
        return r;
    }
    if (what == QLatin1String("logout") && path.size() == 2 &&
        method == QHttpServerRequest::Method::Post) {
        m_sessions.Remove(session->id);
        Reply r = Reply::noContent();
        r.headers.append(
            {"Set-Cookie", cookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
        return r;
    }
    if (what == QLatin1String("status") && path.size() == 2 &&
        method == QHttpServerRequest::Method::Get)
        return statusReply();
    if (what == QLatin1String("calls") && path.size() == 2 &&
        method == QHttpServerRequest::Method::Get)
        return listCalls(request);
    if (what == QLatin1String("calls") && path.value(2) == QLatin1String("last") &&
        path.size() == 3 && method == QHttpServerRequest::Method::Get)
        return lastCall();
    if (what == QLatin1String("callers")) {
        if (path.size() == 2 && method == QHttpServerRequest::Method::Get)
            return listCallers(request);
        if (path.size() == 2 && method == QHttpServerRequest::Method::Post)
            return addCaller(request);
        if (path.size() == 3 && method == QHttpServerRequest::Method::Put)
            return updateCaller(path.at(2), request);
        if (path.size() == 3 && method == QHttpServerRequest::Method::Delete)
            return deleteCaller(path.at(2));
        if (path.size() == 4 && path.at(3) == QLatin1String("picture")) {
            if (method == QHttpServerRequest::Method::Get)
                return callerPicture(path.at(2));
            if (method == QHttpServerRequest::Method::Put)
                return setCallerPicture(path.at(2), request);
        }
        if (path.size() <= 4)
            return Reply::error(405, LanguageText(QStringLiteral("msgWebRefused")));
    }
    if (what == QLatin1String("pictures") && path.value(2) == QLatin1String("default") &&
        path.size() == 3)
        return callerPicture(QString());
    return Reply::error(404, LanguageText(QStringLiteral("msgWebRefused")));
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
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith(cookieName + '='))
            return m_sessions.Find(cookie.mid(cookieName.size() + 1), m_clock.elapsed());
    }
    return nullptr;
}

QByteArray TWebServer::sessionCookie(const QByteArray& id) const
{
    return cookieName + '=' + id + "; Path=/; HttpOnly; SameSite=Strict" +
           (m_tls ? "; Secure" : "");
}

// ---------------------------------------------------------------- pages and session

TWebServer::Reply TWebServer::servePage(const QString& path)
{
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
    if (file.isEmpty() || !resource.open(QIODevice::ReadOnly))
        return Reply::error(404, LanguageText(QStringLiteral("msgWebRefused")));
    Reply r;
    r.contentType = contentTypeOf(file);
    r.body = resource.readAll();
    return r;
}

TWebServer::Reply TWebServer::texts()
{
    QJsonObject texts;
    for (const char* key : pageTextKeys)
        texts.insert(QString::fromLatin1(key), LanguageText(QString::fromLatin1(key)));
    return Reply::json({{QStringLiteral("language"), AppLanguage().CurrentLanguage()},
                        {QStringLiteral("texts"), texts}});
}

TWebServer::Reply TWebServer::sessionInfo(const QHttpServerRequest& request)
{
    const bool passwordRequired = !m_settings.PasswordDigest.isEmpty();
    const TWebSessions::Session* session = sessionOf(request);
    Reply r;
    // Without a password (this machine only) the page needs no sign-in: the session, and
    // with it the CSRF token, comes with the first look.
    if (!session && !passwordRequired) {
        session = &m_sessions.Create(m_clock.elapsed());
        r.headers.append({"Set-Cookie", sessionCookie(session->id)});
    }
    QJsonObject info{{QStringLiteral("authenticated"), session != nullptr},
                     {QStringLiteral("passwordRequired"), passwordRequired}};
    if (session)
        info.insert(QStringLiteral("csrf"), QString::fromLatin1(session->csrf));
    const auto headers = r.headers;
    r = Reply::json(info);
    r.headers = headers;
    return r;
}

TWebServer::Reply TWebServer::login(const QHttpServerRequest& request)
{
    const QHostAddress peer = request.remoteAddress();
    const qint64 now = m_clock.elapsed();
    if (m_loginFailures.Exhausted(peer, now)) {
        Reply r = Reply::error(429, LanguageText(QStringLiteral("msgWebTooMany")));
        r.headers.append({"Retry-After",
                          QByteArray::number(m_loginFailures.RetryAfterMs(peer, now) / 1000 + 1)});
        return r;
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString password = body.value(QStringLiteral("password")).toString();
    const bool passwordRequired = !m_settings.PasswordDigest.isEmpty();
    if (passwordRequired && !TWebPassword::Matches(m_settings.PasswordDigest, password)) {
        m_loginFailures.Allow(peer, now);
        WriteLog(LanguageText(QStringLiteral("msgWebLoginFailed")) + peer.toString());
        return Reply::error(401, LanguageText(QStringLiteral("msgWebWrongPassword")));
    }
    const TWebSessions::Session& session = m_sessions.Create(now);
    Reply r = Reply::json({{QStringLiteral("authenticated"), true},
                           {QStringLiteral("passwordRequired"), passwordRequired},
                           {QStringLiteral("csrf"), QString::fromLatin1(session.csrf)}});
    r.headers.append({"Set-Cookie", sessionCookie(session.id)});
    return r;
}

// ---------------------------------------------------------------- status and calls

TWebServer::Reply TWebServer::statusReply()
{
    const TWebStatus s = m_backend.Status();
    return Reply::json({{QStringLiteral("line"), s.line},
                        {QStringLiteral("lineKind"), lineKindOf(s.line)},
                        {QStringLiteral("lineOpen"), s.lineOpen},
                        {QStringLiteral("serving"), s.serving},
                        {QStringLiteral("sharingPort"), s.sharingPort},
                        {QStringLiteral("sharingClients"), s.sharingClients},
                        {QStringLiteral("pageClients"), PushChannelCount()},
                        {QStringLiteral("uptimeSeconds"), double(s.uptimeSeconds)},
                        {QStringLiteral("version"), QStringLiteral(RINGTELL_VERSION)}});
}

TWebServer::Reply TWebServer::lastCall()
{
    if (m_lastCall.isEmpty())
        return Reply::json({{QStringLiteral("call"), QJsonValue::Null}});
    return Reply::json({{QStringLiteral("call"), m_lastCall}});
}

bool TWebServer::refreshHistory(QString& error)
{
    // The whole history is read again only when its file changed (a call appended, a
    // trim, an edit); the identity is taken before the read, so a change during the read
    // is read again next time.
    struct stat info;
    const QByteArray file = QFile::encodeName(m_backend.CallHistoryFile());
    const bool exists = ::stat(file.constData(), &info) == 0;
    const qint64 modifiedNs =
        exists ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    if (!exists || quint64(info.st_dev) != m_history.device ||
        quint64(info.st_ino) != m_history.inode || qint64(info.st_size) != m_history.size ||
        modifiedNs != m_history.modifiedNs) {
        TCallPage all = m_backend.Calls(TCallQuery{});
        if (!all.Ok) {
            error = all.Error;
            return false;
        }
        m_history = {exists ? quint64(info.st_dev) : 0, exists ? quint64(info.st_ino) : 0,
                     exists ? qint64(info.st_size) : -1, modifiedNs, std::move(all)};
    }
    return true;
}

TWebServer::Reply TWebServer::listCalls(const QHttpServerRequest& request)
{
    // A page of the history: newest first, size calls from page * size on.
    constexpr int DefaultSize = 50;
    constexpr int MaxSize = 500;
    const QUrlQuery query = request.query();
    bool pageOk = true, sizeOk = true;
    const QString pageText = query.queryItemValue(QStringLiteral("page"));
    const QString sizeText = query.queryItemValue(QStringLiteral("size"));
    const int page = pageText.isEmpty() ? 0 : pageText.toInt(&pageOk);
    const int size = sizeText.isEmpty() ? DefaultSize : sizeText.toInt(&sizeOk);
    if (!pageOk || !sizeOk || page < 0 || size < 1 || size > MaxSize)
        return Reply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    const QString filter = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();

    QString error;
    if (!refreshHistory(error))
        return Reply::error(500, error);
    QJsonArray list;
    qsizetype matching = 0;
    const qsizetype first = qsizetype(page) * size;
    for (const TCallEntry& call : std::as_const(m_history.page.Calls)) {
        if (!call.Matches(filter))
            continue;
        if (matching >= first && matching < first + size)
            list.append(QJsonObject{{QStringLiteral("time"), call.Time.toString(Qt::ISODate)},
                                    {QStringLiteral("number"), call.Number},
                                    {QStringLiteral("name"), call.Name},
                                    {QStringLiteral("known"), call.Known}});
        ++matching;
    }
    return Reply::json({{QStringLiteral("calls"), list},
                        {QStringLiteral("page"), page},
                        {QStringLiteral("size"), size},
                        {QStringLiteral("total"), double(matching)},
                        {QStringLiteral("pages"), double((matching + size - 1) / size)},
                        {QStringLiteral("skipped"), double(m_history.page.Skipped)}});
}

QJsonObject TWebServer::callEvent(const TCall& call)
{
    QJsonArray matches;
    if (!call.number.isEmpty()) {
        for (const TCallerRecord& record : FindCallers(m_backend.CallerDB(), call.number))
            matches.append(QJsonObject{{QStringLiteral("name"), record.CallerName},
                                       {QStringLiteral("number"), record.CallerID}});
    }
    return {{QStringLiteral("type"), QStringLiteral("call")},
            {QStringLiteral("number"), call.number},
            {QStringLiteral("name"), call.sharedName()},
            {QStringLiteral("time"), call.time.toString(Qt::ISODate)},
            {QStringLiteral("known"), call.known()},
            {QStringLiteral("callers"), matches},
            // The picture of the caller the window and every other output name.
            {QStringLiteral("picture"), call.known() ? pictureUrlOf(call.storedName)
                                                     : QStringLiteral("/api/pictures/default")}};
}

QString TWebServer::start(TAppSettings&)
{
    m_startError.clear();
    if (IsListening())
        return {};
    QString error;
    if (Start(TWebSettings::Read(), error)) {
        WriteLog(QStringLiteral("Web page at ") + Url());
        return {};
    }
    m_startError = error;
    if (!error.isEmpty())
        std::fprintf(stderr, "ringtell-service: %s\n", qPrintable(error));
    return error;
}

QString TWebServer::status() const
{
    if (IsListening())
        return QStringLiteral("web page at ") + Url();
    return m_startError.isEmpty()
               ? QString()
               : QStringLiteral("no web page (") + m_startError + QLatin1Char(')');
}

void TWebServer::PublishCall(const TCall& call)
{
    try {
        m_lastCall = callEvent(call);
    } catch (const std::exception& e) {
        // The list could not be read: the call still shows, as the call named it.
        WriteLog(QStringLiteral("Web page: ") + QString::fromUtf8(e.what()));
        m_lastCall = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("call")},
            {QStringLiteral("number"), call.number},
            {QStringLiteral("name"), call.sharedName()},
            {QStringLiteral("time"), call.time.toString(Qt::ISODate)},
            {QStringLiteral("known"), call.known()},
            {QStringLiteral("callers"), QJsonArray()},
            {QStringLiteral("picture"), call.known() ? pictureUrlOf(call.storedName)
                                                     : QStringLiteral("/api/pictures/default")}};
    }
    const QString text =
        QString::fromUtf8(QJsonDocument(m_lastCall).toJson(QJsonDocument::Compact));
    // Each page gets the event now, not when the event loop next comes round.
    for (const QPointer<QWebSocket>& socket : std::as_const(m_sockets)) {
        if (socket) {
            socket->sendTextMessage(text);
            socket->flush();
        }
    }
    // The controller has recorded the call: the history is read again a little later,
    // off the event's way, so that the next look at the history page finds it read.
    QTimer::singleShot(HistoryRefreshDelayMs, this, [this] {
        QString error;
        if (!refreshHistory(error))
            WriteLog(QStringLiteral("Web page: ") + error);
    });
}

void TWebServer::acceptPushChannels()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
        if (!owned)
            break;
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        if (m_sockets.size() >= MaxPushChannels) {
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            socket->deleteLater();
            continue;
        }
        // The page only listens; whatever it sends is small and dropped.
        socket->setMaxAllowedIncomingFrameSize(4096);
        socket->setMaxAllowedIncomingMessageSize(4096);
        m_sockets.append(socket);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_sockets.removeAll(socket);
            socket->deleteLater();
        });
        QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")}};
        if (!m_lastCall.isEmpty())
            hello.insert(QStringLiteral("last"), m_lastCall);
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
    }
}

// ---------------------------------------------------------------- callers

namespace {

int statusOf(const EIniDBException& e)
{
    if (dynamic_cast<const ERecordNotFound*>(&e))
        return 404;
    if (dynamic_cast<const ERecordExists*>(&e) || dynamic_cast<const EDatabaseFull*>(&e))
        return 409;
    if (dynamic_cast<const EKeyTooLong*>(&e) || dynamic_cast<const EBadText*>(&e) ||
        dynamic_cast<const EDataTooLarge*>(&e))
        return 400;
    return 500;
}

QString storedSpelling(TIniDBase& db, const QString& name)
{
    for (const QString& stored : db.GetRecordList())
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    return {};
}

} // namespace

TWebServer::Reply TWebServer::listCallers(const QHttpServerRequest& request)
{
    TIniDBase& db = m_backend.CallerDB();
    const QUrlQuery query = request.query();
    QJsonArray list;
    int vanished = 0;
    try {
        QList<TCallerRecord> records;
        if (query.hasQueryItem(QStringLiteral("number"))) {
            records = FindCallers(
                db, query.queryItemValue(QStringLiteral("number"), QUrl::FullyDecoded), &vanished);
        } else {
            const QString filter =
                query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
            for (const QString& name : db.GetRecordList()) {
                TCallerRecord record;
                try {
                    db.GetRecord(CutText(name, TCallerRecord::NameLength), record);
                } catch (const ERecordNotFound&) {
                    ++vanished;
                    continue;
                }
                if (filter.isEmpty() || record.CallerName.contains(filter, Qt::CaseInsensitive) ||
                    record.CallerID.contains(filter, Qt::CaseInsensitive))
                    records.append(record);
            }
        }
        for (const TCallerRecord& record : records) {
            const QString picture = m_backend.PictureFile(record.CallerName);
            list.append(QJsonObject{
                {QStringLiteral("name"), record.CallerName},
                {QStringLiteral("number"), record.CallerID},
                {QStringLiteral("picture"), !picture.isEmpty() && QFile::exists(picture)}});
        }
        return Reply::json(
            {{QStringLiteral("callers"), list},
             {QStringLiteral("skipped"), int(db.GetUnreadableKeys().size()) + vanished}});
    } catch (const EIniDBException& e) {
        return Reply::error(statusOf(e), e.message());
    }
}

TWebServer::Reply TWebServer::addCaller(const QHttpServerRequest& request)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
    if (!doc.isObject())
        return Reply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    const QString name = doc.object().value(QStringLiteral("name")).toString();
    const QString number = doc.object().value(QStringLiteral("number")).toString();
    try {
        const TCallerRecord record{CutText(name, TCallerRecord::NameLength),
                                   CutText(number, TCallerRecord::IDLength)};
        m_backend.CallerDB().AddRecord(record);
        return Reply::json({{QStringLiteral("name"), record.CallerName},
                            {QStringLiteral("number"), record.CallerID}},
                           201);
    } catch (const EIniDBException& e) {
        return Reply::error(statusOf(e), e.message());
    }
}

TWebServer::Reply TWebServer::updateCaller(const QString& name, const QHttpServerRequest& request)
{
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    if (!doc.isObject() || !doc.object().value(QStringLiteral("number")).isString())
        return Reply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    const QString number = doc.object().value(QStringLiteral("number")).toString();
    try {
        const TCallerRecord record{CutText(name, TCallerRecord::NameLength),
                                   CutText(number, TCallerRecord::IDLength)};
        m_backend.CallerDB().UpdRecord(record.CallerName, record);
        return Reply::json({{QStringLiteral("name"), record.CallerName},
                            {QStringLiteral("number"), record.CallerID}});
    } catch (const EIniDBException& e) {
        return Reply::error(statusOf(e), e.message());
    }
}

TWebServer::Reply TWebServer::deleteCaller(const QString& name)
{
    TIniDBase& db = m_backend.CallerDB();
    try {
        const QString key = CutText(name, TCallerRecord::NameLength);
        const QString stored = storedSpelling(db, key);
        db.DelRecord(key);
        // The picture goes with the record, as it does in the desktop program.
        const QString picture = m_backend.PictureFile(stored.isEmpty() ? key : stored);
        if (!picture.isEmpty())
            QFile::remove(picture);
        return Reply::noContent();
    } catch (const EIniDBException& e) {
        return Reply::error(statusOf(e), e.message());
    }
}

TWebServer::Reply TWebServer::callerPicture(const QString& name)
{
    QString file;
    if (!name.isEmpty()) {
        try {
            const QString stored =
                storedSpelling(m_backend.CallerDB(), CutText(name, TCallerRecord::NameLength));
            if (stored.isEmpty())
                return Reply::error(404, LanguageText(QStringLiteral("msgWebNoSuchCaller")));
            file = m_backend.PictureFile(stored);
        } catch (const EIniDBException& e) {
            return Reply::error(statusOf(e), e.message());
        }
    }
    // Callers without a picture of their own are shown with the default one.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        file = DataFilePath(QStringLiteral("Default.bmp"));
    QFile picture(file);
    if (picture.size() > MaxRequestBytes * 4 || !picture.open(QIODevice::ReadOnly))
        return Reply::error(404, LanguageText(QStringLiteral("msgWebNoSuchCaller")));
    Reply r;
    r.contentType = QByteArrayLiteral("image/bmp");
    r.body = picture.readAll();
    return r;
}

TWebServer::Reply TWebServer::setCallerPicture(const QString& name,
                                               const QHttpServerRequest& request)
{
    QString stored;
    try {
        stored = storedSpelling(m_backend.CallerDB(), CutText(name, TCallerRecord::NameLength));
    } catch (const EIniDBException& e) {
        return Reply::error(statusOf(e), e.message());
    }
    if (stored.isEmpty())
        return Reply::error(404, LanguageText(QStringLiteral("msgWebNoSuchCaller")));
    // The name is the picture's file name: one that is no plain file name gets none.
    const QString file = m_backend.PictureFile(stored);
    if (file.isEmpty())
        return Reply::error(400, LanguageText(QStringLiteral("msgInvalidCallerName")));
    QByteArray bitmap;
    QString why;
    if (!TBmpPicture::Reencode(request.body(), bitmap, why))
        return Reply::error(415, LanguageText(QStringLiteral("msgWebBadPicture")) + why);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bitmap) != bitmap.size() || !out.commit()) {
        WriteLog(QStringLiteral("Cannot write picture ") + file);
        return Reply::error(500, QStringLiteral("Cannot write picture ") + file);
    }
    return Reply::noContent();
}
