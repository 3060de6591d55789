#include "HttpTestServer.h"
#include "LogLines.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "store/TDirectoryRecord.h"

#include <QFile>
#include <QtTest>

/**
 * The web lookup inside the call handling: which calls are looked up, what is asked of
 * the directory, and the name the call then carries. The directory is the test's own
 * HTTP server; the directory list a real Directories.DB.
 */
class TestDirectoryLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void callHandling_data();
    void callHandling();
    void clientLooksUpAnEmptyNameFromItsServer();
    void lookedUpNameIsShownForUnknownCaller();
    void unreadableDirectoryListStillHandlesTheCall();

private:
    std::unique_ptr<HttpTestServer> m_http;
    std::unique_ptr<TRingtellForm> m_form;
};

void TestDirectoryLookup::init()
{
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    QFile::remove(AppFolder() + QStringLiteral("Directories.DB"));

    m_http = std::make_unique<HttpTestServer>();
    // A directory that knows one number; every other number gets a page without a hit.
    m_http->route("/q", [](const QByteArray& target) {
        HttpTestServer::Response r;
        r.headers = {{"Content-Type", "text/html; charset=ISO-8859-1"}};
        if (target.endsWith("n=5551234567") || target.endsWith("n=555-123-4567"))
            r.body = "<html><tr><td class=\"name\">\r\n  <b>M\xfcller</b>,\r\n  Hans "
                     "&amp; Sohn</td></tr></html>";
        else if (target.endsWith("n=5550000000"))
            r.body = "<td class=\"name\">" + QByteArray(60, 'A') + "</td>";
        else
            r.body = "<p>Kein Eintrag</p>";
        return r;
    });

    m_form = std::make_unique<TRingtellForm>();
    // The daemon's way: nothing to show, the call only goes on to clients.
    m_form->SetServiceMode(true);
    m_form->DirectoryDB().SetFileName(AppFolder() + QStringLiteral("Directories.DB"));
    TDirectoryRecord record;
    record.Directory = QStringLiteral("Local");
    record.URL = m_http->address(QStringLiteral("/q?n=@CID"));
    record.UntilStringFirst = QStringLiteral("class=\"name\">");
    record.OffsetFirst = 1;
    record.EndString = QStringLiteral("</td>");
    m_form->DirectoryDB().AddRecord(record);
    m_form->AppSettings().Directory = QStringLiteral("Local");
}

void TestDirectoryLookup::cleanup()
{
    m_form.reset();
    m_http.reset();
}

void TestDirectoryLookup::callHandling_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("idleFirst");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("lineName");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("request"); // empty: the directory is not asked
    QTest::addColumn<QString>("name");

    const QString found = QString::fromUtf8("Müller, Hans & Sohn");
    QTest::newRow("no name from the line")
        << QStringLiteral("Local") << false << QStringLiteral("5551234567") << QString() << 8
        << QByteArray("GET /q?n=5551234567 HTTP/1.1") << found;
    QTest::newRow("NO DATA after the last call")
        << QStringLiteral("Local") << true << QStringLiteral("5551234567") << QString() << 8
        << QByteArray("GET /q?n=5551234567 HTTP/1.1") << found;
    QTest::newRow("the line's name is kept")
        << QStringLiteral("Local") << false << QStringLiteral("5551234567")
        << QStringLiteral("DOE JOHN") << 12 << QByteArray() << QStringLiteral("DOE JOHN");
    QTest::newRow("no directory selected")
        << QStringLiteral("(NONE)") << true << QStringLiteral("5551234567") << QString() << 8
        << QByteArray() << QStringLiteral("NO DATA");
    QTest::newRow("directory not in the list")
        << QStringLiteral("Gone") << false << QStringLiteral("5551234567") << QString() << 8
        << QByteArray() << QString();
    QTest::newRow("withheld number is not looked up")
        << QStringLiteral("Local") << true << QString() << QString() << 1 << QByteArray()
        << QStringLiteral("NO DATA");
    QTest::newRow("number made safe for the address")
        << QStringLiteral("Local") << false << QStringLiteral("+49 30&x=1") << QString() << 8
        << QByteArray("GET /q?n=%2B49%2030%26x%3D1 HTTP/1.1") << QString();
    QTest::newRow("name cut to 31 characters")
        << QStringLiteral("Local") << false << QStringLiteral("5550000000") << QString() << 8
        << QByteArray("GET /q?n=5550000000 HTTP/1.1") << QString(31, QLatin1Char('A'));
}

void TestDirectoryLookup::callHandling()
{
    QFETCH(QString, directory);
    QFETCH(bool, idleFirst);
    QFETCH(QString, number);
    QFETCH(QString, lineName);
    QFETCH(int, flags);
    QFETCH(QByteArray, request);
    QFETCH(QString, name);

    m_form->AppSettings().Directory = directory;
    if (idleFirst)
        m_form->amTapiCallState(QStringLiteral("IDLE"));
    m_form->amTapiCallerID(number, lineName, flags);
    QVERIFY(!m_form->CallHandlerBusy());
    QCOMPARE(m_form->CurrentCallerName(), name);
    if (request.isEmpty()) {
        QCOMPARE(m_http->requests, QList<QByteArray>());
        // A directory missing from the list is no error worth a line.
        QCOMPARE(LogLines(), QStringList());
    } else {
        QCOMPARE(m_http->requests, QList<QByteArray>{request});
        QCOMPARE(LogLines(), QStringList{QStringLiteral("RequestDone Error = 0")});
    }
}

void TestDirectoryLookup::clientLooksUpAnEmptyNameFromItsServer()
{
    // A server whose own directory found nothing sends an empty name; the client asks its
    // own directory, with the number as the server wrote it.
    m_form->SetServiceMode(false);
    m_form->SetOperatingMode(TRingtellForm::ModeServer);
    m_form->ProcessServerResponse(QStringLiteral("CALLERID:555-123-4567;"));
    QCOMPARE(m_http->requests, QList<QByteArray>{"GET /q?n=555-123-4567 HTTP/1.1"});
    QCOMPARE(m_form->CurrentCallerName(), QString::fromUtf8("Müller, Hans & Sohn"));
}

void TestDirectoryLookup::lookedUpNameIsShownForUnknownCaller()
{
    RecordingView view;
    m_form->SetServiceMode(false);
    m_form->SetView(&view);
    m_form->CallerDB().SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
    m_form->SetOperatingMode(TRingtellForm::ModeActive);
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QCOMPARE(view.windowShown, 1);
    QCOMPARE(view.nameText, QString::fromUtf8("Müller, Hans & Sohn"));
    QCOMPARE(view.idText, QStringLiteral("555-123-4567"));
    QVERIFY(view.buttonsVisible);
    m_form->SetView(nullptr);
}

void TestDirectoryLookup::unreadableDirectoryListStillHandlesTheCall()
{
    // A directory list that cannot be read (a folder took its place) gives no name; the
    // call goes on with the name it had.
    const QString path = AppFolder() + QStringLiteral("Directories.DB");
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    const auto removeFolder = qScopeGuard([&] { QDir().rmdir(path); });
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QVERIFY(!m_form->CallHandlerBusy());
    QCOMPARE(m_form->CurrentCallerName(), QString());
    QCOMPARE(m_http->requests, QList<QByteArray>());
}

QTEST_GUILESS_MAIN(TestDirectoryLookup)
#include "tst_directorylookup.moc"
