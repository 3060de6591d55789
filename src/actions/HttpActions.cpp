/*
 * Sends the call actions' HTTP requests, each with its own timeout and retries. send checks the
 * address and keeps a Pending that owns the request, its try count and one timer. attempt makes
 * one try, and answered reads its result and either ends the request or starts the timer for a
 * wait. When the timer fires, its slot makes the next try if no reply is out, or aborts the try
 * that ran too long. done moves the Pending to m_ended, which the event loop frees later, and
 * emits finished.
 */
#include "actions/HttpActions.h"

#include "common/Rt_common.h"
#include "lookup/TINETCom.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

/** The user's proxy environment, host by host, as the directory lookup reads it. */
class EnvironmentProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // An empty answer means the host is reached directly. Otherwise the text after the last
        // colon is the port: proxy.lan:3128 gives 3128, while proxy.lan or a port that does not
        // read as a number gives 80.
        const QString proxy = TINETCom::ProxyFor(query.peerHostName());
        if (proxy.isEmpty())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        const qsizetype colon = proxy.lastIndexOf(QLatin1Char(':'));
        const quint16 port = colon > 0 ? proxy.mid(colon + 1).toUShort() : 0;
        return {QNetworkProxy(QNetworkProxy::HttpProxy, colon > 0 ? proxy.left(colon) : proxy,
                              port ? port : quint16(80))};
    }
};

/**
 * The authorities HTTPS servers are checked against: the system's, or those that
 * SSL_CERT_FILE and SSL_CERT_DIR name instead, as OpenSSL itself reads them (and so the
 * MQTT connection does).
 */
QSslConfiguration tlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    if (file.isEmpty() && dir.isEmpty())
        return config;
    QList<QSslCertificate> authorities;
    if (!file.isEmpty())
        authorities << QSslCertificate::fromPath(file, QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::FixedString);
    for (const QString& folder : dir.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        authorities << QSslCertificate::fromPath(folder + QStringLiteral("/*"), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::Wildcard);
    // The certificates read here replace the default list instead of adding to it.
    config.setCaCertificates(authorities);
    return config;
}

/** The host as the log may show it: never the path, query or user of the address. */
QString hostOf(const QUrl& url)
{
    // QUrl gives -1 for an address without a port, so only a port written in the address is shown.
    const int port = url.port();
    return port > 0 ? url.host() + QLatin1Char(':') + QString::number(port) : url.host();
}

/** Why a try failed, in words of our own: Qt's texts carry the whole address. */
QString describe(QNetworkReply::NetworkError error, bool timedOut, int timeoutSeconds)
{
    if (timedOut)
        return QStringLiteral("no answer within %1 s").arg(timeoutSeconds);
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed (is the certificate trusted?)");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("proxy failed");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirected too often or to plain HTTP");
    default:
        return QStringLiteral("network error %1").arg(int(error));
    }
}

/** A failure without an answer that may pass if tried again. */
bool mayPass(QNetworkReply::NetworkError error)
{
    // These failures come back the same on every try, so they end the request at once; every other
    // error may be tried again.
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return false;
    default:
        return true;
    }
}

} // namespace

// A Pending is owned by m_inHand until done, then by m_ended until the event loop clears it. The
// raw pointer the slots capture therefore stays valid while a reply or the timer can still call
// them.
struct HttpActions::Pending
{
    Request request;
    int tries = 0;
    QNetworkReply* reply = nullptr;
    QTimer timer;
    qint64 answerBytes = 0;
    bool timedOut = false;
};

HttpActions::HttpActions(QObject* parent) : QObject(parent) {}

HttpActions::~HttpActions()
{
    for (const std::unique_ptr<Pending>& p : m_inHand) {
        if (p->reply) {
            // Disconnecting first keeps the finished signal that abort raises from reaching
            // answered for a Pending about to be freed.
            p->reply->disconnect(this);
            p->reply->abort();
            p->reply->deleteLater();
        }
    }
}

QNetworkAccessManager& HttpActions::manager()
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setProxyFactory(new EnvironmentProxies);
        m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m_tls = std::make_unique<QSslConfiguration>(tlsConfiguration());
    }
    return *m_manager;
}

void HttpActions::send(Request request)
{
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || request.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // A placeholder in the host made it no address (the rest was checked at start).
        WriteLog(LogPriority::Error, QStringLiteral("Action ") + request.action +
                                         QStringLiteral(": the address is no http(s) address "
                                                        "with this call's facts"));
        Q_EMIT finished(request.action, false);
        return;
    }
    // Past MaxInHand the request is dropped with a warning, and no finished signal is sent for it.
    if (m_inHand.size() >= size_t(MaxInHand)) {
        WriteLog(LogPriority::Warning,
                 QStringLiteral("Action ") + request.action +
                     QStringLiteral(": dropped, %1 requests are in hand").arg(MaxInHand));
        return;
    }
    auto owned = std::make_unique<Pending>();
    Pending* p = owned.get();
    p->request = std::move(request);
    p->timer.setSingleShot(true);
    connect(&p->timer, &QTimer::timeout, this, [this, p] {
        // One timer serves both waits. With no reply out, it ends the pause before a retry; with
        // one out, it ends the try, and the abort leads to answered with timedOut set.
        if (!p->reply) {
            attempt(p); // the wait before the next try is over
            return;
        }
        p->timedOut = true;
        p->reply->abort();
    });
    m_inHand.push_back(std::move(owned));
    attempt(p);
}

void HttpActions::attempt(Pending* p)
{
    ++p->tries;
    p->timedOut = false;
    p->answerBytes = 0;
    const Request& r = p->request;
    // manager() creates m_tls on the first call, so it must run before m_tls is read below.
    QNetworkAccessManager& network = manager();
    QNetworkRequest request(r.url);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Ringtell"));
    for (const auto& [name, value] : r.headers)
        request.setRawHeader(name, value);
    if (r.url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(*m_tls);
    // A GET without a body uses get. Any other method, or a GET with a body, goes out as a custom
    // request carrying the body.
    QNetworkReply* reply = r.method == "GET" && r.body.isEmpty()
                               ? network.get(request)
                               : network.sendCustomRequest(request, r.method, r.body);
    p->reply = reply;
    // What the server answers is not needed beyond its status; a long answer is not kept.
    reply->setReadBufferSize(16 * 1024);
    connect(reply, &QNetworkReply::readyRead, this, [this, p, reply] {
        p->answerBytes += reply->readAll().size();
        if (p->answerBytes > MaxAnswerBytes &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, p] { answered(p); });
    p->timer.start(r.timeoutSeconds * 1000);
}

void HttpActions::answered(Pending* p)
{
    QNetworkReply* reply = p->reply;
    // Clearing p->reply first tells the timer's slot that no try is out. deleteLater frees the
    // reply only later, so reading it below still works.
    p->reply = nullptr;
    p->timer.stop();
    reply->disconnect(this);
    reply->deleteLater();
    const Request& r = p->request;
    const QString prefix = QStringLiteral("Action ") + r.action + QStringLiteral(": ");
    const QString host = hostOf(r.url);
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;

    bool retry = false;
    QString why;
    if (status > 0) {
        // Every status below 400 counts as delivered, including a 3xx answer whose redirect was
        // not followed.
        if (status < 400) {
            WriteLog(LogPriority::Info, prefix + host + QStringLiteral(" answered %1").arg(status));
            done(p, true);
            return;
        }
        why = host + QStringLiteral(" answered %1").arg(status);
        // Of the HTTP errors, only 5xx and 429 are tried again.
        retry = status >= 500 || status == 429;
    } else {
        why = host + QStringLiteral(": ") + describe(reply->error(), p->timedOut, r.timeoutSeconds);
        retry = p->timedOut || mayPass(reply->error());
    }

    // With retries 3, the tries run from 1 to 4: after the fourth failure, tries is 4 > 3, and the
    // request gives up.
    if (!retry || p->tries > r.retries) {
        WriteLog(LogPriority::Error,
                 prefix + why +
                     (retry ? QStringLiteral("; given up after %1 tries").arg(p->tries)
                            : QStringLiteral("; not tried again")));
        done(p, false);
        return;
    }
    // The wait doubles from one second, so tries 1, 2 and 3 wait 1, 2 and 4 s. The shift is capped
    // at 10 and the result at MaxRetryWaitSeconds.
    int wait = qMin(1 << qMin(p->tries - 1, 10), MaxRetryWaitSeconds);
    // A server that says when to come back is heard, within reason.
    bool given = false;
    // Only a Retry-After in whole seconds is read, since a date fails toInt and leaves given
    // false. It can only lengthen the wait, and never past MaxRetryWaitSeconds.
    const int asked = QString::fromLatin1(reply->rawHeader("Retry-After")).trimmed().toInt(&given);
    if (given && asked > wait)
        wait = qMin(asked, MaxRetryWaitSeconds);
    WriteLog(LogPriority::Warning,
             prefix + why + QStringLiteral("; trying again in %1 s").arg(wait));
    p->timer.start(wait * 1000);
}

void HttpActions::done(Pending* p, bool delivered)
{
    const auto found =
        std::find_if(m_inHand.begin(), m_inHand.end(),
                     [p](const std::unique_ptr<Pending>& q) { return q.get() == p; });
    // A Pending that is no longer in hand has already ended, so nothing is done twice.
    if (found == m_inHand.end())
        return;
    const QString action = p->request.action;
    // This may run inside the request's own timer signal: it goes from the event loop.
    if (m_ended.empty())
        QTimer::singleShot(0, this, [this] { m_ended.clear(); });
    m_ended.push_back(std::move(*found));
    m_inHand.erase(found);
    // finished goes out after the Pending has left m_inHand, so a slot that sends again already
    // counts the freed place.
    Q_EMIT finished(action, delivered);
}
