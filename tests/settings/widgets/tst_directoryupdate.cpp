/*
 * Drives the settings dialog's Update button against local servers and checks what it leaves
 * behind. init writes a two-entry old list to Directories.DB in the app folder, points a form with
 * a recording view at it, and fills a dialog from that form. Each test calls configure to store
 * the web address, access code and FTP host, then clicks bUpdate. It then checks the one notice
 * recorded, the list file's bytes, the directory box, the log and the HTTP requests. The update
 * test is data-driven: each row varies the credentials answered, the bytes served, whether the
 * download is cut, and whether the web service can be reached.
 */
#include "FtpTestServer.h"
#include "HttpTestServer.h"
#include "LogLines.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "controls/widgets/VelComboBox.h"
#include "core/TRingtellForm.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "settings/widgets/TfSettings.h"
#include "store/TDirectoryRecord.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

/**
 * The preferences' Update button end to end: the update server's web service is the
 * test's HTTP server, its file host a pyftpdlib server; the list is a real Directories.DB
 * in the test's data folder.
 */
class TestDirectoryUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void update_data();
    void update();
    void notConfiguredTouchesNothing();
    void dialogShowsItIsWorking();
    void callDuringUpdateIsHandled();

private:
    // Returns the bytes of a list file holding one identical lookup record per name.
    static QByteArray directoryList(const QStringList& names);
    QStringList listedDirectories() const;
    // Stores the three update settings the button reads; the access code holds a space and '&' so
    // the request line shows its encoding.
    void configure(const QString& webAddress, quint16 ftpPort);

    // Path of the Directories.DB the form uses; every test compares it with m_oldList afterwards.
    QString m_listFile;
    QByteArray m_oldList;
    std::unique_ptr<HttpTestServer> m_http;
    std::unique_ptr<RecordingView> m_view;
    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TfSettings> m_dialog;
};

QByteArray TestDirectoryUpdate::directoryList(const QStringList& names)
{
    // The file is named after the names joined, e.g. {"Beta", "Alpha"} gives list-BetaAlpha in the
    // temp folder, so different lists never share a file.
    const QString path = QDir::tempPath() + QStringLiteral("/list-") + names.join(QString());
    // Removed first so that records from an earlier run cannot add to this list.
    QFile::remove(path);
    {
        // The block ends list's life before the file is read back below.
        TIniDBase list;
        list.UseSchema<TDirectoryRecord>();
        list.SetFileName(path);
        for (const QString& name : names) {
            TDirectoryRecord record;
            record.Directory = name;
            record.URL = QStringLiteral("www.example.org/?q=@CID");
            record.UntilStringFirst = QStringLiteral("<b>");
            record.OffsetFirst = 1;
            record.EndString = QStringLiteral("</b>");
            list.AddRecord(record);
        }
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QStringList TestDirectoryUpdate::listedDirectories() const
{
    auto* box = m_dialog->findChild<TVelComboBox*>(QStringLiteral("cbDirectories"));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

void TestDirectoryUpdate::configure(const QString& webAddress, quint16 ftpPort)
{
    WriteSetting(QStringLiteral("UpdateURL"), webAddress);
    WriteSetting(QStringLiteral("UpdateAccessCode"), QStringLiteral("code 1&2"));
    WriteSetting(QStringLiteral("UpdateFTPHost"), QStringLiteral("127.0.0.1:%1").arg(ftpPort));
}

void TestDirectoryUpdate::init()
{
    // Both spellings are cleared so that no proxy from the environment stands between the code and
    // the local servers.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    // Removing the settings file and log means each test starts with no update server configured
    // and an empty log.
    QFile::remove(SettingsFilePath());
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    m_listFile = AppFolder() + QStringLiteral("Directories.DB");
    m_oldList = directoryList({QStringLiteral("Old Yellow"), QStringLiteral("Old White")});
    QFile list(m_listFile);
    QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(m_oldList);
    list.close();

    m_http = std::make_unique<HttpTestServer>();
    m_view = std::make_unique<RecordingView>();
    m_form = std::make_unique<TRingtellForm>();
    m_form->SetView(m_view.get());
    m_form->DirectoryDB().SetFileName(m_listFile);
    // The stored choice is what notConfiguredTouchesNothing expects the box to keep.
    m_form->AppSettings().Directory = QStringLiteral("Old White");
    m_dialog = std::make_unique<TfSettings>(*m_form);
    m_dialog->Fill();
}

void TestDirectoryUpdate::cleanup()
{
    // Reverse order of construction: the dialog holds the form, and the form holds a pointer to
    // the view, so each goes before what it uses.
    m_dialog.reset();
    m_form.reset();
    m_view.reset();
    m_http.reset();
}

void TestDirectoryUpdate::update_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("webReachable");
    QTest::addColumn<bool>("updated");

    const QByteArray fresh = directoryList({QStringLiteral("Beta"), QStringLiteral("Alpha")});
    // The trailing CRLF in the successful answer must not break the login.
    QTest::newRow("success") << QByteArray("demo:secret\r\n") << fresh << false << true << true;
    // The FTP server only accepts demo:secret, so this row fails at the login.
    QTest::newRow("login refused") << QByteArray("demo:wrong") << fresh << false << true << false;
    QTest::newRow("answer without ':'") << QByteArray("sorry") << fresh << false << true << false;
    QTest::newRow("download cut half-way")
        << QByteArray("demo:secret") << fresh << true << true << false;
    QTest::newRow("download is no directory list")
        << QByteArray("demo:secret") << QByteArray("<html><h1>Not Found</h1></html>") << false
        << true << false;
    // Keeps only the bytes before the Beta section, so the file starts like a list but has no
    // records.
    QTest::newRow("list cut off before its records")
        << QByteArray("demo:secret") << fresh.left(fresh.indexOf("[Beta]")) << false << true
        << false;
    // Points the web address at a port nobody listens on; see below.
    QTest::newRow("update server unreachable")
        << QByteArray("demo:secret") << fresh << false << false << false;
}

void TestDirectoryUpdate::update()
{
    QFETCH(QByteArray, credentials);
    QFETCH(QByteArray, served);
    QFETCH(bool, cut);
    QFETCH(bool, webReachable);
    QFETCH(bool, updated);

    const QString root = QDir::tempPath() + QStringLiteral("/update-server");
    QDir().mkpath(root);
    QFile remote(root + QStringLiteral("/Directories.DB"));
    QVERIFY(remote.open(QIODevice::WriteOnly | QIODevice::Truncate));
    remote.write(served);
    remote.close();
    // With cut set, the FTP server breaks off the transfer part way.
    FtpTestServer ftp(root, {QStringLiteral("demo:secret")}, cut);
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));

    HttpTestServer::Response answer;
    answer.headers = {{"Content-Type", "text/plain"}};
    answer.body = credentials;
    m_http->route("/cgi-bin/getupload.pl", [answer](const QByteArray&) { return answer; });
    QString web = m_http->address();
    // The temporary server takes a free port from the system and is destroyed at the end of the
    // block, so nothing listens on that port and the request is refused.
    if (!webReachable) {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        web = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    }
    configure(web, ftp.port());

    QTest::mouseClick(m_dialog->findChild<QPushButton*>(QStringLiteral("bUpdate")), Qt::LeftButton);

    // Whatever the cause of failure, exactly one warning with the same text is expected.
    QCOMPARE(m_view->notices.size(), 1);
    const Notice notice = m_view->notices.first();
    if (updated) {
        QCOMPARE(notice.caption, LanguageText(QStringLiteral("msgSuccess")));
        QVERIFY(!notice.warning);
        QCOMPARE(notice.text, LanguageText(QStringLiteral("msgDirectoriesUpdated")));
    } else {
        QCOMPARE(notice.caption, LanguageText(QStringLiteral("msgError")));
        QVERIFY(notice.warning);
        QCOMPARE(notice.text, LanguageText(QStringLiteral("msgCouldNotConnectToFTPServer")));
    }

    // The list on disk: the new one, or the old one byte for byte, and nothing left over.
    QFile list(m_listFile);
    QVERIFY(list.open(QIODevice::ReadOnly));
    // A failed update must leave the old list byte for byte.
    QCOMPARE(list.readAll(), updated ? served : m_oldList);
    // Only Directories.DB may match, so no partial or temporary copy of a download may remain
    // beside it.
    QCOMPARE(QDir(AppFolder()).entryList({QStringLiteral("Directories.DB*")}, QDir::Files),
             QStringList{QStringLiteral("Directories.DB")});

    // The box lists what the file holds, the first entry selected.
    const QStringList expected =
        updated ? QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}
                : QStringList{QStringLiteral("Old White"), QStringLiteral("Old Yellow")};
    // The box is sorted: Beta, Alpha were written and Alpha, Beta are listed; Old Yellow, Old
    // White show as Old White, Old Yellow.
    QCOMPARE(listedDirectories(), expected);
    QCOMPARE(m_dialog->findChild<TVelComboBox*>(QStringLiteral("cbDirectories"))->currentIndex(),
             0);
    // The form's list must be open again, whether it was replaced or kept.
    QVERIFY(m_form->DirectoryDB().IsOpen());

    // One line in the log: the web request's.
    const QStringList log = LogLines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QLatin1String("RequestDone Error = ")),
             qPrintable(log.first()));
    // Error = 0 appears exactly when the web service was reached.
    QCOMPARE(log.first() == QLatin1String("RequestDone Error = 0"), webReachable);
    if (webReachable)
        QCOMPARE(m_http->requests,
                 QList<QByteArray>{"GET /cgi-bin/getupload.pl?password=code%201%262 HTTP/1.1"});
}

// Only the FTP host is set; with no UpdateURL the button must report there is no update server and
// contact nothing.
void TestDirectoryUpdate::notConfiguredTouchesNothing()
{
    WriteSetting(QStringLiteral("UpdateFTPHost"), QStringLiteral("127.0.0.1"));
    QTest::mouseClick(m_dialog->findChild<QPushButton*>(QStringLiteral("bUpdate")), Qt::LeftButton);
    QCOMPARE(m_view->notices.size(), 1);
    QCOMPARE(m_view->notices.first().caption, LanguageText(QStringLiteral("msgInformation")));
    QCOMPARE(m_view->notices.first().text, LanguageText(QStringLiteral("msgNoUpdateServer")));
    QFile list(m_listFile);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), m_oldList);
    // The box keeps the stored choice; nothing was asked of anyone.
    auto* box = m_dialog->findChild<TVelComboBox*>(QStringLiteral("cbDirectories"));
    QCOMPARE(box->currentText(), QStringLiteral("Old White"));
    QCOMPARE(m_http->requests, QList<QByteArray>());
    QCOMPARE(LogLines(), QStringList());
}

// Checks that the button is disabled and a wait cursor shown while the update runs, and that both
// are undone when it fails.
void TestDirectoryUpdate::dialogShowsItIsWorking()
{
    auto* bUpdate = m_dialog->findChild<QPushButton*>(QStringLiteral("bUpdate"));
    bool enabledMeanwhile = true;
    int cursorMeanwhile = -1;
    // The web service answers while the update waits for it: the dialog is seen then.
    m_http->route("/cgi-bin/getupload.pl", [&](const QByteArray&) {
        enabledMeanwhile = bUpdate->isEnabled();
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            cursorMeanwhile = cursor->shape();
        HttpTestServer::Response r;
        r.body = "demo:secret";
        return r;
    });
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    configure(m_http->address(), closed.serverPort());
    // Closing frees the port, so the FTP step afterwards is refused and the update ends in
    // failure.
    closed.close();

    QTest::mouseClick(bUpdate, Qt::LeftButton);
    QVERIFY(!enabledMeanwhile);
    QCOMPARE(cursorMeanwhile, int(Qt::WaitCursor));
    // Both checks after the click show that the failing path restores the button and drops the
    // override cursor.
    QVERIFY(bUpdate->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// An incoming call during the update must still be looked up, and the update must still finish.
void TestDirectoryUpdate::callDuringUpdateIsHandled()
{
    // A directory on the test's server, so that the call looks its caller up meanwhile.
    TDirectoryRecord local;
    local.Directory = QStringLiteral("Local");
    local.URL = m_http->address(QStringLiteral("/q?n=@CID"));
    local.UntilStringFirst = QStringLiteral("<b>");
    local.OffsetFirst = 1;
    local.EndString = QStringLiteral("</b>");
    // Added to the old list on disk, so the later replacement removes it: the box ends with Alpha
    // alone.
    m_form->DirectoryDB().AddRecord(local);
    m_form->AppSettings().Directory = QStringLiteral("Local");
    // Service mode is set so the call shows nothing; only its looked-up name is checked.
    m_form->SetServiceMode(true); // nothing shown: only the call's values count here
    m_http->page("/q", "<b>Meier, Anna</b>");

    const QString root = QDir::tempPath() + QStringLiteral("/update-server");
    QDir().mkpath(root);
    const QByteArray fresh = directoryList({QStringLiteral("Alpha")});
    QFile remote(root + QStringLiteral("/Directories.DB"));
    QVERIFY(remote.open(QIODevice::WriteOnly | QIODevice::Truncate));
    remote.write(fresh);
    remote.close();
    FtpTestServer ftp(root, {QStringLiteral("demo:secret")});
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));

    // The call comes in while the update waits for the update server's answer.
    m_http->route("/cgi-bin/getupload.pl", [this](const QByteArray&) {
        // A zero timer on the form delivers the call from the event loop once the handler has
        // returned, while the update is still waiting.
        QTimer::singleShot(0, m_form.get(), [this] {
            m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
        });
        HttpTestServer::Response r;
        r.body = "demo:secret";
        return r;
    });
    configure(m_http->address(), ftp.port());
    QTest::mouseClick(m_dialog->findChild<QPushButton*>(QStringLiteral("bUpdate")), Qt::LeftButton);

    // The name is the bold text of the page served at /q.
    QCOMPARE(m_form->CurrentCallerName(), QStringLiteral("Meier, Anna"));
    QCOMPARE(m_view->notices.size(), 1);
    QCOMPARE(m_view->notices.first().text, LanguageText(QStringLiteral("msgDirectoriesUpdated")));
    QCOMPARE(listedDirectories(), QStringList{QStringLiteral("Alpha")});
}

QTEST_MAIN(TestDirectoryUpdate)
#include "tst_directoryupdate.moc"
