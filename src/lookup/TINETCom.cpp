/*
 * Performs the program's HTTP and FTP fetches within limits of time, size and redirection. HttpGet
 * runs its own QNetworkAccessManager inside a local event loop and checks each redirection by the
 * kinds of host it leads from and to. For FTP, FtpConnect makes the libcurl FtpSession kept in
 * m_ftp and logs in, FtpGetFile reuses its connection, and FtpDisconnect ends it. Each blocking
 * libcurl call runs on a worker thread through runAside while this thread keeps processing events.
 */
#include "lookup/TINETCom.h"

#include "common/Rt_common.h"
#include "lookup/CurlLibrary.h"
#include "lookup/DirectoryPage.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// Deleter of a libcurl easy handle; it calls the cleanup function it was given, taken from the
// same CurlLibrary that made the handle.
struct CurlCleanup
{
    decltype(CurlLibrary::easyCleanup) cleanup = nullptr;
    void operator()(CURL* handle) const { cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

/** "host" and port of a proxy text "host:port"; port 80 when it names none or no number. */
std::pair<QString, quint16> splitProxy(const QString& proxy)
{
    const QString host = TextBefore(proxy, QStringLiteral(":")).trimmed();
    bool ok = false;
    // toUShort fails on text that is no number or beyond 65535; "h:8080" gives ("h", 8080), while
    // "h:x" gives ("h", 80).
    const quint16 port = proxy.contains(QLatin1Char(':'))
                             ? TextAfter(proxy, QStringLiteral(":")).trimmed().toUShort(&ok)
                             : 0;
    return {host, ok && port > 0 ? port : quint16(80)};
}

/** The kinds of a host's addresses: the address itself, else those its name resolves to. */
void kindsOfHost(const QString& host, QObject* context, const std::function<void(int)>& done)
{
    QString name = host;
    // An IPv6 address in URL form, such as "[::1]", loses its brackets so that QHostAddress can
    // parse it.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        done(TINETCom::KindOf(literal));
        return;
    }
    // Names under localhost count as loopback without a lookup.
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        name.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive)) {
        done(TINETCom::LoopbackHost);
        return;
    }
    // The lookup is asynchronous: done runs later from the event loop, and not at all when context
    // is destroyed first. The kinds of all resolved addresses are or-ed, so a name with a public
    // and a private address carries both.
    QHostInfo::lookupHost(name, context, [done](const QHostInfo& info) {
        int kinds = 0;
        for (const QHostAddress& address : info.addresses())
            kinds |= TINETCom::KindOf(address);
        // A name that does not resolve here leads nowhere on this machine's networks (a
        // proxy may still reach it on the Internet).
        done(kinds ? kinds : int(TINETCom::PublicHost));
    });
}

} // namespace

TINETCom::HostKind TINETCom::KindOf(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address in IPv6 form
    if (isV4) {
        // in compares the top bits of v4 and net: with net 0xac100000 and 12 bits, 0xac1f0001
        // shifts to 0xac1 as the net does and lies inside, while 0xac200001 gives 0xac2 and does
        // not.
        const auto in = [v4](quint32 net, int bits) {
            return (v4 >> (32 - bits)) == (net >> (32 - bits));
        };
        // 0.0.0.0/8 reaches this machine on Linux.
        if (in(0x7f000000, 8) || in(0x00000000, 8))
            return LoopbackHost;
        if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) ||
            in(0x64400000, 10) /* carrier-grade NAT */ || in(0xa9fe0000, 16) /* link-local */ ||
            in(0xe0000000, 4) /* multicast */ || v4 == 0xffffffff)
            return LocalNetworkHost;
        return PublicHost;
    }
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6))
        return LoopbackHost;
    if (address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address.isMulticast())
        return LocalNetworkHost;
    return PublicHost;
}

bool TINETCom::RedirectAllowed(int from, int to)
{
    // The target may have no kind besides public ones and those of the origin. A public page may
    // not send to loopback or the local network, a page of the local network may send within it or
    // to public hosts, and a loopback page may send to loopback.
    return (to & ~(PublicHost | from)) == 0;
}

/** One FTP session: a libcurl handle whose connection (and log-in) its requests share. */
struct TINETCom::FtpSession
{
    explicit FtpSession(const CurlLibrary& library)
        : curl(library), handle(curl.easyInit(), CurlCleanup{curl.easyCleanup})
    {}

    const CurlLibrary& curl;
    CurlHandle handle;
    QByteArray baseUrl; // "ftp://host:port/"
    QByteArray user;
    QByteArray password;
    // Starts when the session is made, so the log-in and every later request draw on one shared
    // time budget.
    QDeadlineTimer deadline{FtpTimeLimitMs};
    // Set on the calling thread by runAside and read by progress on the worker thread.
    std::atomic<bool> abort{false};
    QByteArray data;
    // Failure text that libcurl writes; perform empties it first so that an old message is not
    // logged with a new result.
    char error[CURL_ERROR_SIZE] = {};

    static size_t write(char* ptr, size_t size, size_t count, void* self)
    {
        auto* session = static_cast<FtpSession*>(self);
        const size_t bytes = size * count;
        // Checked before appending, so data never grows past FtpFileLimit; returning a count other
        // than bytes makes libcurl end the transfer.
        if (qint64(session->data.size()) + qint64(bytes) > FtpFileLimit)
            return 0; // ends the transfer with a write error
        session->data.append(ptr, qsizetype(bytes));
        return bytes;
    }

    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // libcurl calls this repeatedly during a transfer, and a nonzero return aborts it, so
        // abort takes effect before any timeout.
        return static_cast<FtpSession*>(self)->abort ? 1 : 0;
    }

    /** Sets what every request of the session shares. */
    void configure()
    {
        CURL* h = handle.get();
        curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
        // Only ftp, so no address can lead this handle to another protocol.
        curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        // Only the proxy chosen here: libcurl would otherwise read ftp_proxy on its own.
        curl.easySetopt(h, CURLOPT_PROXY, "");
        curl.easySetopt(h, CURLOPT_USERNAME, user.constData());
        curl.easySetopt(h, CURLOPT_PASSWORD, password.constData());
        curl.easySetopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        // Binary mode, so the file arrives byte for byte and its length can be compared with the
        // size the server reports.
        curl.easySetopt(h, CURLOPT_TRANSFERTEXT, 0L);
        // A file the server announces as larger is refused before it comes; write covers files
        // whose size is not announced.
        curl.easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FtpFileLimit));
        curl.easySetopt(h, CURLOPT_WRITEFUNCTION, &FtpSession::write);
        curl.easySetopt(h, CURLOPT_WRITEDATA, this);
        curl.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
        curl.easySetopt(h, CURLOPT_XFERINFOFUNCTION, &FtpSession::progress);
        curl.easySetopt(h, CURLOPT_XFERINFODATA, this);
        curl.easySetopt(h, CURLOPT_ERRORBUFFER, error);
    }

    /** One request on the session's connection; runs on the worker thread. */
    CURLcode perform(const QByteArray& url, bool body)
    {
        CURL* h = handle.get();
        // At least 1 ms: libcurl reads a zero timeout as no limit, so an expired deadline must not
        // become 0.
        const qint64 left = std::max<qint64>(deadline.remainingTime(), 1);
        curl.easySetopt(h, CURLOPT_URL, url.constData());
        // Without a body only the commands run: on the start folder this is the log-in, on a file
        // it asks for the size.
        curl.easySetopt(h, CURLOPT_NOBODY, body ? 0L : 1L);
        curl.easySetopt(h, CURLOPT_TIMEOUT_MS, long(left));
        curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(left));
        error[0] = 0;
        data.clear();
        return curl.easyPerform(h);
    }
};

TINETCom::TINETCom(const bool& debugMode, QObject* parent) : QObject(parent), m_debugMode(debugMode)
{}

TINETCom::~TINETCom() = default;

QString TINETCom::ProxyFor(const QString& host)
{
    const QString proxy = GetInternetProxy();
    if (proxy.isEmpty())
        return {};
    QString target = host.toLower();
    if (target.startsWith(QLatin1Char('[')) && target.endsWith(QLatin1Char(']')))
        target = target.mid(1, target.size() - 2);
    // NO_PROXY counts only when no_proxy is not set.
    const QString exceptions = qEnvironmentVariable("no_proxy", qEnvironmentVariable("NO_PROXY"));
    for (QString entry : exceptions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return {};
        if (entry.count(QLatin1Char(':')) == 1) // "host:port": the host is what counts
            entry = TextBefore(entry, QStringLiteral(":"));
        // For "*.b.c" both steps leave "b.c", which matches "b.c" and "a.b.c" but not "ab.c",
        // since a dot must come before the entry.
        if (entry.startsWith(QLatin1String("*.")))
            entry = entry.mid(1);
        if (entry.startsWith(QLatin1Char('.')))
            entry = entry.mid(1);
        if (!entry.isEmpty() && (target == entry || target.endsWith(QLatin1Char('.') + entry)))
            return {};
    }
    return proxy;
}

void TINETCom::debugLog(const QString& text) const
{
    if (m_debugMode)
        WriteLog(LogPriority::Debug, text);
}

QString TINETCom::HttpGet(const QString& url)
{
    return HttpGet(url, nullptr);
}

QString TINETCom::HttpGet(const QString& url, bool* ok)
{
    QString address = url;
    if (address.left(4).toUpper() != QLatin1String("HTTP"))
        address.prepend(QLatin1String("http://"));
    const QUrl target(address, QUrl::TolerantMode);

    // A client of its own for every fetch: one entered again while another waits does
    // not disturb it.
    QNetworkAccessManager manager;
    const QString proxy = ProxyFor(target.host());
    if (proxy.isEmpty()) {
        // NoProxy also overrides any application-wide proxy, so a host exempted by no_proxy is
        // reached directly.
        manager.setProxy(QNetworkProxy::NoProxy);
    } else {
        const auto [host, port] = splitProxy(proxy);
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, port));
        debugLog(QStringLiteral("Using PROXY ") + proxy);
    }

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    // Each redirection is looked at before it is followed (redirected, below).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(HttpMaxRedirects);

    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The reply holds no more than this in memory before it is read here.
    reply->setReadBufferSize(256 * 1024);

    QByteArray body;
    bool capped = false, timedOut = false;
    QEventLoop loop;
    // Reads at most what is left below HttpBodyLimit. If the limit is reached while more is
    // coming, the reply is aborted and capped makes that abort count as a complete page.
    const auto take = [&] {
        body += reply->read(HttpBodyLimit - body.size());
        if (body.size() >= HttpBodyLimit && !reply->isFinished() && !capped) {
            // Enough of a page that keeps coming: what arrived is the page.
            capped = true;
            reply->abort();
        }
    };
    // The kinds of the host the fetch was asked for, found at the first redirection.
    int askedKinds = 0;
    QUrl current = target;
    QString refusedRedirect;
    // Qt holds the redirection until redirectAllowed is emitted; decide either emits it or aborts
    // the reply, noting the refused address for the message.
    connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
        QNetworkReply* r = reply.get();
        const auto decide = [&, r, to](int toKinds) {
            if (RedirectAllowed(askedKinds, toKinds)) {
                current = to;
                Q_EMIT r->redirectAllowed();
                return;
            }
            refusedRedirect = to.toDisplayString();
            r->abort();
        };
        // Leaving https is refused at once, without a lookup.
        if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
            refusedRedirect = to.toDisplayString();
            r->abort();
            return;
        }
        const auto withAsked = [&, r, to, decide] {
            // The same host as the one asked for is no new place.
            if (to.host().compare(target.host(), Qt::CaseInsensitive) == 0)
                decide(askedKinds);
            else
                kindsOfHost(to.host(), r, decide);
        };
        // The asked host is looked up at the first redirection, and its kinds are kept for later
        // ones.
        if (askedKinds != 0) {
            withAsked();
        } else {
            // r is the context: when the reply is gone, the lookup's answer is dropped.
            kindsOfHost(target.host(), r, [&, withAsked](int kinds) {
                askedKinds = kinds;
                withAsked();
            });
        }
    });
    connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may end the wait up to 5 % early.
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    limit.start(HttpTimeLimitMs);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // Every event loop was told to end (the program is stopping): no more waiting.
        timedOut = true;
        reply->abort();
    }
    limit.stop();
    // Takes what arrived after the last readyRead; a capped body already holds the limit.
    if (!capped)
        take();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    quint32 code = 0;
    QString failure;
    // A capped page is a success: code 0, no failure, and the body holds its first HttpBodyLimit
    // bytes.
    if (capped) {
        code = 0;
    } else if (timedOut) {
        code = quint32(QNetworkReply::TimeoutError);
        failure = QStringLiteral("No answer from %1 within %2 s")
                      .arg(target.host())
                      .arg(HttpTimeLimitMs / 1000);
    } else if (!refusedRedirect.isEmpty()) {
        code = quint32(QNetworkReply::InsecureRedirectError);
        failure = QStringLiteral("The page at %1 sends to %2, which is not followed: a "
                                 "page of this machine or its network, or no longer encrypted")
                      .arg(target.host(), refusedRedirect);
    } else if (error != QNetworkReply::NoError && status != 401 && status != 407) {
        // Example: a 404 answer gives code 404, while a connection that fails without a status
        // gives Qt's error number.
        code = status >= 400 ? quint32(status) : quint32(error);
        failure = reply->errorString();
    }
    WriteLog(code == 0 ? LogPriority::Info : LogPriority::Warning,
             QStringLiteral("RequestDone Error = ") + QString::number(code));
    if (ok)
        *ok = failure.isEmpty() && code == 0;
    if (!failure.isEmpty() || code != 0)
        return QStringLiteral("ERROR : ") + failure;
    return DecodePage(body, reply->rawHeader("Content-Type"));
}

void TINETCom::runAside(const std::function<void()>& work, std::atomic<bool>& abort)
{
    // Written only by the queued call, which runs on this thread inside loop.exec, so it needs no
    // lock.
    bool finished = false;
    QEventLoop loop;
    QObject receiver; // the end is told on this thread, through its event queue
    // Captures by reference; the join below keeps this frame alive until work and its posting are
    // done.
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(
            &receiver,
            [&] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    if (!finished)
        loop.exec();
    if (!finished) // the program is stopping: the transfer gives up at once
        abort = true;
    // Waits for work in every case; with abort set, the progress callback makes libcurl give up
    // soon.
    worker.join();
}

bool TINETCom::FtpConnect(const QString& host, const QString& port, const QString& user,
                          const QString& password)
{
    // An earlier session is ended first, so one TINETCom holds at most one session.
    FtpDisconnect();
    m_connected = false;
    QString unavailable;
    const CurlLibrary* curl = CurlLibrary::get(unavailable);
    if (!curl) {
        m_lastResult = qint32(CURLE_FAILED_INIT);
        WriteLog(LogPriority::Error, QStringLiteral("No FTP download: ") + unavailable);
        return false;
    }
    m_ftp = std::make_unique<FtpSession>(*curl);
    FtpSession& s = *m_ftp;
    if (!s.handle)
        return false;

    QString connectHost = host;
    int connectPort = port.toInt();
    if (connectPort <= 0 || connectPort > 65535)
        connectPort = 21;
    QString login = user;
    const QString proxy = ProxyFor(host);
    if (!proxy.isEmpty()) {
        // An FTP proxy: the session goes to the proxy, which is asked for user@host.
        const auto [proxyHost, proxyPort] = splitProxy(proxy);
        // Example: user u, host h and port 2121 give the login "u@h:2121", sent to the proxy's
        // host and port; with port 21 the login is "u@h".
        login = user + QLatin1Char('@') + host;
        if (connectPort != 21)
            login += QLatin1Char(':') + QString::number(connectPort);
        connectHost = proxyHost;
        connectPort = proxyPort;
        debugLog(QStringLiteral("Using PROXY ") + proxy);
    }
    QUrl base;
    base.setScheme(QStringLiteral("ftp"));
    base.setHost(connectHost);
    base.setPort(connectPort);
    base.setPath(QStringLiteral("/"));
    s.baseUrl = base.toEncoded();
    s.user = login.toUtf8();
    s.password = password.toUtf8();
    s.configure();

    // Log-in only: a request without a body on the start folder.
    CURLcode result = CURLE_OK;
    // An empty host or an invalid address fails as malformed without any network traffic.
    if (base.isValid() && !connectHost.isEmpty())
        runAside([&] { result = s.perform(s.baseUrl, false); }, s.abort);
    else
        result = CURLE_URL_MALFORMAT;
    m_lastResult = qint32(result);
    // Only a finished log-in lets FtpGetFile run.
    if (result == CURLE_OK)
        m_connected = true;
    debugLog(QStringLiteral("FtpClientSessionConnected, Error = ") + QString::number(result) +
             (s.error[0] ? QStringLiteral(" ") + QString::fromUtf8(s.error) : QString()));
    return m_connected;
}

bool TINETCom::FtpGetFile(const QString& remoteName, const QString& localPath)
{
    m_lastResult = -1;
    if (!m_ftp || !m_connected)
        return false;
    FtpSession& s = *m_ftp;
    // toPercentEncoding also encodes "/", so remoteName names one file in the start folder, not a
    // path.
    const QByteArray url = s.baseUrl + QUrl::toPercentEncoding(remoteName);

    // The size first, so that a transfer that ends early is known for what it is.
    curl_off_t expected = -1;
    CURLcode result = CURLE_OK;
    // Both requests run in one trip to the worker. When the size request fails, expected stays -1
    // and the fetch still runs.
    runAside(
        [&] {
            if (s.perform(url, false) == CURLE_OK)
                s.curl.easyGetinfo(s.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            result = s.perform(url, true);
        },
        s.abort);
    m_lastResult = qint32(result);
    debugLog(QStringLiteral("FtpClientRequestDone, TFtpRequest = Get, Error = ") +
             QString::number(result) +
             (s.error[0] ? QStringLiteral(" ") + QString::fromUtf8(s.error) : QString()));
    if (result != CURLE_OK)
        return false;
    // Example: the server reports 5000 bytes and 4096 arrive, giving CURLE_PARTIAL_FILE; an
    // unknown size of -1 skips the check.
    if (expected >= 0 && curl_off_t(s.data.size()) != expected) {
        m_lastResult = qint32(CURLE_PARTIAL_FILE);
        debugLog(QStringLiteral("FtpClientRequestDone, %1 of %2 bytes")
                     .arg(s.data.size())
                     .arg(qint64(expected)));
        return false;
    }

    QFile file(localPath);
    // fsync puts the bytes on disk before UpdateDirectoryList renames the file over the list.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(s.data) == s.data.size() && file.flush() &&
                         ::fsync(file.handle()) == 0;
    file.close();
    s.data.clear();
    if (!written)
        m_lastResult = qint32(CURLE_WRITE_ERROR);
    return m_lastResult == 0;
}

void TINETCom::FtpDisconnect()
{
    if (!m_ftp)
        return;
    // Cleaning the handle up says QUIT to the server, which may take a moment.
    std::unique_ptr<FtpSession> session = std::move(m_ftp);
    session->curl.easySetopt(session->handle.get(), CURLOPT_TIMEOUT_MS, 5000L);
    // Cleanup runs on the worker thread; the session itself goes when this function returns.
    runAside([&] { session->handle.reset(); }, session->abort);
    if (m_connected)
        debugLog(QStringLiteral("FtpClientSessionClosed, Error = 0"));
    m_connected = false;
}
