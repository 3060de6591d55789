/*
 * Drives the program's main window on a real controller. Each test wipes the program folder, seeds
 * Callers.DB and pictures through TIniDBase or the command-line tool, then builds the form and its
 * window with start() and acts only through actions, widgets and simulated calls to
 * amTapiCallerID. Message boxes take a scripted answer and record their last text, and file URLs
 * opened through the desktop go to UrlCatcher, so help requests are counted instead of shown. One
 * test runs the service as its own process against a modem simulator and connects the window to it
 * as a client. cleanup() destroys the window before the form.
 */
#include "ModemSim.h"
#include "NotifySocket.h"

#include "announce/TAnnouncer.h"
#include "announce/media/TEspeakEngine.h"
#include "announce/media/TamWavePro.h"
#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "core/widgets/TTrayIcon.h"
#include "core/widgets/TfAbout.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "settings/widgets/TfSettings.h"
#include "store/TIniDBase.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QtTest>

/** Collects the addresses the program asks the desktop to open (instead of a browser). */
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The URLs are kept in the order they were requested, and init() empties the list before every
    // test.
    QList<QUrl> urls;
public Q_SLOTS:
    // This slot is invoked by name: initTestCase() registers it with the string "open", so
    // renaming it breaks the help tests.
    void open(const QUrl& url) { urls << url; }
};

/**
 * The main window on a real controller: a real Callers.DB and real pictures in the test's
 * RINGTELL_HOME, no telephone line. Everything is driven through the widgets.
 */
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void windowAsDesigned();
    void trayMouse_data();
    void trayMouse();
    void closeAndMinimizeHide_data();
    void closeAndMinimizeHide();
    void openShowsFirstRecord();
    void openWithEmptyList();
    void incomingCalls();
    void announcementSwitchesMenuOffAndOn();
    void callerWithoutPictureFile();
    void callerWithoutPictureAtClientOfDaemon();
    void newThenSaveRefusedThenSaved();
    void typingAndChoosingNames();
    void cancelChangesShowsRecordAgain();
    void callDuringAnEdit();
    void deleteAsksFirst();
    void blockShownCaller();
    void modeLayouts_data();
    void modeLayouts();
    void languageMenuTranslatesAtOnce();
    void choiceStoredNowhereIsTold();
    void helpOpensTopicOfLastWindow();
    void helpWithoutManualSaysWhere();
    void helpTopicComesBackAfterDialog_data();
    void helpTopicComesBackAfterDialog();
    void aboutWaitsUntilClosed();
    void exitEndsOnce();

private:
    void addCaller(const QString& name, const QString& number, Qt::GlobalColor colour);
    void start();
    // The window is searched first and the tray's popup menu second. A missing action calls
    // qFatal, which ends the whole run instead of failing one test.
    QAction* action(const char* name) const;
    template <typename T> T* child(const char* name) const
    {
        // Lookup is by object name only, and qFatal again stops the run when nothing is found.
        T* w = m_window->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    // The file is read afresh through a separate TIniDBase, so the result shows what was actually
    // written to disk, not what the form holds in memory.
    QStringList storedNames() const;
    /** Adds a caller the way a person does from the command line: no picture file. */
    void addCallerWithTool(const QString& name, const QString& number);
    // AppFolder() is used as the prefix as it stands.
    QString home(const QString& file) const { return AppFolder() + file; }

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
    UrlCatcher m_urls;
};

void TestMainWindow::initTestCase()
{
    // Every file: URL that the program opens through QDesktopServices reaches m_urls.open. The
    // manual is a local file, so F1 and Help are caught here. The handler stays registered for the
    // whole run.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
}

void TestMainWindow::init()
{
    // Each test starts with an empty program folder and no settings file; only the language table
    // and the default picture are copied back.
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(home(f));
    QFile::remove(SettingsFilePath());
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        home(QStringLiteral("language.csv"))));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        home(QStringLiteral("Default.bmp"))));
    // RINGTELL_LINES is set empty, so the program starts with no telephone line.
    qputenv("RINGTELL_LINES", "");
    // Scripted answers, the last message and caught URLs are all reset, so nothing leaks from one
    // test into the next.
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
    TMessageBox::clearLastMessage();
    m_urls.urls.clear();
}

void TestMainWindow::cleanup()
{
    // The window holds a raw pointer to the form, so it goes first.
    m_window.reset();
    m_form.reset();
}

// The record is written straight into Callers.DB before start(), so the form finds it at start-up.
// The matching 40 by 30 single-colour picture is saved as "<name>.bmp", which is what later
// picture comparisons load. A failed QVERIFY here leaves only this helper, and the calling test
// goes on.
void TestMainWindow::addCaller(const QString& name, const QString& number, Qt::GlobalColor colour)
{
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(home(QStringLiteral("Callers.DB")));
    TCallerRecord r;
    r.CallerName = name;
    r.CallerID = number;
    db.AddRecord(r);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    QVERIFY(picture.save(home(name + QStringLiteral(".bmp")), "BMP"));
}

// The window exists before FormCreate runs. FormCreate gets no arguments, so the program starts in
// its ordinary mode.
void TestMainWindow::start()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

QAction* TestMainWindow::action(const char* name) const
{
    auto* a = m_window->findChild<QAction*>(QLatin1String(name));
    if (!a)
        a = m_window->tray()->PopupMenu()->findChild<QAction*>(QLatin1String(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

QStringList TestMainWindow::storedNames() const
{
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(home(QStringLiteral("Callers.DB")));
    return db.GetRecordList();
}

void TestMainWindow::addCallerWithTool(const QString& name, const QString& number)
{
    // The separate command-line tool adds the caller, waiting up to 30 seconds. Its error output
    // becomes the failure text, and the last check shows that the tool writes no picture file.
    QProcess tool;
    tool.start(QStringLiteral(RINGTELL_BIN_DIR "/ringtell-callers"),
               {QStringLiteral("add"), name, number});
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    QVERIFY(!QFile::exists(home(name + QStringLiteral(".bmp"))));
}

// ---------------------------------------------------------------- the window

void TestMainWindow::windowAsDesigned()
{
    start();
    // The window is shown explicitly, because the check above shows that start-up leaves it
    // hidden.
    QVERIFY(!m_window->isVisible()); // the program starts in the tray
    m_window->ShowWindow();
    // Sizes are read only after the window has been exposed, so the layout is final.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->objectName(), QStringLiteral("RingtellForm"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Calling..."));
    QCOMPARE(m_window->centralWidget()->size(), QSize(199, 246));
    // The menu bar is added on top of the 246-pixel client area rather than taken from it.
    QCOMPARE(m_window->height(), m_window->menuBar()->height() + 246);

    auto* image = child<QWidget>("Image");
    auto* panel = child<QWidget>("Panel1");
    QCOMPARE(image->geometry(), QRect(0, 0, 199, 200));
    // The 200-pixel image sits above the 46-pixel panel: 200 + 46 = 246, the client height checked
    // above.
    QCOMPARE(panel->geometry(), QRect(0, 200, 199, 46));
    auto* name = child<QComboBox>("cbCallerName");
    auto* number = child<QLineEdit>("tbCallerID");
    QCOMPARE(name->parentWidget(), panel);
    QVERIFY(name->geometry().bottom() < number->geometry().top());
    QCOMPARE(name->currentText(), QStringLiteral("(Unknown)"));
    QCOMPARE(number->text(), QStringLiteral("(Not transmitted)"));
    QCOMPARE(number->toolTip(), QStringLiteral("Caller ID"));

    auto* cancel = child<QPushButton>("bCancelChanges");
    auto* save = child<QPushButton>("bSaveToDatabase");
    QCOMPARE(cancel->geometry(), QRect(0, 180, 100, 20));
    // The two 100-pixel buttons overlap by one pixel: the first spans 0 to 99 and the second
    // starts at 99, ending at 199, the window's width.
    QCOMPARE(save->geometry(), QRect(99, 180, 100, 20));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel changes"));
    QCOMPARE(save->text(), QStringLiteral("Save changes"));
    QVERIFY(!cancel->isVisible() && !save->isVisible());

    QCOMPARE(m_window->picture().size(), QSize(100, 100)); // the built-in picture
    QVERIFY(!action("Test1")->isVisible());
    // All five menus must exist under these object names, because other tests look them up by
    // name.
    for (const char* menu : {"File1", "Tools1", "Record1", "Language1", "Help1"})
        QVERIFY2(m_window->findChild<QMenu*>(QLatin1String(menu)), menu);
}

void TestMainWindow::trayMouse_data()
{
    // The activation reason is kept as an int in the table and cast back in the test.
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("menuOpens");
    QTest::newRow("right button") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << false;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

void TestMainWindow::trayMouse()
{
    QFETCH(int, reason);
    QFETCH(bool, menuOpens);
    start();
    QMenu* menu = m_window->tray()->PopupMenu();
    QCOMPARE(menu->objectName(), QStringLiteral("PopupMenu"));
    // The signal is emitted directly, as the tray icon would. Only the context reason may open the
    // menu.
    Q_EMIT m_window->tray()->icon()->activated(QSystemTrayIcon::ActivationReason(reason));
    if (menuOpens)
        QTRY_VERIFY(menu->isVisible());
    else
        QVERIFY(!menu->isVisible());
    QVERIFY(!m_window->isVisible()); // a click on the icon never opens the window itself
    // The menu is hidden so that it is not still open when the next row starts.
    menu->hide();
}

void TestMainWindow::closeAndMinimizeHide_data()
{
    QTest::addColumn<bool>("viaMinimize");
    QTest::newRow("title-bar close") << false;
    QTest::newRow("File, Minimize") << true;
}

void TestMainWindow::closeAndMinimizeHide()
{
    QFETCH(bool, viaMinimize);
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    // The window must be on show, and an edit in progress, before it is closed or minimized.
    action("Open1")->trigger();
    QVERIFY(m_window->isVisible());
    action("New")->trigger(); // an edit in progress: the buttons are up
    QVERIFY(child<QPushButton>("bSaveToDatabase")->isVisible());

    if (viaMinimize)
        action("Minimize1")->trigger();
    else
        QVERIFY(!m_window->close()); // the close is refused ...
    QVERIFY(!m_window->isVisible()); // ... and the window hidden instead
    // Hiding must not start the program's termination.
    QVERIFY(!m_form->Terminating());

    // Opened again, the unsaved edit is not pending any more.
    m_window->ShowWindow();
    QVERIFY(!child<QPushButton>("bSaveToDatabase")->isVisible());
    QVERIFY(!child<QPushButton>("bCancelChanges")->isVisible());
    QCOMPARE(storedNames(), QStringList{QStringLiteral("Alice")});
}

void TestMainWindow::openShowsFirstRecord()
{
    // The names are added out of alphabetical order and in mixed letter case. The expected first
    // record is whatever the store lists first, not an order assumed by the test.
    addCaller(QStringLiteral("Carol"), QStringLiteral("555-000-0003"), Qt::blue);
    addCaller(QStringLiteral("alice"), QStringLiteral("555-000-0001"), Qt::green);
    addCaller(QStringLiteral("Bob"), QStringLiteral("555-000-0002"), Qt::red);
    start();
    action("Open1")->trigger();
    QVERIFY(m_window->isVisible());
    const QString first = storedNames().value(0);
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), first);
    QCOMPARE(child<QComboBox>("cbCallerName")->count(), 3);
    // 40 by 30 is the size addCaller() gives every picture, so this shows a seeded picture is on
    // show, not the built-in one.
    QCOMPARE(m_window->picture().size(), QSize(40, 30));
    QCOMPARE(m_window->picture(), QImage(home(first + QStringLiteral(".bmp"))));
}

void TestMainWindow::openWithEmptyList()
{
    start();
    action("Open1")->trigger();
    QVERIFY(m_window->isVisible());
    // With no stored callers, Open shows the placeholder name and starts no edit.
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("(Unknown)"));
    QVERIFY(!child<QPushButton>("bSaveToDatabase")->isVisible());
}

void TestMainWindow::incomingCalls()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    // The digits arrive without dashes and must match the stored dashed number. The call alone
    // brings the hidden window up.
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("LINE NAME"), 12);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("Alice"));
    QCOMPARE(child<QLineEdit>("tbCallerID")->text(), QStringLiteral("555-123-4567"));
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Alice.bmp"))));
    QVERIFY(!child<QPushButton>("bSaveToDatabase")->isVisible());

    // For an unknown number, the line name becomes the shown name and the default picture is
    // shown. The edit buttons appear at once, so the caller can be saved.
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("NEW CALLER"));
    QCOMPARE(child<QLineEdit>("tbCallerID")->text(), QStringLiteral("555-987-6543"));
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Default.bmp"))));
    QVERIFY(child<QPushButton>("bSaveToDatabase")->isVisible());
    QVERIFY(child<QPushButton>("bCancelChanges")->isVisible());
}

void TestMainWindow::announcementSwitchesMenuOffAndOn()
{
    // Announced with the desktop's own player and speech; without a sound server each part
    // fails at once, which is all this needs.
    const QString voiceFile = home(QStringLiteral("voice.wav"));
    // The file holds only the start of a header, so playing it fails, which is all this test
    // needs.
    QFile voice(voiceFile);
    QVERIFY(voice.open(QIODevice::WriteOnly));
    voice.write("RIFF and nothing more");
    voice.close();
    // Both settings are written before start(), so the form reads them at start-up.
    WriteSetting(QStringLiteral("SpeakCallerInfo"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("VFCallerNumber"), voiceFile);
    start();
    TamWavePro amWave;
    TEspeakEngine speech;
    m_form->Announcer().SetPlayer(&amWave);
    m_form->Announcer().SetSpeechEngine(&speech);

    // The five top-level menus are collected afresh on each call.
    const auto topLevel = [this] {
        QList<QAction*> items;
        for (const char* menu : {"File1", "Tools1", "Record1", "Language1", "Help1"})
            items << child<QMenu>(menu)->menuAction();
        return items;
    };
    // The Record menu is disabled beforehand. The last loop shows that every menu, this one
    // included, is enabled after the announcement.
    child<QMenu>("Record1")->menuAction()->setEnabled(false);
    QStringList whileAnnouncing;
    // Each time a part starts, any top-level menu that is still enabled is recorded. During the
    // announcement the list must stay empty.
    connect(&m_form->Announcer(), &TAnnouncer::partStarted, this, [&] {
        for (QAction* item : topLevel())
            if (item->isEnabled())
                whileAnnouncing << item->objectName();
    });
    QSignalSpy parts(&m_form->Announcer(), &TAnnouncer::partStarted);
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    QCOMPARE(parts.count(), 2); // the number's file and the number
    QCOMPARE(whileAnnouncing, QStringList());
    for (QAction* item : topLevel())
        QVERIFY2(item->isEnabled(), qPrintable(item->text()));
}

void TestMainWindow::callerWithoutPictureFile()
{
    // The tool stores the caller with no picture file.
    addCallerWithTool(QStringLiteral("Alice Example"), QStringLiteral("555-123-4567"));
    start();
    TMessageBox::clearLastMessage(); // the start-up's notice of the missing line
    // Two calls in a row: the missing picture must fall back to the default picture without any
    // message, the second time as well.
    for (int call = 0; call < 2; ++call) {
        m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
        QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("Alice Example"));
        QCOMPARE(child<QLineEdit>("tbCallerID")->text(), QStringLiteral("555-123-4567"));
        QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Default.bmp"))));
        QCOMPARE(TMessageBox::lastMessage(), QString());
    }

    // A picture that is there but is no picture is still reported.
    QFile broken(home(QStringLiteral("Alice Example.bmp")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QVERIFY2(TMessageBox::lastMessage().contains(QStringLiteral("Alice Example.bmp")),
             qPrintable(TMessageBox::lastMessage()));
}

void TestMainWindow::callerWithoutPictureAtClientOfDaemon()
{
    addCallerWithTool(QStringLiteral("Alice Example"), QStringLiteral("555-123-4567"));

    // The simulator's ring interval is set to 60000, which only needs to be at least as long as
    // the call-and-wait step below.
    ModemSim sim({QStringLiteral("--ring-interval"), QStringLiteral("60000")});
    QVERIFY2(sim.start(), qPrintable(sim.error()));

    // The daemon has folders and settings of its own.
    QTemporaryDir daemonHome;
    // The daemon reports readiness through the NOTIFY_SOCKET convention. The socket counts the
    // reports and keeps the last status text.
    NotifySocket notify;
    QVERIFY2(notify.open(), qPrintable(notify.error()));
    const QString settings = daemonHome.filePath(QStringLiteral("Ringtell.conf"));
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RINGTELL_HOME"), daemonHome.path());
    env.insert(QStringLiteral("RINGTELL_SETTINGS"), settings);
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    // stop terminates the daemon and kills it if it has not ended within 30 seconds. The scope
    // guard runs stop on every way out of the test, including a failed check.
    const auto stop = [&] {
        daemon.terminate();
        if (!daemon.waitForFinished(30000))
            daemon.kill();
    };
    auto stopDaemon = qScopeGuard(stop);

    // The client connects once at start-up, and a call rings without its number until the
    // daemon has switched the line's caller ID on: wait until the daemon is ready, which it
    // says once its line is open. The port was free a moment before; should another program
    // have taken it since, the daemon says so, and another is tried.
    QString port;
    QString status;
    // Up to five ports are tried; the loop ends as soon as one is confirmed.
    for (int attempt = 0; attempt < 5 && port.isEmpty(); ++attempt) {
        // The probe binds port 0, so the system picks a free port, and then releases it for the
        // daemon.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString candidate = QString::number(probe.serverPort());
        probe.close();
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The daemon's settings file is rewritten on every attempt with the simulator's path and
        // the candidate port.
        file.write("[Settings]\nModem=" + sim.path().toUtf8() +
                   "\nServerPort=" + candidate.toUtf8() + "\n");
        file.close();
        // The count is taken before the daemon starts, so only a report from this start counts as
        // ready.
        const int readies = notify.readyCount();
        daemon.start(QStringLiteral(RINGTELL_BIN_DIR "/ringtell-service"), {});
        QVERIFY(daemon.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(notify.readyCount() > readies, 120000);
        status = notify.lastReadyStatus();
        // There are three outcomes: serving on the candidate port accepts it, a port already in
        // use stops the daemon so the next attempt can try another, and any other status fails the
        // test.
        if (status.startsWith(QStringLiteral("serving port %1,").arg(candidate)))
            port = candidate;
        else if (status.contains(QLatin1String("already in use")))
            stop();
        else
            QFAIL(qPrintable(status));
    }
    QVERIFY2(!port.isEmpty(), qPrintable(status));
    // The ready status must also name the simulator's line as open.
    QVERIFY2(status.contains(QStringLiteral("line %1 open").arg(sim.path())), qPrintable(status));

    // The client reads ServerPort from the test's own settings. The form and window are built here
    // rather than by start(), because FormCreate needs the client arguments.
    WriteSetting(QStringLiteral("ServerPort"), port);
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({QStringLiteral("/CLIENT"), QStringLiteral("/IP=127.0.0.1")});
    // The client must already be connected when FormCreate returns, with no message shown.
    QCOMPARE(m_form->IPCClient().state(), TIPCClient::State::Connected);
    QCOMPARE(TMessageBox::lastMessage(), QString());

    sim.command("call 5551234567");
    // The number reaches the window only through the daemon, so the check retries for up to 60
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>("tbCallerID")->text(),
                              QStringLiteral("555-123-4567"), 60000);
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("Alice Example"));
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Default.bmp"))));
    QCOMPARE(TMessageBox::lastMessage(), QString());
}

// ---------------------------------------------------------------- record editing

void TestMainWindow::newThenSaveRefusedThenSaved()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    action("Open1")->trigger();
    auto* name = child<QComboBox>("cbCallerName");
    auto* number = child<QLineEdit>("tbCallerID");
    auto* save = child<QPushButton>("bSaveToDatabase");

    // New fills both fields with placeholders and shows the default picture.
    action("New")->trigger();
    QCOMPARE(name->currentText(), QStringLiteral("(Name)"));
    QCOMPARE(number->text(), QStringLiteral("(CallerID)"));
    QVERIFY(save->isVisible());
    const QImage unknown(home(QStringLiteral("Default.bmp")));
    QCOMPARE(m_window->picture(), unknown);

    // Saving with the placeholder name is refused. The message is title and text from the language
    // table, joined by '|', and Callers.DB is left unchanged.
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(TMessageBox::lastMessage(), LanguageText(QStringLiteral("msgError")) +
                                             QLatin1Char('|') +
                                             LanguageText(QStringLiteral("msgInvalidCallerName")));
    QVERIFY(save->isVisible());
    QCOMPARE(storedNames(), QStringList{QStringLiteral("Alice")});

    // The person types a name and a number; the window's picture is what the record gets.
    name->lineEdit()->selectAll();
    QTest::keyClicks(name->lineEdit(), QStringLiteral("Zoe Newcomer"));
    QCoreApplication::processEvents();
    number->selectAll();
    QTest::keyClicks(number, QStringLiteral("555-222-3333"));
    QVERIFY(save->isVisible());
    // After the save the buttons hide and the new name is stored. Its picture file matches the
    // window's default picture.
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(!save->isVisible());
    QCOMPARE(storedNames(), (QStringList{QStringLiteral("Alice"), QStringLiteral("Zoe Newcomer")}));
    const QImage stored(home(QStringLiteral("Zoe Newcomer.bmp")));
    QCOMPARE(stored.size(), unknown.size());
    // Both pictures are converted to one format first, so only pixels are compared, not how each
    // picture was loaded.
    QCOMPARE(stored.convertToFormat(QImage::Format_RGB32),
             unknown.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(name->count(), 2);
}

void TestMainWindow::typingAndChoosingNames()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-000-0001"), Qt::red);
    addCaller(QStringLiteral("Bob"), QStringLiteral("555-000-0002"), Qt::blue);
    start();
    action("Open1")->trigger();
    auto* name = child<QComboBox>("cbCallerName");
    auto* number = child<QLineEdit>("tbCallerID");
    auto* save = child<QPushButton>("bSaveToDatabase");

    // A name not in the list offers saving; typing a stored name in full (any letter
    // case) switches to that record.
    name->lineEdit()->selectAll();
    // "bo" matches no stored name, so an edit begins. Adding "b" makes a stored name in another
    // letter case, and the edit ends with that record loaded.
    QTest::keyClicks(name->lineEdit(), QStringLiteral("bo"));
    QTRY_VERIFY(save->isVisible());
    QTest::keyClicks(name->lineEdit(), QStringLiteral("b"));
    QTRY_VERIFY(!save->isVisible());
    QCOMPARE(number->text(), QStringLiteral("555-000-0002"));
    QCOMPARE(name->currentText(), QStringLiteral("bob")); // shown as the store answers
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Bob.bmp"))));

    // Choosing from the list shows that record.
    QTest::keyClicks(number, QStringLiteral("9"));
    QVERIFY(save->isVisible());
    const int alice = name->findText(QStringLiteral("Alice"));
    name->setCurrentIndex(alice);
    Q_EMIT name->activated(alice);
    QTRY_VERIFY(!save->isVisible());
    QCOMPARE(number->text(), QStringLiteral("555-000-0001"));
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Alice.bmp"))));
}

void TestMainWindow::cancelChangesShowsRecordAgain()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-000-0001"), Qt::red);
    start();
    action("Open1")->trigger();
    auto* number = child<QLineEdit>("tbCallerID");
    // The keys are appended to the loaded number, which starts an edit.
    QTest::keyClicks(number, QStringLiteral("77"));
    QTest::mouseClick(child<QPushButton>("bCancelChanges"), Qt::LeftButton);
    // Cancel restores the stored number and hides the buttons.
    QCOMPARE(number->text(), QStringLiteral("555-000-0001"));
    QVERIFY(!child<QPushButton>("bCancelChanges")->isVisible());
}

void TestMainWindow::callDuringAnEdit()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-000-0001"), Qt::red);
    start();
    action("Open1")->trigger();
    // The window must be active, with focus in the number box, for the typed keys to reach it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* number = child<QLineEdit>("tbCallerID");
    number->setFocus();
    QTest::keyClicks(number, QStringLiteral("77"));
    QVERIFY(number->hasFocus());

    // The call replaces the number that was being edited.
    m_form->amTapiCallerID(QStringLiteral("5557778888"), QStringLiteral("NEW CALLER"), 12);
    QCOMPARE(number->text(), QStringLiteral("555-777-8888"));
    // Keys meant for the old number do not land in the new caller's.
    QVERIFY(!number->hasFocus());
    QVERIFY(!child<QComboBox>("cbCallerName")->hasFocus());
    // Keys sent to the window after the call leave the new caller's number unchanged.
    QTest::keyClicks(m_window.get(), QStringLiteral("12"));
    QCOMPARE(number->text(), QStringLiteral("555-777-8888"));
    QCOMPARE(m_window->lastConfirmation(), QStringLiteral("Unsaved change discarded: Alice"));

    // A call that replaces no edit says nothing of one.
    m_window->ShowConfirmation(QString());
    m_form->amTapiCallerID(QStringLiteral("5551112222"), QStringLiteral("OTHER"), 12);
    QCOMPARE(number->text(), QStringLiteral("555-111-2222"));
    QCOMPARE(m_window->lastConfirmation(), QString());
}

void TestMainWindow::deleteAsksFirst()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-000-0001"), Qt::red);
    addCaller(QStringLiteral("Bob"), QStringLiteral("555-000-0002"), Qt::blue);
    start();
    action("Open1")->trigger();
    auto* name = child<QComboBox>("cbCallerName");
    name->lineEdit()->selectAll();
    // Typed in another letter case: the record and its picture still go together.
    QTest::keyClicks(name->lineEdit(), QStringLiteral("BOB"));
    QTRY_COMPARE(child<QLineEdit>("tbCallerID")->text(), QStringLiteral("555-000-0002"));

    // With Cancel as the answer, the question quotes the name as typed, and neither the record nor
    // its picture is removed.
    TMessageBox::setNextAnswer(TMessageBox::Cancel);
    action("Delete1")->trigger();
    QCOMPARE(TMessageBox::lastMessage(), QStringLiteral("Confirm|Delete entry for BOB"));
    QCOMPARE(storedNames().size(), 2);
    QVERIFY(QFile::exists(home(QStringLiteral("Bob.bmp"))));

    TMessageBox::setNextAnswer(TMessageBox::Ok);
    // With Ok, the record and its picture file are removed. The list shrinks, and the remaining
    // caller is shown with its own picture.
    action("Delete1")->trigger();
    QCOMPARE(storedNames(), QStringList{QStringLiteral("Alice")});
    QVERIFY(!QFile::exists(home(QStringLiteral("Bob.bmp"))));
    QCOMPARE(name->currentText(), QStringLiteral("Alice"));
    QCOMPARE(name->count(), 1);
    QCOMPARE(m_window->picture(), QImage(home(QStringLiteral("Alice.bmp"))));
}

void TestMainWindow::blockShownCaller()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    auto* record = child<QMenu>("Record1");
    QAction* block = action("BlockCaller1");
    QVERIFY(record->actions().contains(block));
    // The command reads as the list stands whenever the menu opens.
    const auto openRecord = [record] {
        // The menu is opened at the origin and closed again. The result is whether it really
        // appeared, because the command's text and state are checked only after an opening.
        record->popup(QPoint());
        const bool shown = QTest::qWaitFor([record] { return record->isVisible(); });
        record->hide();
        return shown;
    };
    const auto listed = [this] {
        // The block list is read from Blocked.txt, trimmed; a missing file counts as an empty
        // list.
        QFile f(home(QStringLiteral("Blocked.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    QVERIFY(openRecord());
    QVERIFY2(!block->isEnabled(), "Block caller without a number on show");

    // Once a call has shown a number, the command is enabled and offers to block it. The number is
    // listed in dashed form.
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("PEST"), 12);
    QVERIFY(openRecord());
    QVERIFY(block->isEnabled());
    QCOMPARE(block->text(), QStringLiteral("&Block caller"));
    block->trigger();
    QCOMPARE(listed(), QStringLiteral("555-987-6543"));
    QCOMPARE(m_window->lastConfirmation(), QStringLiteral("Blocked: 555-987-6543"));
    // The next call of that number leaves the window as it was.
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 12);
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("PEST"), 12);
    QCOMPARE(child<QComboBox>("cbCallerName")->currentText(), QStringLiteral("Alice"));

    // A number typed into the box is the one on show.
    auto* number = child<QLineEdit>("tbCallerID");
    number->selectAll();
    // The number is typed without dashes, yet it is recognised as the listed one, so the command
    // offers to unblock it.
    QTest::keyClicks(number, QStringLiteral("5559876543"));
    QVERIFY(openRecord());
    QCOMPARE(block->text(), QStringLiteral("&Unblock caller"));
    block->trigger();
    QCOMPARE(listed(), QString());

    // A call with an empty number shows as BLOCKED. The command then offers to block withheld
    // calls, which the list stores as WITHHELD.
    m_form->amTapiCallerID(QString(), QString(), 1);
    QCOMPARE(number->text(), QStringLiteral("BLOCKED"));
    QVERIFY(openRecord());
    QCOMPARE(block->text(), QStringLiteral("&Block withheld calls"));
    block->trigger();
    QCOMPARE(listed(), QStringLiteral("WITHHELD"));
}

// ---------------------------------------------------------------- shell

void TestMainWindow::modeLayouts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("full");
    QTest::newRow("active") << 0 << true;
    QTest::newRow("passive") << 1 << false;
    QTest::newRow("server") << 2 << true;
}

void TestMainWindow::modeLayouts()
{
    QFETCH(int, mode);
    QFETCH(bool, full);
    // The stored mode is applied at start-up; a later change goes the other way and back.
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    start();
    m_window->ShowWindow();
    const int fullHeight = m_window->FullWindowHeight();
    // menuHeight is the full height without the 246-pixel client area, which leaves the menu bar
    // alone.
    const int menuHeight = fullHeight - 246;
    // At start-up the preferences show the stored mode too.
    const char* items[] = {"rbActive", "rbPassive", "rbServer"};
    // The radio buttons are looked up by the mode's position in items, so mode must stay within 0
    // to 2.
    auto* item = m_window->preferences()->findChild<QRadioButton*>(QLatin1String(items[mode]));
    QVERIFY(item && item->isChecked());
    // Two rounds check that switching away and back restores the same layout, not only the first
    // one.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(m_window->height(), full ? fullHeight : menuHeight);
        QCOMPARE(m_window->centralWidget()->isVisible(), full);
        QCOMPARE(child<QMenu>("Record1")->menuAction()->isVisible(), full);
        QCOMPARE(action("Setup1")->isVisible(), !full);
        QCOMPARE(m_window->width(), 199);
        // Another mode, then this one again.
        m_form->ApplyModeLayout(full ? 1 : 0);
        QCOMPARE(m_window->height(), full ? menuHeight : fullHeight);
        m_form->ApplyModeLayout(mode);
    }
    // An unknown mode must leave the current layout as it is.
    m_form->ApplyModeLayout(5); // no layout for an unknown mode
    QCOMPARE(m_window->height(), full ? fullHeight : menuHeight);
}

void TestMainWindow::languageMenuTranslatesAtOnce()
{
    start();
    m_window->ShowWindow();
    auto* languages = child<QMenu>("Language1");
    QCOMPARE(languages->actions().size(), 3); // English, Deutsch, Français
    QCOMPARE(child<QMenu>("File1")->title(), QStringLiteral("&File"));
    // The second language entry is chosen. Menus, buttons and the title must change at once,
    // without a restart.
    languages->actions().at(1)->trigger();
    QCOMPARE(child<QMenu>("File1")->title(), QStringLiteral("&Datei"));
    QCOMPARE(action("Exit1")->text(), QStringLiteral("&Beenden"));
    QCOMPARE(child<QMenu>("Language1")->title(), QStringLiteral("&Sprache"));
    QCOMPARE(child<QPushButton>("bSaveToDatabase")->text(), QStringLiteral("Speichern"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Anruf..."));
    // The client area stays as designed whatever the menu bar needs.
    QTRY_COMPARE(m_window->height(), m_window->FullWindowHeight());
    QCOMPARE(m_window->centralWidget()->size(), QSize(199, 246));
    // The choice is what the program stores when it ends.
    m_form->ExitApplication();
    QCOMPARE(ReadSetting(QStringLiteral("Language"), QString()), QStringLiteral("2"));
}

void TestMainWindow::choiceStoredNowhereIsTold()
{
    start();
    // The language is switched first, so the failure is reported in the chosen language.
    child<QMenu>("Language1")->actions().at(1)->trigger();
    // The settings file can no longer be written: a plain file stands where its folder was.
    const QByteArray saved = qgetenv("RINGTELL_SETTINGS");
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The settings path leads through a plain file, so no folder can be created for it.
    const QString settings = blocker + QStringLiteral("/Ringtell.conf");
    qputenv("RINGTELL_SETTINGS", settings.toUtf8());
    TMessageBox::clearLastMessage();
    m_form->ExitApplication();
    // The environment variable is restored straight after the exit, so later tests use the usual
    // settings file.
    qputenv("RINGTELL_SETTINGS", saved);
    QCOMPARE(TMessageBox::lastMessage(),
             QStringLiteral("Fehler|Ihre Einstellungen konnten nicht gespeichert werden: ") +
                 settings + QStringLiteral(": ") + blocker + QStringLiteral(" is not a folder"));
}

void TestMainWindow::helpOpensTopicOfLastWindow()
{
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/docs/manual.html"),
                        home(QStringLiteral("manual.html"))));
    start();
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // F1 in the number box opens the copied manual at the main window's topic.
    QTest::keyClick(child<QLineEdit>("tbCallerID"), Qt::Key_F1);
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.at(0).fragment(), QStringLiteral("idh_ringtell"));
    QCOMPARE(m_urls.urls.at(0).toLocalFile(), home(QStringLiteral("manual.html")));

    // Another window set its topic last: F1 on the main window opens that page.
    m_form->SetHelpTopic(QStringLiteral("idh_settings"));
    QTest::keyClick(m_window.get(), Qt::Key_F1);
    QCOMPARE(m_urls.urls.value(1).fragment(), QStringLiteral("idh_settings"));
    // The Help command always opens the main page.
    action("Help2")->trigger();
    QCOMPARE(m_urls.urls.value(2).fragment(), QStringLiteral("idh_ringtell"));
}

void TestMainWindow::helpWithoutManualSaysWhere()
{
    start();
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_F1);
    QVERIFY(m_urls.urls.isEmpty());
    QVERIFY2(TMessageBox::lastMessage().contains(home(QStringLiteral("manual.html"))),
             qPrintable(TMessageBox::lastMessage()));
}

void TestMainWindow::helpTopicComesBackAfterDialog_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialogTopic");
    QTest::newRow("About") << QStringLiteral("About1")
                           << QStringLiteral("idh_how_can_i_get_more_information");
    QTest::newRow("Preferences") << QStringLiteral("Preferences1")
                                 << QStringLiteral("idh_settings");
}

void TestMainWindow::helpTopicComesBackAfterDialog()
{
    QFETCH(QString, command);
    QFETCH(QString, dialogTopic);
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/docs/manual.html"),
                        home(QStringLiteral("manual.html"))));
    start();
    m_window->ShowWindow();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // While the dialog is up, F1 opens its page; then it is closed.
    QWidget* dialog = command == QLatin1String("About1") ? static_cast<QWidget*>(m_window->about())
                                                         : m_window->preferences();
    // trigger() returns only after the dialog has closed, so the F1 press and the close are queued
    // to run inside the dialog's own event loop. A failed check inside the lambda leaves only the
    // lambda.
    QTimer::singleShot(0, dialog, [&] {
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_F1);
        dialog->close();
    });
    action(qPrintable(command))->trigger();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.at(0).fragment(), dialogTopic);

    // Back on the main window, F1 is about the main window again.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(child<QLineEdit>("tbCallerID"), Qt::Key_F1);
    QCOMPARE(m_urls.urls.size(), 2);
    QCOMPARE(m_urls.urls.at(1).fragment(), QStringLiteral("idh_ringtell"));
}

void TestMainWindow::aboutWaitsUntilClosed()
{
    start();
    TfAbout* about = m_window->about();
    bool returned = false;
    bool visibleWhileWaiting = false;
    // The zero-length timer runs while trigger() is still waiting. It records that the dialog is
    // on show, then presses OK.
    QTimer::singleShot(0, about, [&] {
        visibleWhileWaiting = about->isVisible();
        QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("bOK")), Qt::LeftButton);
    });
    action("About1")->trigger();
    // This line runs only once trigger() has returned, that is, after the OK press has closed the
    // dialog.
    returned = true;
    QVERIFY(visibleWhileWaiting);
    QVERIFY(returned && !about->isVisible());
    QCOMPARE(about->objectName(), QStringLiteral("fAbout"));
    QVERIFY(about->findChild<QLabel*>(QStringLiteral("ProductName"))->text() ==
            QStringLiteral("Ringtell"));
    QVERIFY(about->findChild<QLabel*>(QStringLiteral("Version"))->text() ==
            QStringLiteral("Version 2.0.2"));
}

void TestMainWindow::exitEndsOnce()
{
    start();
    // The spy counts exit requests: triggering the command once must ask to exit exactly once.
    QSignalSpy exits(m_form.get(), &TRingtellForm::exitRequested);
    action("Exit2")->trigger();
    QCOMPARE(exits.size(), 1);
    QVERIFY(m_form->Terminating());
    // Mode is stored when the program ends. No mode was set in this test, so the stored value must
    // be 0.
    QCOMPARE(ReadSetting(QStringLiteral("Mode"), QString()), QStringLiteral("0"));
    // The tray icon is hidden when the program ends.
    QVERIFY(!m_window->tray()->icon()->isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
