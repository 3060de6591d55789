/*
 * Runs a server controller and client controllers in one process over loopback, and checks what
 * the call-sharing and NCID outputs deliver. Each test starts from init: it deletes the settings
 * file, copies the language table in, empties RINGTELL_LINES and stores a fresh free port as
 * ServerPort in m_port, so a server and a client built later in the same test meet on that port.
 * storeCallers seeds Callers.DB and startNcidServer picks the NCID port; both must run before the
 * server starts or a client connects. Call events are injected with amTapiCallerID and
 * amTapiCallState on the server, and results are read from RecordingView fields, raw sockets or
 * the call history.
 */
#include "FreePort.h"
#include "RecordingView.h"
#include "SocketText.h"

#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "history/TCallHistory.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"
#include "telephony/TamTapiPro.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

/**
 * A server controller and a client controller in one process, talking over loopback:
 * what the server's line reports is handled by the client as its own call.
 */
class TestCallSharing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void callReachesClient_data();
    void callReachesClient();
    void listenFailureSaysWhy_data();
    void listenFailureSaysWhy();
    void noServerAtStartUp();
    void emptyAddressIsReportedWithoutWaiting();
    void minuteCheckReconnects();
    void desktopServerServesNcidClients();
    void ncidPortTakenSaysWhy();
    void oneStoredCallerInEveryOutput();

private:
    /** Callers.DB holds exactly these callers. */
    static void storeCallers(const QList<TCallerRecord>& callers)
    {
        // Removing the file first makes the list exact; otherwise AddRecord would add to callers
        // left by an earlier test in the same folder.
        QFile::remove(AppFolder() + QStringLiteral("Callers.DB"));
        TIniDBase db;
        db.UseSchema<TCallerRecord>();
        db.SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
        for (const TCallerRecord& caller : callers)
            db.AddRecord(caller);
    }
    /** Starts server as a desktop call server with NCID on a free port, which it returns. */
    static quint16 startNcidServer(TRingtellForm& server, RecordingView& view)
    {
        // The port is written to NCIDPort before FormCreate, so the setting is already there when
        // the server builds its outputs.
        const quint16 ncidPort = freePort();
        WriteSetting(QStringLiteral("NCIDPort"), QString::number(ncidPort));
        server.SetView(&view);
        server.FormCreate({QStringLiteral("/SERVER")});
        return ncidPort;
    }
    // Port the call server listens on and clients dial. Each init sets it anew from freePort, so
    // no two tests share it.
    quint16 m_port = 0;
};

void TestCallSharing::init()
{
    // Deleting the settings file puts every setting back to its default, apart from the ServerPort
    // written below.
    QFile::remove(SettingsFilePath());
    QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                AppFolder() + QStringLiteral("language.csv"));
    // With an empty RINGTELL_LINES no controller finds a telephone line to open, so calls only
    // come from what the tests inject.
    qputenv("RINGTELL_LINES", "");
    m_port = freePort();
    WriteSetting(QStringLiteral("ServerPort"), QString::number(m_port));
}

void TestCallSharing::callReachesClient_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("clientNumber");
    QTest::addColumn<QString>("clientName");
    // Each row gives what the server's line reports and what the client must then hold. Ten digits
    // are grouped 3-3-4 (5551234567 → 555-123-4567) only once: the client must not regroup a
    // number the server already rewrote.
    QTest::newRow("ten digits, rewritten once")
        << QStringLiteral("5551234567") << QStringLiteral("DOE JOHN") << 12
        << QStringLiteral("555-123-4567") << QStringLiteral("DOE JOHN");
    // A withheld call carries no number or name, and the client shows BLOCKED with an empty name.
    QTest::newRow("withheld") << QString() << QString() << 1 << QStringLiteral("BLOCKED")
                              << QString();
    // Five digits are not regrouped, and an empty name stays empty rather than getting a
    // placeholder.
    QTest::newRow("empty name") << QStringLiteral("12345") << QString() << 12
                                << QStringLiteral("12345") << QString();
}

void TestCallSharing::callReachesClient()
{
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(QString, clientNumber);
    QFETCH(QString, clientName);

    RecordingView serverView, clientView;
    TRingtellForm server;
    server.SetView(&serverView);
    server.FormCreate({QStringLiteral("/SERVER")});
    // The server must be listening before the client is created, because the client connects
    // during its own FormCreate.
    QVERIFY(server.Outputs().callSharing().isListening());
    // The status goes to the start message and then back to empty once listening succeeded.
    QCOMPARE(serverView.statusTexts,
             (QStringList{QStringLiteral("Starting server..."), QString()}));

    TRingtellForm client;
    client.SetView(&clientView);
    // /IP= gives only the host; the port comes from the ServerPort setting that init wrote.
    client.FormCreate({QStringLiteral("/CLIENT"), QStringLiteral("/IP=127.0.0.1")});
    // The client is already connected when FormCreate returns, before any turn of the event loop.
    QCOMPARE(client.IPCClient().state(), TIPCClient::State::Connected);
    QVERIFY(clientView.linePreferencesHidden);
    // The server only counts the client once its event loop has accepted the connection, hence the
    // wait of up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(server.Outputs().callSharing().clientCount(), 1, 30000);

    // Injected as if the server's own line had reported it; to reach the client view it must pass
    // through the call server.
    server.amTapiCallerID(number, name, flags);
    QTRY_COMPARE_WITH_TIMEOUT(clientView.windowShown, 1, 30000);
    // The busy flag is waited out after the window shows, so the current caller is final before
    // the comparisons.
    QTRY_VERIFY_WITH_TIMEOUT(!client.CallHandlerBusy(), 30000);
    QCOMPARE(client.CurrentCallerID(), clientNumber);
    QCOMPARE(client.CurrentCallerName(), clientName);
    QCOMPARE(clientView.idText, clientNumber);
}

void TestCallSharing::listenFailureSaysWhy_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("key");
    // "taken" stands for the port of a socket that listens already.
    QTest::newRow("port in use") << QStringLiteral("taken") << QStringLiteral("msgIPCPortUsed");
    // Text that is no number, zero, or a value above the 16-bit port range is reported as invalid
    // rather than as a port in use.
    QTest::newRow("letters") << QStringLiteral("abc") << QStringLiteral("msgIPCPortInvalid");
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("msgIPCPortInvalid");
    QTest::newRow("above 65535") << QStringLiteral("99999") << QStringLiteral("msgIPCPortInvalid");
}

void TestCallSharing::listenFailureSaysWhy()
{
    QFETCH(QString, port);
    QFETCH(QString, key);
    QTcpServer occupant;
    // Listening on port 0 lets the system choose a free port; the occupant holds it for the whole
    // test, so the "taken" row can point the server at it.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    if (port == QLatin1String("taken"))
        port = QString::number(occupant.serverPort());
    WriteSetting(QStringLiteral("ServerPort"), port);
    // The log is removed so the later search finds only what this run wrote.
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));

    RecordingView view;
    TRingtellForm server;
    server.SetView(&view);
    server.FormCreate({QStringLiteral("/SERVER")});
    QVERIFY(!server.Outputs().callSharing().isListening());
    // Expected text is the language entry followed by the port exactly as stored, e.g. "abc" or
    // "99999", not a parsed value.
    const QString text = LanguageText(key) + port;
    // Without this check, an empty language entry would let the comparisons pass on the port text
    // alone.
    QVERIFY(!LanguageText(key).isEmpty());
    QVERIFY(!view.notices.isEmpty());
    QCOMPARE(view.notices.first().text, text);
    QFile log(AppFolder() + QStringLiteral("ringtell.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The same text has to reach the log file as well as the notice.
    QVERIFY2(QString::fromUtf8(log.readAll()).contains(text), qPrintable(text));
}

void TestCallSharing::noServerAtStartUp()
{
    RecordingView view;
    TRingtellForm client;
    client.SetView(&view);
    client.FormCreate({QStringLiteral("/CLIENT"), QStringLiteral("/IP=127.0.0.1")});
    QCOMPARE(view.notices.size(), 1);
    QCOMPARE(view.notices.first().text, LanguageText(QStringLiteral("msgNoServerAvailable")) +
                                            QStringLiteral("127.0.0.1:") + QString::number(m_port));
    QVERIFY(!client.amTapi()->LineOpen());
}

void TestCallSharing::emptyAddressIsReportedWithoutWaiting()
{
    RecordingView view;
    TRingtellForm client;
    client.SetView(&view);
    // Without /IP the server address is empty. The single notice must be some other message than
    // the one reporting a failed connection.
    client.FormCreate({QStringLiteral("/CLIENT")});
    QCOMPARE(view.notices.size(), 1);
    QVERIFY(!view.notices.first().text.startsWith(
        LanguageText(QStringLiteral("msgNoServerAvailable"))));
}

void TestCallSharing::minuteCheckReconnects()
{
    RecordingView view;
    TRingtellForm client;
    client.SetView(&view);
    client.FormCreate({QStringLiteral("/CLIENT"), QStringLiteral("/IP=127.0.0.1")});
    // With a 1 ms interval the minute check comes after about 60 ms, so the lost server is noticed
    // and retried well within the waits below.
    client.SecTimer().setInterval(1); // sixty ticks make the check
    const QString lost =
        QStringLiteral("No server availabe on IP=127.0.0.1:") + QString::number(m_port);
    // The tray must first report the server as lost, naming the client's address and port.
    QTRY_VERIFY_WITH_TIMEOUT(!view.tray.isEmpty() && view.tray.last().tip == lost, 30000);
    QCOMPARE(view.tray.last().image, 1);

    TRingtellForm server;
    // This server starts the way the service does: service and server modes are set, then
    // StartApplication runs instead of FormCreate with /SERVER.
    server.SetServiceMode(true);
    server.SetServerMode(true);
    server.StartApplication();
    QVERIFY(server.Outputs().callSharing().isListening());
    // The tip returns to the plain program name only after the periodic check has reconnected to
    // the new server.
    QTRY_VERIFY_WITH_TIMEOUT(view.tray.last().tip == QStringLiteral("Ringtell"), 30000);
    QCOMPARE(view.tray.last().image, 0);
    QCOMPARE(client.IPCClient().state(), TIPCClient::State::Connected);
}

void TestCallSharing::desktopServerServesNcidClients()
{
    // A stored caller goes out under the stored name; the end of a call is told once, and
    // an idle line without a call tells nothing.
    storeCallers({{QStringLiteral("Aunt May"), QStringLiteral("555-123-4567")}});
    RecordingView view;
    TRingtellForm server;
    const quint16 ncidPort = startNcidServer(server, view);
    QVERIFY(server.Outputs().ncid().isListening());
    QCOMPARE(server.Outputs().ncid().serverPort(), ncidPort);

    QTcpSocket ncid;
    ncid.connectToHost(QHostAddress::LocalHost, ncidPort);
    QByteArray got;
    // Appends whatever the socket has until got holds at least n newlines, so lines split across
    // reads are joined; it gives up after 30 s.
    const auto linesArrived = [&](int n) {
        return QTest::qWaitFor(
            [&] {
                got += ncid.readAll();
                return got.count('\n') >= n;
            },
            30000);
    };
    // The greeting is three lines, the first starting "200 Ringtell "; it is cleared so later
    // counts see only call lines.
    QVERIFY(linesArrived(3));
    QVERIFY(got.startsWith("200 Ringtell "));
    got.clear();

    // An IDLE before any call must send nothing, or the next line read would not start with
    // "CID:".
    server.amTapiCallState(QStringLiteral("IDLE"));
    // The line's own name is replaced by the stored caller's name, while the number goes out as
    // the ten raw digits.
    server.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("MAY A"), 12);
    QVERIFY(linesArrived(1));
    QVERIFY2(got.contains("*NMBR*5551234567*MESG*NONE*NAME*Aunt May*\r\n"), got.constData());
    QVERIFY(got.startsWith("CID: *DATE*"));
    got.clear();
    // Two IDLEs in a row produce a single CIDINFO line, and the withheld call that follows goes
    // out with PRIVATE as both number and name.
    server.amTapiCallState(QStringLiteral("IDLE"));
    server.amTapiCallState(QStringLiteral("IDLE"));
    server.amTapiCallerID(QString(), QString(), 1);
    QVERIFY(linesArrived(2));
    // Splitting at '\n' leaves each line's '\r' in place, which is why the second line is matched
    // with a trailing "\r".
    const QList<QByteArray> lines = got.split('\n');
    QVERIFY2(lines.at(0).startsWith("CIDINFO: *LINE*"), got.constData());
    QVERIFY2(lines.at(1).contains("*NMBR*PRIVATE*MESG*NONE*NAME*PRIVATE*\r"), got.constData());
}

void TestCallSharing::ncidPortTakenSaysWhy()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    // NCIDPort points at a port the occupant already holds, while ServerPort keeps the free port
    // from init.
    WriteSetting(QStringLiteral("NCIDPort"), QString::number(occupant.serverPort()));
    RecordingView view;
    TRingtellForm server;
    server.SetView(&view);
    server.FormCreate({QStringLiteral("/SERVER")});
    QVERIFY(server.Outputs().callSharing().isListening()); // the call server is not touched by it
    QVERIFY(!server.Outputs().ncid().isListening());
    // The notice joins the language entry with a reason naming the port held by the occupant.
    const QString text = LanguageText(QStringLiteral("msgNCIDListenFailed")) +
                         QStringLiteral("port %1 is already in use").arg(occupant.serverPort());
    // Other notices may come too (such as the missing line), so one matching notice is enough.
    QVERIFY(std::any_of(view.notices.begin(), view.notices.end(),
                        [&](const auto& notice) { return notice.text == text; }));
}

void TestCallSharing::oneStoredCallerInEveryOutput()
{
    // Two callers share a number. The window leaves the later one in key order on the
    // screen, and every output that names a stored caller names that same one.
    QFile::remove(AppFolder() + QStringLiteral("Calls.log"));
    // Both callers share one number. In case-blind key order "bob" comes before "Zed", so Zed is
    // shown last and is the name every output must carry.
    storeCallers({{QStringLiteral("Zed"), QStringLiteral("555-123-4567")},
                  {QStringLiteral("bob"), QStringLiteral("555-123-4567")}});
    RecordingView view;
    TRingtellForm server;
    const quint16 ncidPort = startNcidServer(server, view);

    QTcpSocket client, ncid;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    ncid.connectToHost(QHostAddress::LocalHost, ncidPort);
    QByteArray fromServer, fromNcid;
    // Each greeting is read off first, so the call checks below match only what the call produced.
    QVERIFY(readUntil(client, fromServer, "Corvane IPC ready\r\n"));
    QVERIFY(readUntil(ncid, fromNcid, "300 End of connection startup\r\n"));

    // No name comes from the line, so every name checked below can only come from Callers.DB.
    server.amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QTRY_VERIFY_WITH_TIMEOUT(!server.CallHandlerBusy(), 30000);
    QCOMPARE(view.nameText, QStringLiteral("Zed"));
    // The call server sends the grouped number, while NCID below gets the raw ten digits.
    QVERIFY2(readUntil(client, fromServer, "CALLERID:555-123-4567;Zed\r\n"),
             fromServer.constData());
    QVERIFY2(readUntil(ncid, fromNcid, "*NMBR*5551234567*MESG*NONE*NAME*Zed*\r\n"),
             fromNcid.constData());
    // The history must hold one entry, under the same stored name and marked Known.
    const TCallPage history = server.CallHistory().Read(TCallQuery());
    QCOMPARE(history.Calls.size(), 1);
    QCOMPARE(history.Calls.first().Name, QStringLiteral("Zed"));
    QVERIFY(history.Calls.first().Known);
}

QTEST_GUILESS_MAIN(TestCallSharing)
#include "tst_callsharing.moc"
