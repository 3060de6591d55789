/*
 * Drives TINETCom's blocking HttpGet and its FTP session calls against servers on the loopback
 * interface, and checks both the text each call returns and the lines the client writes to its
 * log. initTestCase builds one HttpTestServer that all HTTP tests share; it holds pages in several
 * charsets, status replies, redirects, a path that never answers and one that never ends. init
 * clears the log file and the proxy variables before each test, so each test sees only its own log
 * lines and starts without a proxy. Proxy tests point http_proxy at that same server, so fetches
 * for hosts that do not resolve still reach it, and its requests list shows what was asked. FTP
 * tests start an FtpTestServer of their own over a temporary folder.
 */
#include "FtpTestServer.h"
#include "HttpTestServer.h"
#include "LogLines.h"

#include "common/Rt_common.h"
#include "lookup/TINETCom.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QtTest>

/**
 * The web client against real servers on loopback: the test's own HTTP server (pages,
 * statuses, a redirect, no answer, no end) and pyftpdlib as FTP server.
 */
class TestINETCom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void httpGet_data();
    void httpGet();
    void refusedConnectionIsAnError();
    void timeLimitEndsARequestThatHangs();
    void pageWithoutEndIsCapped();
    void proxyCarriesTheRequest_data();
    void proxyCarriesTheRequest();
    void hostKinds_data();
    void hostKinds();
    void redirectsStayOffPrivateHosts_data();
    void redirectsStayOffPrivateHosts();
    void enteredAgainWhileWaiting();

    void ftp_data();
    void ftp();
    void ftpKeepsTheEventLoopRunning();
    void ftpProxyIsAskedForUserAtHost();

private:
    // Returns a loopback port that had a listener only while this call ran, so a request to it
    // finds no listener afterwards.
    static quint16 closedPort();
    // Folder the FTP servers serve; each FTP test writes the files it needs into it before
    // starting a server.
    QString m_ftpRoot;
    // Passed to every TINETCom; init sets it back to false, so only tests that set it see debug
    // lines such as "Using PROXY".
    bool m_debug = false;
    // One server for the whole run, so its abandoned counter and requests list keep growing across
    // tests; tests read them before their request and compare against that.
    std::unique_ptr<HttpTestServer> m_http;
};

quint16 TestINETCom::closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; serverPort then reads which one it picked.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

void TestINETCom::initTestCase()
{
    m_http = std::make_unique<HttpTestServer>();
    // The same text with one non-ASCII letter, sent three ways: in UTF-8, in ISO-8859-1 named by
    // the Content-Type header, and in ISO-8859-1 named only by a meta tag; httpGet expects all
    // three to decode to the same string.
    m_http->page("/utf8", "<td>M\xc3\xbcller</td>", "text/html; charset=utf-8");
    m_http->page("/latin1", "<td>M\xfcller</td>", "text/html; charset=ISO-8859-1");
    m_http->page("/meta", "<meta charset=\"iso-8859-1\"><td>M\xfcller</td>", "text/html");
    m_http->status("/missing", 404, "Not Found", "<h1>gone</h1>");
    m_http->status("/broken", 500, "Internal Server Error");
    m_http->status("/login", 401, "Unauthorized", "<p>Name: Hidden</p>");
    m_http->status("/proxylogin", 407, "Proxy Authentication Required", "<p>Name: Proxy</p>");
    // /moved redirects within this server; the three below name a loopback address, localhost and
    // a private-network address, which redirectsStayOffPrivateHosts expects to be refused when the
    // first request went to a public host.
    m_http->redirect("/moved", "/utf8");
    m_http->redirect("/to-loopback", "http://127.0.0.9:8081/admin");
    m_http->redirect("/to-localhost", "http://localhost:8081/admin");
    m_http->redirect("/to-private", "http://10.0.0.9:8081/admin");
    m_http->page("/admin", "<td>Router admin</td>");
    // /hang feeds the time-limit test and /endless the body-limit test.
    m_http->hang("/hang");
    m_http->endless("/endless");
    // Created once; the FTP tests overwrite list.bin and small.txt in it each time they run.
    m_ftpRoot = QDir::tempPath() + QStringLiteral("/ftp-root");
    QDir().mkpath(m_ftpRoot);
}

void TestINETCom::init()
{
    // Each test counts the log lines it produced, so the log left by earlier tests is removed
    // first.
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    // Both spellings of each variable are cleared, because proxy tests set them and a leftover
    // value would send later fetches through the test server.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    m_debug = false;
}

void TestINETCom::httpGet_data()
{
    // url is passed to HttpGet as it stands; text is the expected return, or just the "ERROR : "
    // prefix for a failure; log is the one expected log line, and an empty log means any nonzero
    // code.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("log");

    const HttpTestServer& s = *m_http;
    const QString ok = QStringLiteral("RequestDone Error = 0");
    const QString mueller = QString::fromUtf8("<td>Müller</td>");
    // address() gives host, port and path without a scheme, so HttpGet has to add one itself.
    QTest::newRow("UTF-8 page, no scheme given")
        << s.address(QStringLiteral("/utf8")) << mueller << ok;
    // An upper-case scheme has to be recognised as a scheme, so the same page comes back.
    QTest::newRow("scheme in any case kept")
        << QStringLiteral("HTTP://") + s.address(QStringLiteral("/utf8")) << mueller << ok;
    QTest::newRow("ISO-8859-1 by the header") << s.url(QStringLiteral("/latin1")) << mueller << ok;
    QTest::newRow("ISO-8859-1 by a meta tag")
        << s.url(QStringLiteral("/meta"))
        << QString::fromUtf8("<meta charset=\"iso-8859-1\"><td>Müller</td>") << ok;
    QTest::newRow("redirect followed") << s.url(QStringLiteral("/moved")) << mueller << ok;
    // 401 and 407 count as success: their body is returned and the log shows error 0, unlike 404
    // and 500 below.
    QTest::newRow("401 gives its body")
        << s.url(QStringLiteral("/login")) << QStringLiteral("<p>Name: Hidden</p>") << ok;
    // An empty URL fails without a fixed code, so the test only checks that the logged code is not
    // 0.
    QTest::newRow("no host") << QString() << QStringLiteral("ERROR : ") << QString();
    QTest::newRow("407 gives its body")
        << s.url(QStringLiteral("/proxylogin")) << QStringLiteral("<p>Name: Proxy</p>") << ok;
    QTest::newRow("404 is an error")
        << s.url(QStringLiteral("/missing")) << QStringLiteral("ERROR : ")
        << QStringLiteral("RequestDone Error = 404");
    QTest::newRow("500 is an error")
        << s.url(QStringLiteral("/broken")) << QStringLiteral("ERROR : ")
        << QStringLiteral("RequestDone Error = 500");
}

void TestINETCom::httpGet()
{
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(QString, log);

    TINETCom inet(m_debug);
    bool ok = false;
    const QString got = inet.HttpGet(url, &ok);
    // For a failure only the prefix is known; the message must add something after it.
    if (text.startsWith(QLatin1String("ERROR : "))) {
        QVERIFY2(got.startsWith(text) && got.size() > text.size(), qPrintable(got));
        QVERIFY(!ok);
    } else {
        QCOMPARE(got, text);
        QVERIFY(ok);
    }
    const QStringList lines = LogLines();
    // Every HttpGet writes exactly one RequestDone line, whether it succeeds or fails.
    QCOMPARE(lines.size(), 1);
    if (log.isEmpty()) // some failure code
        QVERIFY2(lines.first().startsWith(QLatin1String("RequestDone Error = ")) &&
                     lines.first() != QLatin1String("RequestDone Error = 0"),
                 qPrintable(lines.first()));
    else
        QCOMPARE(lines.first(), log);
}

void TestINETCom::refusedConnectionIsAnError()
{
    TINETCom inet(m_debug);
    const QString got = inet.HttpGet(QStringLiteral("127.0.0.1:%1/q").arg(closedPort()));
    QVERIFY2(got.startsWith(QLatin1String("ERROR : ")), qPrintable(got));
    // The log carries QNetworkReply's numeric error code, so a refusal shows as
    // ConnectionRefusedError.
    QCOMPARE(LogLines(), QStringList{QStringLiteral("RequestDone Error = %1")
                                         .arg(int(QNetworkReply::ConnectionRefusedError))});
}

void TestINETCom::timeLimitEndsARequestThatHangs()
{
    TINETCom inet(m_debug);
    // Read before the request, because the counter is shared with earlier tests.
    const int abandoned = m_http->abandoned;
    QElapsedTimer elapsed;
    elapsed.start();
    const QString got = inet.HttpGet(m_http->url(QStringLiteral("/hang")));
    // Not sooner than the limit (the server never answers, so only the limit ends it).
    QVERIFY(elapsed.elapsed() >= TINETCom::HttpTimeLimitMs - 50);
    QVERIFY2(got.startsWith(QLatin1String("ERROR : ")), qPrintable(got));
    QCOMPARE(LogLines(),
             QStringList{
                 QStringLiteral("RequestDone Error = %1").arg(int(QNetworkReply::TimeoutError))});
    // The connection is given up, not left open.
    QTRY_COMPARE_WITH_TIMEOUT(m_http->abandoned, abandoned + 1, 30000);
}

void TestINETCom::pageWithoutEndIsCapped()
{
    TINETCom inet(m_debug);
    const QString got = inet.HttpGet(m_http->url(QStringLiteral("/endless")));
    // /endless never finishes, so the result is cut to exactly HttpBodyLimit characters and still
    // logs error 0.
    QCOMPARE(got.size(), qsizetype(TINETCom::HttpBodyLimit));
    QVERIFY(got.startsWith(QLatin1String("xxxx")));
    QCOMPARE(LogLines(), QStringList{QStringLiteral("RequestDone Error = 0")});
}

void TestINETCom::proxyCarriesTheRequest_data()
{
    // noProxy goes into no_proxy when it is not empty; proxied says whether the request should
    // reach the proxy at all.
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("through the proxy") << QString() << false << true;
    QTest::newRow("debug mode names the proxy") << QString() << true << true;
    // A leading-dot entry covers every host in that domain; entries are separated by commas, with
    // blanks allowed.
    QTest::newRow("no_proxy names the domain")
        << QStringLiteral("localhost, .directory.test") << true << false;
    QTest::newRow("no_proxy names the host")
        << QStringLiteral("www.directory.test") << false << false;
    // An entry for a different host leaves the proxy in use.
    QTest::newRow("no_proxy names another") << QStringLiteral("example.org") << false << true;
}

void TestINETCom::proxyCarriesTheRequest()
{
    QFETCH(QString, noProxy);
    QFETCH(bool, debug);
    QFETCH(bool, proxied);

    // The test server is the proxy: a proxied request names the whole address.
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(m_http->port());
    // Here http_proxy has a scheme and a trailing slash; redirectsStayOffPrivateHosts sets it
    // bare, so both forms get tested.
    qputenv("http_proxy", (QStringLiteral("http://") + proxy + QStringLiteral("/")).toUtf8());
    if (!noProxy.isEmpty())
        qputenv("no_proxy", noProxy.toUtf8());
    m_debug = debug;
    TINETCom inet(m_debug);
    // requests is shared by all tests; only entries from this index on belong to this fetch.
    const qsizetype before = m_http->requests.size();
    // The host does not resolve, so only a fetch through the proxy can succeed.
    const QString got = inet.HttpGet(QStringLiteral("www.directory.test/utf8?n=5551234567"));
    if (!proxied) {
        // Straight to a host that does not exist.
        QVERIFY2(got.startsWith(QLatin1String("ERROR : ")), qPrintable(got));
        QCOMPARE(m_http->requests.size(), before);
        QVERIFY(!LogLines().join(QLatin1Char('\n')).contains(QLatin1String("Using PROXY")));
        return;
    }
    QCOMPARE(got, QString::fromUtf8("<td>Müller</td>"));
    // A proxied request line carries the absolute URL, query included, which shows the server was
    // used as a proxy.
    QCOMPARE(m_http->requests.value(before),
             QByteArray("GET http://www.directory.test/utf8?n=5551234567 HTTP/1.1"));
    QStringList expected{QStringLiteral("RequestDone Error = 0")};
    if (debug)
        expected.prepend(QStringLiteral("Using PROXY ") + proxy);
    QCOMPARE(LogLines(), expected);
}

void TestINETCom::hostKinds_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("kind");
    // The kinds are bit flags; hostKinds combines them with | and ~.
    const int loopback = TINETCom::LoopbackHost, local = TINETCom::LocalNetworkHost,
              pub = TINETCom::PublicHost;
    for (const char* a : {"127.0.0.1", "127.0.0.9", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1"})
        QTest::newRow(a) << QString::fromLatin1(a) << loopback;
    // Private, link-local, shared 100.64/10, multicast and broadcast IPv4; unique-local,
    // link-local and multicast IPv6; and IPv4-mapped private addresses all count as local network.
    for (const char* a :
         {"10.0.0.9", "172.16.0.1", "172.31.255.255", "192.168.178.1", "169.254.1.1", "100.64.0.1",
          "224.0.0.251", "255.255.255.255", "fd00::1", "fe80::1", "ff02::1", "::ffff:192.168.0.1"})
        QTest::newRow(a) << QString::fromLatin1(a) << local;
    // Each lies just outside a range above: 172.32 is past 172.16/12, 192.169 past 192.168/16 and
    // 100.128 past 100.64/10.
    for (const char* a : {"172.32.0.1", "192.169.0.1", "100.128.0.1", "8.8.8.8", "2001:db8::1"})
        QTest::newRow(a) << QString::fromLatin1(a) << pub;
}

void TestINETCom::hostKinds()
{
    QFETCH(QString, address);
    QFETCH(int, kind);
    QCOMPARE(int(TINETCom::KindOf(QHostAddress(address))), kind);
    // Public hosts are always fine, the others only when the address asked for was of
    // their kind too (a host of several kinds needs each of them allowed).
    const int others =
        (TINETCom::PublicHost | TINETCom::LocalNetworkHost | TINETCom::LoopbackHost) & ~kind;
    QVERIFY(TINETCom::RedirectAllowed(kind, kind | TINETCom::PublicHost));
    QCOMPARE(TINETCom::RedirectAllowed(others, kind), kind == TINETCom::PublicHost);
}

void TestINETCom::redirectsStayOffPrivateHosts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("followed");
    // The test server is also the proxy of every fetch, so no request leaves this machine
    // whatever the redirection names; "www.directory.test" stands for a directory on the
    // Internet (it resolves to nothing here).
    const QString internet = QStringLiteral("http://www.directory.test");
    // The test server's own URL, so the first request goes to a loopback host.
    const QString house = m_http->url();
    QTest::newRow("from the Internet to this machine")
        << internet + QStringLiteral("/to-loopback") << false;
    QTest::newRow("from the Internet to localhost")
        << internet + QStringLiteral("/to-localhost") << false;
    QTest::newRow("from the Internet to the local network")
        << internet + QStringLiteral("/to-private") << false;
    QTest::newRow("from the Internet within its host")
        << internet + QStringLiteral("/moved") << true;
    // When the first request was to this machine, a redirect to another loopback address is
    // followed.
    QTest::newRow("from this machine to this machine")
        << house + QStringLiteral("/to-loopback") << true;
}

void TestINETCom::redirectsStayOffPrivateHosts()
{
    QFETCH(QString, url);
    QFETCH(bool, followed);
    // Every fetch, the redirected one included, goes through the test server as proxy, so its
    // request count shows whether the redirect was followed.
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(m_http->port()).toUtf8());
    TINETCom inet(m_debug);
    const qsizetype before = m_http->requests.size();
    bool ok = false;
    const QString got = inet.HttpGet(url, &ok);
    QCOMPARE(ok, followed);
    if (followed) {
        QVERIFY2(got == QStringLiteral("<td>Router admin</td>") ||
                     got == QString::fromUtf8("<td>Müller</td>"),
                 qPrintable(got));
        // Two requests: the first page and the redirect target.
        QCOMPARE(m_http->requests.size(), before + 2);
        return;
    }
    // Refused before it was asked for, and said why.
    QVERIFY2(got.startsWith(QLatin1String("ERROR : ")) && got.contains(QLatin1String("/admin")),
             qPrintable(got));
    // Only the first request reached the server; the refused target's URL appears in the error
    // text.
    QCOMPARE(m_http->requests.size(), before + 1);
}

void TestINETCom::enteredAgainWhileWaiting()
{
    // Added here rather than in initTestCase; the test then expects held() to count the waiting
    // request and releaseHeld to answer it with the given body.
    m_http->hang("/held");
    TINETCom inet(m_debug);
    QString inner;
    // While the first fetch waits, a second one runs to its end inside it; then the first
    // gets its answer, once the server has its request: the two requests travel apart, and
    // the first may arrive after the second has been answered.
    QTimer::singleShot(0, this, [&] {
        inner = inet.HttpGet(m_http->url(QStringLiteral("/latin1")));
        QTRY_COMPARE_WITH_TIMEOUT(m_http->held(), 1, 30000);
        m_http->releaseHeld("outer page");
    });
    const QString outer = inet.HttpGet(m_http->url(QStringLiteral("/held")));
    QCOMPARE(inner, QString::fromUtf8("<td>Müller</td>"));
    QCOMPARE(outer, QStringLiteral("outer page"));
    // Each of the two calls writes its own RequestDone line.
    QCOMPARE(LogLines(), QStringList(2, QStringLiteral("RequestDone Error = 0")));
}

void TestINETCom::ftp_data()
{
    // cut makes the server break off the data transfer; connects and downloads are the expected
    // results of FtpConnect and FtpGetFile.
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("downloads");
    QTest::newRow("download") << false << QStringLiteral("secret") << QStringLiteral("list.bin")
                              << true << true;
    QTest::newRow("login refused")
        << false << QStringLiteral("wrong") << QStringLiteral("list.bin") << false << false;
    // The login works but the file is missing, so the get fails while the session stays connected.
    QTest::newRow("no such file") << false << QStringLiteral("secret")
                                  << QStringLiteral("nothing.bin") << true << false;
    QTest::newRow("transfer cut half-way")
        << true << QStringLiteral("secret") << QStringLiteral("list.bin") << true << false;
}

void TestINETCom::ftp()
{
    QFETCH(bool, cut);
    QFETCH(QString, password);
    QFETCH(QString, remote);
    QFETCH(bool, connects);
    QFETCH(bool, downloads);

    // Binary mode: every byte value, CR LF and lone LF arrive as they are.
    QByteArray content;
    // The bytes cycle through the values 0 to 250 across 100000 bytes.
    for (int i = 0; i < 100000; ++i)
        content += char(i % 251);
    // A CR LF, a lone LF and a lone CR at the end, which an ASCII-mode transfer would change.
    content += "\r\n\n\r";
    QFile file(m_ftpRoot + QStringLiteral("/list.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // Accounts are given as user:password; cut is passed on to the server.
    FtpTestServer server(m_ftpRoot, {QStringLiteral("demo:secret")}, cut);
    QVERIFY2(server.start(), qPrintable(server.error()));
    TINETCom inet(m_debug);
    const QString local = QDir::tempPath() + QStringLiteral("/downloaded.bin");
    // Removed first, so the existence check below only sees what this run wrote.
    QFile::remove(local);

    QCOMPARE(inet.FtpConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                             QStringLiteral("demo"), password),
             connects);
    // Connected matches the FtpConnect result, also when the login is refused.
    QCOMPARE(inet.Connected(), connects);
    // FtpGetFile is called even after a refused login and must then return false.
    QCOMPARE(inet.FtpGetFile(remote, local), downloads);
    // LastResult is 0 exactly when the download succeeded.
    QCOMPARE(inet.LastResult() == 0, downloads);
    if (downloads) {
        QFile got(local);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == content);
    } else {
        // Nothing but a whole file is written.
        QVERIFY(!QFile::exists(local));
    }
    inet.FtpDisconnect();
    QVERIFY(!inet.Connected());
    // Debug mode is off: FTP events are not logged.
    QCOMPARE(LogLines(), QStringList());
}

void TestINETCom::ftpKeepsTheEventLoopRunning()
{
    QFile file(m_ftpRoot + QStringLiteral("/small.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("small");
    file.close();
    FtpTestServer server(m_ftpRoot, {QStringLiteral("demo:secret")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    m_debug = true;
    TINETCom inet(m_debug);

    int served = 0;
    // A zero-delay timer set before a blocking call fires only if the call runs the event loop
    // while it waits; served reading 1 afterwards shows that it did.
    QTimer::singleShot(0, this, [&] { ++served; });
    QVERIFY(inet.FtpConnect(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                            QStringLiteral("demo"), QStringLiteral("secret")));
    QCOMPARE(served, 1);
    QTimer::singleShot(0, this, [&] { ++served; });
    QVERIFY(inet.FtpGetFile(QStringLiteral("small.txt"),
                            QDir::tempPath() + QStringLiteral("/small.txt")));
    QCOMPARE(served, 2);
    inet.FtpDisconnect();

    // Debug mode tells the session's course.
    const QStringList log = LogLines();
    // Three lines in debug mode: session connected, Get done, session closed.
    QCOMPARE(log.size(), 3);
    QVERIFY2(log.at(0).startsWith(QLatin1String("FtpClientSessionConnected, Error = 0")),
             qPrintable(log.at(0)));
    QVERIFY2(
        log.at(1).startsWith(QLatin1String("FtpClientRequestDone, TFtpRequest = Get, Error = 0")),
        qPrintable(log.at(1)));
    QCOMPARE(log.at(2), QStringLiteral("FtpClientSessionClosed, Error = 0"));
}

void TestINETCom::ftpProxyIsAskedForUserAtHost()
{
    QFile file(m_ftpRoot + QStringLiteral("/small.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("through the proxy");
    file.close();
    // The FTP server stands in for the FTP proxy: it knows the user as user@host.
    FtpTestServer proxy(m_ftpRoot, {QStringLiteral("demo@ftp.directory.test:secret"),
                                    QStringLiteral("demo@ftp.directory.test:2121:secret")});
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    // FTP uses the proxy named by http_proxy, here the FTP server itself.
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toUtf8());
    TINETCom inet(m_debug);
    const QString local = QDir::tempPath() + QStringLiteral("/proxied.txt");
    // The two ports test both forms of user name; the local file is removed each pass, so the
    // read-back proves this pass's download.
    for (const QString& port : {QStringLiteral("21"), QStringLiteral("2121")}) {
        QFile::remove(local);
        // The host does not resolve, so only the proxy route can connect.
        QVERIFY(inet.FtpConnect(QStringLiteral("ftp.directory.test"), port, QStringLiteral("demo"),
                                QStringLiteral("secret")));
        QVERIFY(inet.FtpGetFile(QStringLiteral("small.txt"), local));
        inet.FtpDisconnect();
        QFile got(local);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), QByteArray("through the proxy"));
    }
}

QTEST_GUILESS_MAIN(TestINETCom)
#include "tst_inetcom.moc"
