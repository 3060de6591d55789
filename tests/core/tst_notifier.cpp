/*
 * Checks that an incoming call becomes a desktop notification on a private session bus, where a
 * TestPeer that owns the notification service writes each call it receives into a log file.
 * notifications() reads that log back as JSON records and keeps the Notify calls. Each test starts
 * with no settings, no callers file, no program log and no peer log. It then joins a TRingtellForm
 * to a fresh RecordingView through start(), feeds calls in with amTapiCallerID, and polls the log
 * until the expected number of Notify calls appears. The bus has to be started in initTestCase,
 * before anything in the process has looked for a session bus.
 */
#include "PrivateBus.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "core/TDesktopNotifier.h"
#include "core/TRingtellForm.h"
#include "settings/Settings.h"
#include "store/TIniDBase.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

/**
 * Desktop notifications of calls on a private session bus, with the recording test peer
 * as the notification server (org.freedesktop.Notifications).
 */
class TestNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts the private bus once for the whole run, and every test reuses it.
    void initTestCase();
    void init();
    void cleanup();

    void callReachesServerWithPicture();
    void clickShowsTheCaller();
    void noNotification_data();
    void noNotification();
    void noServerIsQuiet();
    void noBusIsQuiet();

private:
    void addCaller(const QString& name, const QString& number);
    void startPeer(const QStringList& options = {});
    void start(TRingtellForm& form);
    QList<QJsonObject> notifications() const;
    QString logText() const;

    PrivateBus m_bus;
    std::unique_ptr<TestPeer> m_peer;
    std::unique_ptr<RecordingView> m_view;
    QString m_peerLog;
};

namespace {

// This is the name the peer claims. When no peer is started, nothing owns it and the Notify call
// has no server, which noServerIsQuiet relies on.
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");

/** A 2 by 2 picture whose bytes tell rows and channels apart. */
TRawImage smallPicture()
{
    TRawImage picture;
    picture.width = 2;
    picture.height = 2;
    // A stride of 8 is 2 pixels times 4 one-byte channels, so the 16 bytes below fill exactly 2
    // rows.
    picture.rowStride = 8;
    picture.hasAlpha = true;
    picture.channels = 4;
    for (int i = 0; i < 16; ++i)
        picture.data.append(char(i * 16));
    return picture;
}

} // namespace

void TestNotifier::initTestCase()
{
    // Before anything in this process has looked for the session bus.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    // The peer log sits in the bus folder. init deletes it before each test, so the Notify counts
    // of one test never include another test's calls.
    m_peerLog = m_bus.folder() + QStringLiteral("/peer.log");
}

void TestNotifier::init()
{
    // Each test starts with default settings, no stored callers and an empty program log.
    // language.csv is copied back in so the form can look up its texts.
    QFile::remove(SettingsFilePath());
    QFile::remove(AppFolder() + QStringLiteral("Callers.DB"));
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    QFile::remove(m_peerLog);
    QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                AppFolder() + QStringLiteral("language.csv"));
    qputenv("RINGTELL_LINES", "");
    m_view = std::make_unique<RecordingView>();
    // The view is given a known picture, and callReachesServerWithPicture expects exactly its
    // sizes and its first and last bytes in the notification's image-data.
    m_view->notificationPicture = smallPicture();
}

void TestNotifier::cleanup()
{
    // The form is a local variable of each test and is already destroyed here, so the view it
    // pointed to can now be dropped after the peer.
    m_peer.reset();
    m_view.reset();
}

void TestNotifier::addCaller(const QString& name, const QString& number)
{
    // Writes the record straight into Callers.DB before the form is created, so the form finds it
    // on its first lookup.
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
    TCallerRecord r;
    r.CallerName = name;
    r.CallerID = number;
    db.AddRecord(r);
}

void TestNotifier::startPeer(const QStringList& options)
{
    m_peer = std::make_unique<TestPeer>();
    // start takes the names to own, the log path and options such as --invoke-default. If it
    // fails, the test stops with the peer's own error text.
    QVERIFY2(m_peer->start({notificationService}, m_peerLog, options), qPrintable(m_peer->error()));
}

void TestNotifier::start(TRingtellForm& form)
{
    // Settings written by a test must be in place before this call, because FormCreate is where
    // the form starts up.
    form.SetView(m_view.get());
    form.FormCreate({});
}

QList<QJsonObject> TestNotifier::notifications() const
{
    QList<QJsonObject> calls;
    // Other members the peer records are left out, so the counts and indexes below refer to Notify
    // calls only.
    for (const QJsonObject& record : TestPeer::records(m_peerLog))
        if (record.value(QLatin1String("member")).toString() == QLatin1String("Notify"))
            calls << record;
    return calls;
}

QString TestNotifier::logText() const
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    // A log that was never written reads as an empty string, so a before/after comparison still
    // works when nothing was logged.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestNotifier::callReachesServerWithPicture()
{
    startPeer();
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"));
    TRingtellForm form;
    start(form);
    // The digits 5551234567 match the stored 555-123-4567, so the notification should carry the
    // stored name and its formatting, not the line's "LINE NAME".
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("LINE NAME"), 12);
    // The notification goes out over the bus and is not sent inline, so this polls with events
    // running for up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 1, 30000);

    const QJsonArray args = notifications().at(0).value(QLatin1String("args")).toArray();
    // Notify takes eight arguments in the notification standard: app name, id to replace, icon,
    // summary, body, actions, hints, timeout. Index 3 is the summary and index 4 the body.
    QCOMPARE(args.size(), 8);
    QCOMPARE(args.at(0).toString(), QStringLiteral("Ringtell"));
    QCOMPARE(args.at(1).toInt(), 0);                          // replaces nothing
    QCOMPARE(args.at(3).toString(), QStringLiteral("Alice")); // the stored name, not the line's
    QCOMPARE(args.at(4).toString(), QStringLiteral("555-123-4567"));
    // The image-data hint is a structure of width, height, row stride, has-alpha, bits per sample,
    // channels and the pixel bytes, which gives the seven elements checked here.
    const QJsonArray image = args.at(6).toObject().value(QLatin1String("image-data")).toArray();
    QCOMPARE(image.size(), 7);
    QCOMPARE(image.at(0).toInt(), 2); // width
    QCOMPARE(image.at(1).toInt(), 2); // height
    QCOMPARE(image.at(2).toInt(), 8); // row stride
    QCOMPARE(image.at(3).toBool(), true);
    // Each channel is one byte, which matches the stride: 2 pixels × 4 channels = 8.
    QCOMPARE(image.at(4).toInt(), 8); // bits per sample
    QCOMPARE(image.at(5).toInt(), 4); // channels
    const QJsonArray bytes = image.at(6).toArray();
    QCOMPARE(bytes.size(), 16);
    QCOMPARE(bytes.at(0).toInt(), 0);
    QCOMPARE(bytes.at(15).toInt(), 240);

    // An unknown caller with the line's name; the bubble replaces the one before.
    form.amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    // The second call is a number with no stored record, so the line's name becomes the summary.
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 2, 30000);
    const QJsonArray second = notifications().at(1).value(QLatin1String("args")).toArray();
    // The form keeps the id the server returned for the first bubble and passes it as the id to
    // replace. A 0 here would mean a second bubble is stacked instead.
    QCOMPARE(second.at(1).toInt(), 1); // the id the peer gave the first
    QCOMPARE(second.at(3).toString(), QStringLiteral("NEW CALLER"));
    QCOMPARE(second.at(4).toString(), QStringLiteral("555-987-6543"));
}

void TestNotifier::clickShowsTheCaller()
{
    // The server clicks each bubble that offers it, as a person would.
    startPeer({QStringLiteral("--invoke-default")});
    TRingtellForm form;
    start(form);
    form.amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    // With --invoke-default the peer fires the default action. windowActivated counts the form's
    // answer to that action, which is to bring its window up.
    QTRY_COMPARE_WITH_TIMEOUT(m_view->windowActivated, 1, 30000);
    // Whose bubble it is: the program's icon and desktop entry.
    const QJsonArray args = notifications().at(0).value(QLatin1String("args")).toArray();
    QCOMPARE(args.at(2).toString(), QStringLiteral("ringtell"));
    // Actions are pairs of key and label. The key "default" is the one the server invokes on a
    // plain click.
    QCOMPARE(args.at(5).toArray(),
             (QJsonArray{QStringLiteral("default"), QStringLiteral("Show caller")}));
    QCOMPARE(args.at(6).toObject().value(QLatin1String("desktop-entry")).toString(),
             QStringLiteral("ringtell"));
}

void TestNotifier::noNotification_data()
{
    QTest::addColumn<QString>("notifySetting");
    QTest::addColumn<int>("mode");
    // Each row turns notifications off in a different way: Notify=0 in active mode, or Notify=1 in
    // passive or server mode.
    QTest::newRow("Notify=0") << QStringLiteral("0") << int(TRingtellForm::ModeActive);
    QTest::newRow("Passive mode") << QStringLiteral("1") << int(TRingtellForm::ModePassive);
    QTest::newRow("Server mode") << QStringLiteral("1") << int(TRingtellForm::ModeServer);
}

void TestNotifier::noNotification()
{
    QFETCH(QString, notifySetting);
    QFETCH(int, mode);
    startPeer();
    WriteSetting(QStringLiteral("Notify"), notifySetting);
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    TRingtellForm form;
    start(form);
    // This call must not notify. Instead of waiting for nothing to happen, the test turns
    // notifications on and expects the first Notify the server sees to be SECOND.
    form.amTapiCallerID(QStringLiteral("5550000001"), QStringLiteral("FIRST"), 12);

    // The next call with notifications on is the first the server sees.
    form.AppSettings().Notify = 1;
    // Notifications are switched on in the running form's settings and mode, without writing the
    // settings file again.
    form.SetOperatingMode(TRingtellForm::ModeActive);
    form.amTapiCallerID(QStringLiteral("5550000002"), QStringLiteral("SECOND"), 12);
    // Exactly one Notify in the log shows that FIRST produced none.
    QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), 1, 30000);
    const QJsonArray args = notifications().at(0).value(QLatin1String("args")).toArray();
    QCOMPARE(args.at(3).toString(), QStringLiteral("SECOND"));
}

void TestNotifier::noServerIsQuiet()
{
    // A bus without a notification server: the call fails, nobody waits, nothing is said.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // No peer is started here, so nobody owns the notification service on this bus.
    TRingtellForm form;
    start(form);
    QSignalSpy finished(&form.Notifier(), &TDesktopNotifier::finished);
    const QString logBefore = logText();
    const auto noticesBefore = m_view->notices.size();
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("ALICE"), 12);
    // The view shows the call immediately, whatever later happens to the notification.
    QCOMPARE(m_view->nameText, QStringLiteral("ALICE")); // the call was shown all the same
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // After a failed finish, no request is still counted as waiting.
    QCOMPARE(form.Notifier().pending(), 0);
    QCOMPARE(m_view->notices.size(), noticesBefore);
    QCOMPARE(logText(), logBefore);
}

void TestNotifier::noBusIsQuiet()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // The address is a socket path in the bus folder that no process listens on, so no connection
    // can be made.
    TDesktopNotifier notifier(QStringLiteral("unix:path=") + m_bus.folder() +
                              QStringLiteral("/no-such-bus"));
    QSignalSpy finished(&notifier, &TDesktopNotifier::finished);
    notifier.Notify(QStringLiteral("Alice"), QStringLiteral("555"), smallPicture());
    // This is compared without polling: with no bus, finished has already been emitted by the time
    // Notify returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
}

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
