/*
 * Drives TRingtellForm headless through start-up, call handling and caller-book editing, checking
 * what it records on a RecordingView and writes to settings, Callers.DB, ringtell.log and picture
 * files. init gives every test a fresh view, no settings, Callers.DB or log, the language table,
 * an empty RINGTELL_LINES and a Modem setting that names no device, so start-up normally reports a
 * missing line. Tests that need a working line start a ModemSim and write its path into Modem or
 * RINGTELL_LINES before start, which sets the view and then runs FormCreate. Calls are either
 * injected through the amTapi handlers or driven through simulator commands, and the results are
 * read back from the view and the form's accessors.
 */
#include "ModemSim.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "core/TDesktopNotifier.h"
#include "core/TRingtellForm.h"
#include "language/Clanguage.h"
#include "links/TLinkStore.h"
#include "settings/Settings.h"
#include "telephony/TamTapiPro.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

/**
 * The controller headless: a recording view, a real Callers.DB in the test's own
 * RINGTELL_HOME, and the modem simulator on a pty as the telephone line.
 */
class TestController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void switches_data();
    void switches();
    void installSwitchSkipsStartUp();

    void emptyModemChoosesAndStoresFirstLine();
    void missingLineIsReported_data();
    void missingLineIsReported();
    void noLineAtAll();
    void lineHeldElsewhereIsBusy();
    void modeLayouts_data();
    void modeLayouts();
    void exitWritesSettingsInOrder();
    void killedProcessStoresOnlyChosenModem();
    void exitBeforeStartUpKeepsSettings_data();
    void exitBeforeStartUpKeepsSettings();
    void startAndExitKeepSettingsFile();

    void callHandling_data();
    void callHandling();
    void duplicatesShownInKeyOrder();
    void searchSkipsUnreadableEntries();
    void idleThenWithheldOnly();
    void nameInSecondEventFromTheLine();
    void reportsDuringTheGather_data();
    void reportsDuringTheGather();
    void completeCallerGoesAtOnce_data();
    void completeCallerGoesAtOnce();
    void modemHangUpRightAfterTheCaller();
    void storedCallerOnNetworkLine_data();
    void storedCallerOnNetworkLine();
    void passiveAndServerModesShowNothing_data();
    void passiveAndServerModesShowNothing();
    void linkGetsTheCallsOwnName_data();
    void linkGetsTheCallsOwnName();
    void blockedCallerShowsNowhere_data();
    void blockedCallerShowsNowhere();
    void busyFlagClearedWhenHandlingFails();
    void serviceShowsNothingAndLogs();

    void newThenSaveRefused();
    void saveValidation_data();
    void saveValidation();
    void saveUpdatesKnownCallerKeepingPicture();
    void saveNewNameAddsRecordAndPicture();
    void saveCaseVariantUpdatesStoredRecord();
    void nameBoxChange();
    void storedNameThatIsNoFileName();
    void pictureChanged_data();
    void pictureChanged();
    void pendingPictureSavedWithRecord();
    void deleteCurrent();
    void deleteUnknownNameShowsFirst();
    void deleteLastRecord();
    void databaseErrorReported();

private:
    void addCaller(const QString& name, const QString& number, bool withPicture = true);
    QString logText() const;
    void start(TRingtellForm& form, const QStringList& args = {});

    // Made fresh in each init and reset in cleanup, so recorded notices, window shows and tray
    // states never carry over between tests. start hands this same view to every form a test
    // builds.
    std::unique_ptr<RecordingView> m_view;
};

void TestController::init()
{
    QFile::remove(SettingsFilePath());
    QFile::remove(AppFolder() + QStringLiteral("Callers.DB"));
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                AppFolder() + QStringLiteral("language.csv"));
    // No line unless a test gives one: no serial ports, and a path that is no device.
    qputenv("RINGTELL_LINES", "");
    // A Modem path inside the test folder that is no device, so start-up finds the stored line
    // missing instead of choosing one.
    WriteSetting(QStringLiteral("Modem"), AppFolder() + QStringLiteral("no-such-modem"));
    m_view = std::make_unique<RecordingView>();
}

void TestController::cleanup()
{
    m_view.reset();
}

// Appends one record to Callers.DB, which init alone empties, so calls add up within a test.
// Unless withPicture is false, it also writes <name>.bmp holding just "BM", which later tests
// compare byte for byte.
void TestController::addCaller(const QString& name, const QString& number, bool withPicture)
{
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(AppFolder() + QStringLiteral("Callers.DB"));
    TCallerRecord r;
    r.CallerName = name;
    r.CallerID = number;
    db.AddRecord(r);
    if (!withPicture)
        return;
    QFile pic(AppFolder() + name + QStringLiteral(".bmp"));
    QVERIFY(pic.open(QIODevice::WriteOnly));
    pic.write("BM");
}

// Returns an empty string when no log was written, so contains() checks then simply fail.
QString TestController::logText() const
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The view is set before FormCreate so start-up notices, layouts and tray states are recorded too.
void TestController::start(TRingtellForm& form, const QStringList& args)
{
    form.SetView(m_view.get());
    form.FormCreate(args);
}

// ---------------------------------------------------------------- start-up

void TestController::switches_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("address");
    // Only the first argument is scanned for switches: several can share it ("/SERVER/DEBUG"),
    // case does not matter, and text before the slash ("x/Client") is passed over.
    QTest::newRow("none") << QStringList{} << false << false << false << QString();
    QTest::newRow("lower-case client")
        << QStringList{QStringLiteral("/client")} << true << false << false << QString();
    QTest::newRow("server and debug in one")
        << QStringList{QStringLiteral("/SERVER/DEBUG")} << false << true << true << QString();
    // A switch in the second argument is not obeyed; the whole argument becomes the server address
    // instead.
    QTest::newRow("switch in second argument ignored")
        << QStringList{QString(), QStringLiteral("/SERVER")} << false << false << false
        << QStringLiteral("/SERVER");
    QTest::newRow("ip in any case")
        << QStringList{QStringLiteral("/CLIENT"), QStringLiteral("/ip=192.168.0.7")} << true
        << false << false << QStringLiteral("192.168.0.7");
    // The second argument is the address whether or not it starts with /IP=. It is upper-cased and
    // cut to 20 characters, so the 32-character row keeps ABCDEFGHIJKLMNOPQRST.
    QTest::newRow("name upper-cased")
        << QStringList{QStringLiteral("x/Client"), QStringLiteral("myserver")} << true << false
        << false << QStringLiteral("MYSERVER");
    QTest::newRow("address cut to 20")
        << QStringList{QStringLiteral("/CLIENT"),
                       QStringLiteral("/IP=abcdefghijklmnopqrstuvwxyz1234")}
        << true << false << false << QStringLiteral("ABCDEFGHIJKLMNOPQRST");
}

void TestController::switches()
{
    QFETCH(QStringList, args);
    QFETCH(bool, client);
    QFETCH(bool, server);
    QFETCH(bool, debug);
    QFETCH(QString, address);
    TRingtellForm form;
    start(form, args);
    QCOMPARE(form.ClientMode(), client);
    QCOMPARE(form.ServerMode(), server);
    QCOMPARE(form.DebugMode(), debug);
    QCOMPARE(form.AppSettings().ServerAddress.text(), address);
    // ServerPort reads 50134 in every row because init stored no port.
    QCOMPARE(form.AppSettings().ServerPort.text(), QStringLiteral("50134"));
}

void TestController::installSwitchSkipsStartUp()
{
    TRingtellForm form;
    start(form, {QStringLiteral("/Install")});
    // /Install stops before any tray state, caller book or line is set up.
    QVERIFY(m_view->tray.isEmpty());
    QVERIFY(!QFile::exists(AppFolder() + QStringLiteral("Callers.DB")));
    QVERIFY(!form.amTapi()->LineOpen());
}

void TestController::emptyModemChoosesAndStoresFirstLine()
{
    ModemSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // With Modem empty, the first usable line is opened and its name is stored back into the
    // settings at once.
    WriteSetting(QStringLiteral("Modem"), QString());
    qputenv("RINGTELL_LINES", sim.path().toUtf8());
    TRingtellForm form;
    start(form);
    QVERIFY(form.UsableLines().contains(sim.path()));
    QCOMPARE(form.UsableLines().first(), form.amTapi()->LineName());
    QCOMPARE(ReadSetting(QStringLiteral("Modem"), QString()), form.UsableLines().first());
    QCOMPARE(form.AppSettings().Modem.text(), form.UsableLines().first());
}

void TestController::missingLineIsReported_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 1;
    QTest::newRow("German") << 2;
    QTest::newRow("French") << 3;
}

void TestController::missingLineIsReported()
{
    QFETCH(int, language);
    ModemSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // A real line is on offer, but the stored Modem names another that does not exist; the form
    // must not fall back to the one on offer.
    qputenv("RINGTELL_LINES", sim.path().toUtf8());
    WriteSetting(QStringLiteral("Language"), QString::number(language));
    const QString missing = AppFolder() + QStringLiteral("no-such-modem");
    TRingtellForm form;
    start(form);
    QVERIFY(!form.amTapi()->LineOpen());
    // Which line, why, and where to choose another: the menu path as the menus read.
    const auto caption = [](const char* item) {
        return AppLanguage()
            .TranslateText(QStringLiteral("RingtellForm"),
                           QLatin1String(item) + QStringLiteral("->Caption"), QString())
            .remove(QLatin1Char('&'));
    };
    const QString menuPath = caption("Tools1") + QStringLiteral(" → ") + caption("Preferences1");
    const QString unavailable = LanguageText(QStringLiteral("msgTheLine")) + missing +
                                LanguageText(QStringLiteral("msgModemNotAvailable"));
    // The notice states which line is unavailable, why (the device is missing), and where to
    // choose another.
    const QString expected = unavailable + LanguageText(QStringLiteral("msgDeviceMissing")) +
                             LanguageText(QStringLiteral("msgChooseLineInPreferences"));
    QCOMPARE(m_view->notices.size(), 1);
    const QString text = m_view->notices.first().text;
    QCOMPARE(text, expected);
    QVERIFY2(text.contains(menuPath), qPrintable(menuPath));
    // Each sentence begins with a capital.
    for (const QString& sentence :
         text.split(QRegularExpression(QStringLiteral("[.?!] ")), Qt::SkipEmptyParts))
        QVERIFY2(sentence.at(0).isUpper(), qPrintable(sentence));
    QCOMPARE(m_view->tray.last().image, 1);
    // The tray tip carries only the first part of the message, cut to 63 characters by CutText.
    QCOMPARE(m_view->tray.last().tip, CutText(unavailable, 63));
    QVERIFY(logText().contains(text));
    // The stored choice is kept: nothing was chosen automatically.
    QCOMPARE(ReadSetting(QStringLiteral("Modem"), QString()), missing);
}

void TestController::noLineAtAll()
{
    // Empty Modem and an empty RINGTELL_LINES: the same msgNoModems text goes to the notice, the
    // tray tip and the log.
    WriteSetting(QStringLiteral("Modem"), QString());
    TRingtellForm form;
    start(form);
    const QString text = LanguageText(QStringLiteral("msgNoModems"));
    QCOMPARE(m_view->notices.size(), 1);
    QCOMPARE(m_view->notices.first().text, text);
    QCOMPARE(m_view->tray.last().tip, text);
    QVERIFY(logText().contains(text));
}

void TestController::lineHeldElsewhereIsBusy()
{
    // The line is there and works; another program (a daemon started first) holds it.
    ModemSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // A second TamTapiPro opens the simulator's line first, so the form finds the line present but
    // held.
    TamTapiPro holder;
    holder.setLineName(sim.path());
    holder.setLineOpen(true);
    WriteSetting(QStringLiteral("Modem"), sim.path());
    TRingtellForm form;
    start(form);
    QVERIFY(!form.amTapi()->LineOpen());
    // Reported with msgLineBusy plus the path, and not as a missing modem.
    const QString text = LanguageText(QStringLiteral("msgLineBusy")) + sim.path();
    QCOMPARE(m_view->notices.size(), 1);
    QCOMPARE(m_view->notices.first().text, text);
    QVERIFY(logText().contains(text));
    QVERIFY(!logText().contains(LanguageText(QStringLiteral("msgNoModems"))));
}

void TestController::modeLayouts_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("layouts");
    QTest::newRow("active") << QStringLiteral("0") << QList<int>{0};
    QTest::newRow("passive") << QStringLiteral("1") << QList<int>{1};
    QTest::newRow("server") << QStringLiteral("2") << QList<int>{2};
    // A stored mode outside 0 to 2 applies no layout, while text that is no number reads as 0, the
    // active layout.
    QTest::newRow("unknown mode: no layout") << QStringLiteral("5") << QList<int>{};
    QTest::newRow("not a number reads as active") << QStringLiteral("x") << QList<int>{0};
}

void TestController::modeLayouts()
{
    QFETCH(QString, stored);
    QFETCH(QList<int>, layouts);
    WriteSetting(QStringLiteral("Mode"), stored);
    TRingtellForm form;
    start(form);
    QCOMPARE(m_view->layouts, layouts);
    // The first tray state is the plain program name, even when the line later fails.
    QCOMPARE(m_view->tray.first().tip, QStringLiteral("Ringtell"));
}

void TestController::exitWritesSettingsInOrder()
{
    TRingtellForm form;
    start(form);
    QStringList written;
    // The observer records each setting name as it is written. It is installed after start, so
    // writes made during start-up are not counted.
    SetSettingsWriteObserver([&](const QString& name, const QString&) { written << name; });
    QSignalSpy exitSpy(&form, &TRingtellForm::exitRequested);
    // Mode changes only in memory. ExitApplication must write it together with seven other
    // settings in this fixed order, then ask to exit exactly once.
    form.AppSettings().Mode = 1;
    form.ExitApplication();
    // The observer is cleared before any check, because a failing QCOMPARE would return while the
    // lambda still refers to the local list.
    SetSettingsWriteObserver({});
    QCOMPARE(written, (QStringList{QStringLiteral("Mode"), QStringLiteral("Modem"),
                                   QStringLiteral("ServerPort"), QStringLiteral("Directory"),
                                   QStringLiteral("VFCallerName"), QStringLiteral("VFCallerNumber"),
                                   QStringLiteral("SpeakCallerInfo"), QStringLiteral("Language")}));
    QCOMPARE(exitSpy.count(), 1);
    QCOMPARE(ReadSetting(QStringLiteral("Mode"), QString()), QStringLiteral("1"));
    // ServerPort is written with its default value, since none was stored.
    QCOMPARE(ReadSetting(QStringLiteral("ServerPort"), QString()), QStringLiteral("50134"));
    QCOMPARE(m_view->tray.last().action, 2);
}

void TestController::exitBeforeStartUpKeepsSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("created");
    // A form that was never created, or one that /INSTALL stopped early, must exit without
    // rewriting the settings file at all.
    QTest::newRow("never started") << QStringList{} << false;
    QTest::newRow("install switch") << QStringList{QStringLiteral("/INSTALL")} << true;
}

void TestController::exitBeforeStartUpKeepsSettings()
{
    QFETCH(QStringList, args);
    QFETCH(bool, created);
    WriteSetting(QStringLiteral("Mode"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("Language"), QStringLiteral("2"));
    WriteSetting(QStringLiteral("VFCallerName"), QStringLiteral("/snd/name.wav"));
    QFile file(SettingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // before holds the file byte for byte as the three WriteSetting calls left it.
    const QByteArray before = file.readAll();
    file.close();

    TRingtellForm form;
    if (created)
        start(form, args);
    form.ExitApplication();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestController::startAndExitKeepSettingsFile()
{
    // Hand-written file with a comment, CRLF endings, a lower-case key, spaces around '=', UTF-8
    // text, commas, quoted text with edge spaces, and keys outside the eight written at exit. A
    // start and exit that change nothing must leave every byte in place.
    const QByteArray fixture = "; written by hand\r\n"
                               "[settings]\r\n"
                               "language=2\r\n"
                               "MODE = 1\r\n"
                               "Modem=" +
                               AppFolder().toUtf8() +
                               "no-such-modem\r\n"
                               "ServerPort=50134\r\n"
                               "Directory=Das \xc3\x96rtliche;x\r\n"
                               "VFCallerName=/snd/a,b.wav\r\n"
                               "VFCallerNumber=\"  /snd/padded.wav \"\r\n"
                               "SpeakCallerInfo=1\r\n"
                               "Notify=0\r\n"
                               "AllowedClients=127.0.0.1, ::1\r\n";
    QFile file(SettingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fixture);
    file.close();

    TRingtellForm form;
    start(form);
    QCOMPARE(form.AppSettings().Language, 2);
    QCOMPARE(form.AppSettings().Mode, 1);
    // The two UTF-8 bytes after "Das " are read back as Ö.
    QCOMPARE(form.AppSettings().Directory.text(), QStringLiteral("Das Örtliche;x"));
    QCOMPARE(form.AppSettings().VFCallerName.text(), QStringLiteral("/snd/a,b.wav"));
    // The quotes are removed but the spaces inside them are kept.
    QCOMPARE(form.AppSettings().VFCallerNumber.text(), QStringLiteral("  /snd/padded.wav "));
    QCOMPARE(form.AppSettings().Notify, 0);
    form.ExitApplication();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fixture);
}

void TestController::killedProcessStoresOnlyChosenModem()
{
    ModemSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // Empty Modem makes start-up choose the simulator's line and store it, which is the one write
    // expected.
    WriteSetting(QStringLiteral("Modem"), QString());
    qputenv("RINGTELL_LINES", sim.path().toUtf8());
    QStringList written;
    SetSettingsWriteObserver([&](const QString& name, const QString&) { written << name; });
    {
        TRingtellForm form;
        start(form);
        // Mode changes but is never saved. Destroying the form without ExitApplication writes
        // nothing more, so only the start-up write of Modem is seen.
        form.AppSettings().Mode = 2;
        // No ExitApplication: the process "dies" here.
    }
    SetSettingsWriteObserver({});
    QCOMPARE(written, QStringList{QStringLiteral("Modem")});
}

// ---------------------------------------------------------------- incoming calls

struct Event
{
    // One caller-ID report, in the order amTapiCallerID takes its arguments.
    QString number;
    QString name;
    int flags;
};
// Registers the list so it can serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Event>)

void TestController::callHandling_data()
{
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<bool>("buttons");
    const auto s = [](const char* t) {
        return QString::fromUtf8(t);
    };
    // Stored callers come from callHandling: Alice (555-123-4567), Hidden (BLOCKED) and Long (20
    // digits). Ten digits are grouped, match Alice and show her name, while the line's name stays
    // current and the save buttons stay hidden.
    QTest::newRow("10 characters rewritten and matched")
        << QList<Event>{{s("5551234567"), s("DOE JOHN"), 12}} << s("555-123-4567") << s("DOE JOHN")
        << s("Alice") << false;
    // Five characters are used as they came and match no stored caller, so the line's name is
    // shown and saving is offered.
    QTest::newRow("other length used as it came")
        << QList<Event>{{s("12345"), s("X"), 12}} << s("12345") << s("X") << s("X") << true;
    // As the row says, withheld wins: the number is dropped, BLOCKED becomes the ID and matches
    // the stored caller Hidden.
    QTest::newRow("withheld wins over a number")
        << QList<Event>{{s("5550000000"), QString(), 9}} << s("BLOCKED") << QString() << s("Hidden")
        << false;
    QTest::newRow("unknown caller offers saving")
        << QList<Event>{{s("5559999999"), s("NEW ONE"), 12}} << s("555-999-9999") << s("NEW ONE")
        << s("NEW ONE") << true;
    // With flags 8 rather than 12, the line's name is not taken, so the current and shown names
    // are both empty.
    QTest::newRow("name valid flag missing: name not taken")
        << QList<Event>{{s("5559999999"), s("IGNORED"), 8}} << s("555-999-9999") << QString()
        << QString() << true;
    // 21 characters are used as they came and never match, even though the Long caller's 20 digits
    // are their beginning.
    QTest::newRow("longer than 20 never matches")
        << QList<Event>{{s("555123456755512345678"), s("L"), 12}} << s("555123456755512345678")
        << s("L") << s("L") << true;
}

void TestController::callHandling()
{
    QFETCH(QList<Event>, events);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    QFETCH(bool, buttons);
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"));
    addCaller(QStringLiteral("Hidden"), QStringLiteral("BLOCKED"));
    addCaller(QStringLiteral("Long"), QStringLiteral("55512345675551234567"));
    TRingtellForm form;
    start(form);
    for (const Event& e : events)
        form.amTapiCallerID(e.number, e.name, e.flags);
    QCOMPARE(form.CurrentCallerID(), id);
    QCOMPARE(form.CurrentCallerName(), name);
    QCOMPARE(m_view->nameText, shownName);
    QCOMPARE(m_view->buttonsVisible, buttons);
    // Every row shows the window exactly once, and the busy flag is already cleared when
    // amTapiCallerID returns.
    QCOMPARE(m_view->windowShown, 1);
    QVERIFY(!form.CallHandlerBusy());
    // Unmatched calls get the default picture and the ID in the edit box; matched ones get the
    // stored caller's picture and become the current record.
    if (buttons) {
        QCOMPARE(m_view->picture, AppFolder() + QStringLiteral("Default.bmp"));
        QCOMPARE(m_view->idText, id);
    } else {
        QCOMPARE(m_view->picture, AppFolder() + shownName + QStringLiteral(".bmp"));
        QCOMPARE(form.CurrentRecordName(), shownName);
    }
}

void TestController::duplicatesShownInKeyOrder()
{
    addCaller(QStringLiteral("Zed"), QStringLiteral("555-123-4567"));
    addCaller(QStringLiteral("bob"), QStringLiteral("555-123-4567"));
    addCaller(QStringLiteral("Carol"), QStringLiteral("000"));
    TRingtellForm form;
    start(form);
    // No name comes from the line, so only the two stored callers sharing the number can name the
    // call; Carol's number does not match.
    form.amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    // Sorted without regard to case: bob before Zed, so Zed stays on the screen.
    QCOMPARE(m_view->shownNames, (QStringList{QStringLiteral("bob"), QStringLiteral("Zed")}));
    QCOMPARE(m_view->nameText, QStringLiteral("Zed"));
    // A matched caller leaves the save buttons hidden.
    QVERIFY(!m_view->buttonsVisible);
}

void TestController::searchSkipsUnreadableEntries()
{
    // Written by hand: a wrong count, and lines of "Index" that name no readable record
    // ahead of the caller. The search reads every record there is and skips the rest.
    QFile db(AppFolder() + QStringLiteral("Callers.DB"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    // "A=B" and a key of forty 'a's have no section to read, and _Entries claims 1 though three
    // records follow.
    db.write("[Index]\nA=B\nAnn=#\n" + QByteArray(40, 'a') +
             "=#\nBob=#\nZed=#\n[Defaults]\n_Entries=1\n"
             "[Ann]\nCallerID=111\n[Bob]\nCallerID=222\n[Zed]\nCallerID=555-123-4567\n");
    db.close();
    TRingtellForm form;
    start(form);
    // The start-up notice about the missing line is cleared, so only notices from the search
    // count.
    m_view->notices.clear();
    form.amTapiCallerID(QStringLiteral("5551234567"), QString(), 8);
    QVERIFY(m_view->notices.isEmpty());
    QCOMPARE(m_view->shownNames, QStringList{QStringLiteral("Zed")});
    QCOMPARE(m_view->nameText, QStringLiteral("Zed"));
    // The name list holds the three readable records in key order and none of the unreadable keys.
    QCOMPARE(m_view->nameList,
             QStringList({QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Zed")}));
}

void TestController::idleThenWithheldOnly()
{
    TRingtellForm form;
    start(form);
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("DOE JOHN"), 12);
    // A RINGING state keeps the current caller.
    form.amTapiCallState(QStringLiteral("RINGING"));
    QCOMPARE(form.CurrentCallerName(), QStringLiteral("DOE JOHN"));
    // IDLE resets the current ID to NO DATA.
    form.amTapiCallState(QStringLiteral("IDLE"));
    QCOMPARE(form.CurrentCallerID(), QStringLiteral("NO DATA"));
    // A withheld call brings no name, so the name stays at NO DATA rather than the previous
    // caller's.
    form.amTapiCallerID(QString(), QString(), 1);
    QCOMPARE(form.CurrentCallerID(), QStringLiteral("BLOCKED"));
    QCOMPARE(form.CurrentCallerName(), QStringLiteral("NO DATA"));
    QCOMPARE(m_view->nameText, QStringLiteral("NO DATA"));
}

void TestController::nameInSecondEventFromTheLine()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"));
    ModemSim sim({QStringLiteral("--format"), QStringLiteral("formatted"),
                  QStringLiteral("--ring-interval"), QStringLiteral("300")});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    WriteSetting(QStringLiteral("Modem"), sim.path());
    TRingtellForm form;
    // Set on the line before start, while it is still closed.
    form.amTapi()->setRingTimeout(1500);
    start(form);
    // The log text is printed if the line fails to open.
    QVERIFY2(form.amTapi()->LineOpen(), qPrintable(logText()));
    // The name arrives in an event of its own, after the number, within the 500 ms gather.
    sim.command("call 5551234567 DOE JOHN");
    QTRY_COMPARE_WITH_TIMEOUT(m_view->windowShown, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.CallHandlerBusy(), 30000);
    QCOMPARE(form.CurrentCallerID(), QStringLiteral("555-123-4567"));
    QCOMPARE(form.CurrentCallerName(), QStringLiteral("DOE JOHN"));
    // The stored name goes on the window, while the line's name stays the current name.
    QCOMPARE(m_view->nameText, QStringLiteral("Alice"));
    sim.command("hangup");
    // Hangup ends the call, which resets the current ID.
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentCallerID(), QStringLiteral("NO DATA"), 30000);
}

void TestController::reportsDuringTheGather_data()
{
    // Reports as "number|name|flags", or "IDLE"; all but the first arrive while the first
    // call is gathered.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("current");
    const QString first = QStringLiteral("5551234567||8");
    // The first report has a number only and flags 8, so the call stays open; the name-only report
    // then completes it as one call.
    QTest::newRow("name after its number")
        << QStringList{first, QStringLiteral("|DOE JOHN|4")}
        << QStringList{QStringLiteral("555-123-4567;DOE JOHN")} << QStringLiteral("555-123-4567");
    // The same number with a name completes the first call rather than starting a second.
    QTest::newRow("same number again with a name")
        << QStringList{first, QStringLiteral("5551234567|DOE|12")}
        << QStringList{QStringLiteral("555-123-4567;DOE")} << QStringLiteral("555-123-4567");
    QTest::newRow("end of the call")
        << QStringList{first, QStringLiteral("|DOE JOHN|4"), QStringLiteral("IDLE")}
        << QStringList{QStringLiteral("555-123-4567;DOE JOHN")} << QStringLiteral("NO DATA");
    // A different number closes the first call with an empty name and is reported as a call of its
    // own.
    QTest::newRow("second caller")
        << QStringList{first, QStringLiteral("5559876543|ZED|12")}
        << QStringList{QStringLiteral("555-123-4567;"), QStringLiteral("555-987-6543;ZED")}
        << QStringLiteral("555-987-6543");
    // The caller after IDLE never gets a name and is reported with NO DATA, unlike the empty name
    // of the row above.
    QTest::newRow("end, then a new caller")
        << QStringList{first, QStringLiteral("|ANN|4"), QStringLiteral("IDLE"),
                       QStringLiteral("5559876543||8")}
        << QStringList{QStringLiteral("555-123-4567;ANN"), QStringLiteral("555-987-6543;NO DATA")}
        << QStringLiteral("555-987-6543");
    // A withheld report after a number first reports the number, then BLOCKED, and the final IDLE
    // clears the current ID.
    QTest::newRow("withheld after a number")
        << QStringList{first, QStringLiteral("||1"), QStringLiteral("IDLE")}
        << QStringList{QStringLiteral("555-123-4567;"), QStringLiteral("BLOCKED;")}
        << QStringLiteral("NO DATA");
}

void TestController::reportsDuringTheGather()
{
    QFETCH(QStringList, reports);
    QFETCH(QStringList, calls);
    QFETCH(QString, current);
    TRingtellForm form;
    start(form);
    QStringList reported;
    connect(&form, &TRingtellForm::callReported, this,
            [&](const TCall& call) { reported << call.number + QLatin1Char(';') + call.name; });
    // IDLE goes in as a call state; anything else is split at '|' into number, name and flags, so
    // "||1" gives an empty number and name.
    const auto deliver = [&form](const QString& report) {
        if (report == QLatin1String("IDLE")) {
            form.amTapiCallState(report);
            return;
        }
        const QStringList f = report.split(QLatin1Char('|'));
        form.amTapiCallerID(f.at(0), f.at(1), f.at(2).toInt());
    };
    // The later reports are queued for the first event-loop turn. Every call has been reported
    // once the first deliver returns, so that delivery must let the loop run while the call is
    // being gathered.
    QTimer::singleShot(0, &form, [&] {
        for (const QString& report : reports.mid(1))
            deliver(report);
    });
    deliver(reports.first());
    // All calls are reported by the time the first deliver returns, with no further waiting.
    QCOMPARE(reported, calls);
    QCOMPARE(form.CurrentCallerID(), current);
    QVERIFY(!form.CallHandlerBusy());
}

void TestController::completeCallerGoesAtOnce_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("atOnce");
    // atOnce means the call is reported before the event loop gets a turn: a name, with a number
    // or withheld, completes the caller.
    QTest::newRow("number and name")
        << QStringLiteral("5551234567") << QStringLiteral("DOE") << 12 << false << true;
    QTest::newRow("withheld and name") << QString() << QStringLiteral("DOE") << 5 << false << true;
    // A box's RING or an SDMF message: no name will follow.
    QTest::newRow("whole message, number only")
        << QStringLiteral("5551234567") << QString() << 8 << true << true;
    // A number alone, not marked complete, is gathered, and its report only comes once the loop
    // has run.
    QTest::newRow("number alone waits")
        << QStringLiteral("5551234567") << QString() << 8 << false << false;
}

void TestController::completeCallerGoesAtOnce()
{
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(bool, whole);
    QFETCH(bool, atOnce);
    TRingtellForm form;
    start(form);
    int reported = 0;
    connect(&form, &TRingtellForm::callReported, this, [&] { ++reported; });
    // What the event loop sees first: the call already out, or still gathered.
    int reportedWhenTheLoopRan = -1;
    // The zero-time timer reads the count on the loop's first turn, which tells whether the report
    // came before that turn or during it.
    QTimer::singleShot(0, &form, [&] { reportedWhenTheLoopRan = reported; });
    // The report saying whether the caller-ID message is whole must come before amTapiCallerID for
    // it to count.
    TelephonyLine::Report caller;
    caller.kind = TelephonyLine::Report::CallerId;
    caller.complete = whole;
    form.amTapiCallReport(caller);
    form.amTapiCallerID(number, name, flags);
    // Either way the call is reported exactly once by the time amTapiCallerID returns.
    QCOMPARE(reported, 1);
    QTRY_VERIFY(reportedWhenTheLoopRan >= 0);
    QCOMPARE(reportedWhenTheLoopRan == 1, atOnce);
}

void TestController::modemHangUpRightAfterTheCaller()
{
    ModemSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    WriteSetting(QStringLiteral("Modem"), sim.path());
    TRingtellForm form;
    start(form);
    QVERIFY2(form.amTapi()->LineOpen(), qPrintable(logText()));
    QList<TCall> reported;
    connect(&form, &TRingtellForm::callReported, this,
            [&](const TCall& call) { reported << call; });
    // Calls already in the history, so the last check needs exactly one more.
    const qsizetype recorded = form.CallHistory().Read().Calls.size();
    // The caller hangs up right after the caller ID, well inside the gather.
    sim.command("call 5551234567 DOE JOHN");
    // Hangup and a NO CARRIER line follow at once, yet the call must still be reported with its
    // name and recorded once.
    sim.command("hangup");
    sim.command("send \\r\\nNO CARRIER\\r\\n");
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 30000);
    QCOMPARE(reported.first().number, QStringLiteral("555-123-4567"));
    QCOMPARE(reported.first().name, QStringLiteral("DOE JOHN"));
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentCallerID(), QStringLiteral("NO DATA"), 30000);
    QCOMPARE(form.CallHistory().Read().Calls.size(), recorded + 1);
}

void TestController::storedCallerOnNetworkLine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("lineName");
    // The first source sends no name and the second sends one; both must match the stored number.
    QTest::newRow("Fritz!Box") << "fritzbox"
                               << "";
    QTest::newRow("NCID") << "ncid"
                          << "DOE JOHN";
}

void TestController::storedCallerOnNetworkLine()
{
    QFETCH(QString, mode);
    QFETCH(QString, lineName);
    addCaller(QStringLiteral("Alice"), QStringLiteral("030-123-4567"));
    ModemSim sim({QStringLiteral("--mode"), mode});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // The source named by the setting is found, offered and opened like a modem.
    WriteSetting(QStringLiteral("Modem"), sim.path());
    TRingtellForm form;
    start(form);
    QVERIFY2(form.amTapi()->LineOpen(), qPrintable(logText()));
    QVERIFY(form.UsableLines().contains(sim.path()));
    // The line's name is appended to the simulator's call command and is empty for the first row.
    sim.command((QStringLiteral("call 0301234567 ") + lineName).toUtf8().constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_view->windowShown, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.CallHandlerBusy(), 30000);
    QCOMPARE(form.CurrentCallerID(), QStringLiteral("030-123-4567"));
    QCOMPARE(m_view->nameText, QStringLiteral("Alice"));
    // Checked only when the source sends a name.
    if (!lineName.isEmpty())
        QCOMPARE(form.CurrentCallerName(), lineName);
    sim.command("hangup");
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentCallerID(), QStringLiteral("NO DATA"), 30000);
}

void TestController::passiveAndServerModesShowNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("passive") << 1;
    QTest::newRow("server") << 2;
    // An unknown stored mode also shows nothing.
    QTest::newRow("unknown") << 7;
}

void TestController::passiveAndServerModesShowNothing()
{
    QFETCH(int, mode);
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    TRingtellForm form;
    start(form);
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("DOE"), 12);
    // No window and no picture, but the number is still grouped as the current ID.
    QCOMPARE(m_view->windowShown, 0);
    QVERIFY(m_view->picture.isEmpty());
    QCOMPARE(form.CurrentCallerID(), QStringLiteral("555-123-4567"));
}

void TestController::linkGetsTheCallsOwnName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("linked");
    // The stored caller names the call for the outputs and the window, never for the link:
    // a link is handed what the line (or a directory) said.
    QTest::newRow("no name from the line") << QString() << 8 << QStringLiteral("555-123-4567;");
    QTest::newRow("the line's own name")
        << QStringLiteral("DOE JOHN") << 12 << QStringLiteral("555-123-4567;DOE JOHN");
}

void TestController::linkGetsTheCallsOwnName()
{
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(QString, linked);
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"));
    const QString out = AppFolder() + QStringLiteral("linked.txt");
    QFile::remove(out);
    // The link Current runs a VBS command that writes "@CID;@CIN" to linked.txt, so the file shows
    // which number and name the link was handed.
    TLinkStore::WriteLinkValues(
        QStringLiteral("Current"),
        {{QStringLiteral("Type"), QStringLiteral("VBS")},
         {QStringLiteral("Commands"),
          QStringLiteral("echo \"@CID;@CIN\" > \"") + out + QLatin1Char('"')}});
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("0")); // the only link
    // Passive mode, where the link runs for the call instead of the window.
    WriteSetting(QStringLiteral("Mode"), QString::number(TRingtellForm::ModePassive));
    TRingtellForm form;
    start(form);
    form.amTapiCallerID(QStringLiteral("5551234567"), name, flags);
    QFile file(out);
    // The file is polled for up to 30 s before it is read.
    QTRY_VERIFY_WITH_TIMEOUT(file.size() > 0, 30000);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // trimmed drops the line end the echo adds.
    QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), linked);
}

void TestController::blockedCallerShowsNowhere_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("active") << int(TRingtellForm::ModeActive);
    QTest::newRow("passive") << int(TRingtellForm::ModePassive);
}

void TestController::blockedCallerShowsNowhere()
{
    QFETCH(int, mode);
    QFile list(AppFolder() + QStringLiteral("Blocked.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The listed number contains spaces, yet the call's ten digits 5550000001 must match it.
    list.write("555 000 0001\n");
    list.close();
    const QString out = AppFolder() + QStringLiteral("linked.txt");
    QFile::remove(out);
    // With '>>' each run appends, so any line from the blocked call would sit ahead of the next
    // caller's.
    TLinkStore::WriteLinkValues(QStringLiteral("Current"),
                                {{QStringLiteral("Type"), QStringLiteral("VBS")},
                                 {QStringLiteral("Commands"),
                                  QStringLiteral("echo \"@CID\" >> \"") + out + QLatin1Char('"')}});
    WriteSetting(QStringLiteral("CurrentDDESetting"), QStringLiteral("0"));
    WriteSetting(QStringLiteral("Mode"), QString::number(mode));
    TRingtellForm form;
    start(form);
    // The desktop notifier is a child of the form, and its finished signal counts the bubbles
    // shown.
    auto* notifier = form.findChild<TDesktopNotifier*>();
    QVERIFY(notifier);
    QSignalSpy notified(notifier, &TDesktopNotifier::finished);

    form.amTapiCallerID(QStringLiteral("5550000001"), QStringLiteral("ROBO DIALER"), 12);
    QCOMPARE(m_view->windowShown, 0);
    QVERIFY(m_view->picture.isEmpty());
    form.amTapiCallState(QStringLiteral("IDLE"));
    // The next caller gets what the blocked one did not: the window and its bubble, or the
    // link. Each goes out in turn, so the blocked call's would have come first.
    form.amTapiCallerID(QStringLiteral("5550000004"), QStringLiteral("ANN OTHER"), 12);
    // Active: the next call opens the window and exactly one bubble, and no link runs. Passive:
    // only the link runs, and the file holds just the next caller's grouped number.
    if (mode == TRingtellForm::ModeActive) {
        QCOMPARE(m_view->windowShown, 1);
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 30000);
        QVERIFY(!QFile::exists(out));
    } else {
        QFile file(out);
        QTRY_VERIFY_WITH_TIMEOUT(file.size() > 0, 30000);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), QStringLiteral("555-000-0004"));
        QCOMPARE(m_view->windowShown, 0);
        QVERIFY(notified.isEmpty());
    }
}

void TestController::busyFlagClearedWhenHandlingFails()
{
    TRingtellForm form;
    start(form);
    // The view refuses the picture, so handling fails partway with a notice that names
    // Default.bmp.
    m_view->failPictures = true;
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("DOE"), 12);
    // The busy flag must still end cleared, and the second call does show the window, which brings
    // the count to 2.
    QVERIFY(!form.CallHandlerBusy());
    QCOMPARE(m_view->notices.size(), 2); // the missing line at start-up, then the picture
    QVERIFY(m_view->notices.last().text.contains(QStringLiteral("Default.bmp")));
    m_view->failPictures = false;
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("DOE"), 12);
    QCOMPARE(m_view->windowShown, 2);
}

void TestController::serviceShowsNothingAndLogs()
{
    TRingtellForm form;
    // In service mode FormCreate ignores its switches; StartApplication starts the form instead,
    // without a view.
    form.SetServiceMode(true);
    form.FormCreate({QStringLiteral("/CLIENT")}); // does nothing in the service
    QVERIFY(!form.ClientMode());
    form.StartApplication();
    form.amTapiCallerID(QStringLiteral("5551234567"), QStringLiteral("DOE"), 12);
    // With no view, the missing line is only written to the log.
    QVERIFY(logText().contains(LanguageText(QStringLiteral("msgNoModems"))));
    QSignalSpy exitSpy(&form, &TRingtellForm::exitRequested);
    form.ExitApplication();
    // A service does not ask to exit and writes no settings, so Mode reads as unset.
    QCOMPARE(exitSpy.count(), 0);
    QCOMPARE(ReadSetting(QStringLiteral("Mode"), QStringLiteral("unset")), QStringLiteral("unset"));
}

// ---------------------------------------------------------------- record editing

void TestController::newThenSaveRefused()
{
    TRingtellForm form;
    start(form);
    // New fills the boxes with placeholders and the default picture and shows the save buttons.
    form.NewClick();
    QVERIFY(m_view->buttonsVisible);
    QCOMPARE(m_view->nameText, QStringLiteral("(Name)"));
    QCOMPARE(m_view->idText, QStringLiteral("(CallerID)"));
    QCOMPARE(m_view->picture, AppFolder() + QStringLiteral("Default.bmp"));
    m_view->notices.clear();
    // The placeholder name is refused with one notice, and the buttons stay visible so the entry
    // can be corrected.
    form.bSaveToDatabaseClick();
    QCOMPARE(m_view->notices.size(), 1);
    QCOMPARE(m_view->notices.first().text, LanguageText(QStringLiteral("msgInvalidCallerName")));
    QVERIFY(m_view->buttonsVisible);
}

void TestController::saveValidation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("messageKey");
    // Each message key must begin the notice text; an empty key means the save goes through and
    // the name becomes a key.
    QTest::newRow("empty number") << QStringLiteral("Bob") << QString()
                                  << QStringLiteral("msgInvalidCallerID");
    QTest::newRow("empty name") << QString() << QStringLiteral("1")
                                << QStringLiteral("msgInvalidCallerName");
    // Placeholders such as (Unknown) count as no name, whereas (CallerID) is stored as a number.
    QTest::newRow("placeholder name") << QStringLiteral("(Unknown)") << QStringLiteral("1")
                                      << QStringLiteral("msgInvalidCallerName");
    // The caller book's name rule, with its reason.
    QTest::newRow("name that leaves the folder")
        << QStringLiteral("../../etc/evil") << QStringLiteral("1")
        << QStringLiteral("msgCallerNameCharacters");
    // "default" matches the default picture's name in another case and is reserved.
    QTest::newRow("the default picture's name") << QStringLiteral("default") << QStringLiteral("1")
                                                << QStringLiteral("msgCallerNameReserved");
    QTest::newRow("placeholder number accepted")
        << QStringLiteral("Bob") << QStringLiteral("(CallerID)") << QString();
}

void TestController::saveValidation()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, messageKey);
    TRingtellForm form;
    start(form);
    m_view->notices.clear();
    // The view's boxes stand for typed text, and bSaveToDatabaseClick reads them from there.
    m_view->nameText = name;
    m_view->idText = number;
    form.bSaveToDatabaseClick();
    if (messageKey.isEmpty()) {
        QVERIFY(m_view->notices.isEmpty());
        QVERIFY(form.CallerDB().KeyExists(name));
    } else {
        QCOMPARE(m_view->notices.size(), 1);
        QCOMPARE(m_view->notices.first().caption, LanguageText(QStringLiteral("msgError")));
        QVERIFY(m_view->notices.first().warning);
        QVERIFY2(m_view->notices.first().text.startsWith(LanguageText(messageKey)),
                 qPrintable(m_view->notices.first().text));
        // A refused save leaves the book empty.
        QCOMPARE(form.CallerDB().GetNumRecs(), 0);
    }
}

void TestController::saveUpdatesKnownCallerKeepingPicture()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    TRingtellForm form;
    start(form);
    QVERIFY(form.DisplayRecord(QStringLiteral("Alice")));
    // 24 digits are typed; the change shows the buttons, and saving stores only the first 20.
    m_view->idText = QStringLiteral("123456789012345678901234");
    form.tbCallerIDChange();
    QVERIFY(m_view->buttonsVisible);
    form.bSaveToDatabaseClick();
    QVERIFY(!m_view->buttonsVisible);
    TCallerRecord r;
    form.CallerDB().GetRecord(QStringLiteral("Alice"), r);
    QCOMPARE(r.CallerID, QStringLiteral("12345678901234567890"));
    // An existing caller keeps the picture file addCaller wrote and gets no new one.
    QVERIFY(m_view->savedPictures.isEmpty());
    QFile pic(AppFolder() + QStringLiteral("Alice.bmp"));
    QVERIFY(pic.open(QIODevice::ReadOnly));
    QCOMPARE(pic.readAll(), QByteArray("BM"));
}

void TestController::saveNewNameAddsRecordAndPicture()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    TRingtellForm form;
    start(form);
    form.DisplayRecord(QStringLiteral("Alice"));
    // Renaming in the name box makes a new record with its own picture, while the old record and
    // its file stay.
    m_view->nameText = QStringLiteral("Alice Work");
    form.cbCallerNameChange(m_view->nameText);
    QVERIFY(m_view->buttonsVisible);
    form.bSaveToDatabaseClick();
    QCOMPARE(form.CallerDB().GetRecordList(),
             (QStringList{QStringLiteral("Alice"), QStringLiteral("Alice Work")}));
    QCOMPARE(m_view->nameList, form.CallerDB().GetRecordList());
    QCOMPARE(m_view->savedPictures, QStringList{AppFolder() + QStringLiteral("Alice Work.bmp")});
    QVERIFY(QFile::exists(AppFolder() + QStringLiteral("Alice.bmp")));
    // The current record stays Alice, so Cancel goes back to it.
    QCOMPARE(form.CurrentRecordName(), QStringLiteral("Alice"));
    // Cancel shows the record shown before.
    form.bCancelChangesClick();
    QCOMPARE(m_view->nameText, QStringLiteral("Alice"));
}

void TestController::saveCaseVariantUpdatesStoredRecord()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    TRingtellForm form;
    start(form);
    // A name that differs only in case updates the record under its stored spelling and saves no
    // picture.
    m_view->nameText = QStringLiteral("ALICE");
    m_view->idText = QStringLiteral("222");
    form.bSaveToDatabaseClick();
    QCOMPARE(form.CallerDB().GetRecordList(), QStringList{QStringLiteral("Alice")});
    TCallerRecord r;
    form.CallerDB().GetRecord(QStringLiteral("alice"), r);
    QCOMPARE(r.CallerID, QStringLiteral("222"));
    QVERIFY(m_view->savedPictures.isEmpty());
}

void TestController::nameBoxChange()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    addCaller(QStringLiteral("Bob"), QStringLiteral("222"));
    TRingtellForm form;
    start(form);
    // Buttons are set visible first, to show that a matching name hides them.
    m_view->buttonsVisible = true;
    // The record is read under the key as typed, as the store gives it back.
    form.cbCallerNameChange(QStringLiteral("bob"));
    // The name box keeps the spelling as typed while the record's number is shown.
    QCOMPARE(m_view->nameText, QStringLiteral("bob"));
    QCOMPARE(m_view->idText, QStringLiteral("222"));
    QVERIFY(!m_view->buttonsVisible);
    // A name that matches no key counts as an edit and shows the buttons.
    form.cbCallerNameChange(QStringLiteral("Bo"));
    QVERIFY(m_view->buttonsVisible);
}

void TestController::storedNameThatIsNoFileName()
{
    // Written by another tool: shown with the default picture, deleted without touching files.
    addCaller(QStringLiteral("../Mallory"), QStringLiteral("666"), false);
    QFile outside(AppFolder() + QStringLiteral("../Mallory.bmp"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    TRingtellForm form;
    start(form);
    QVERIFY(form.DisplayRecord(QStringLiteral("../Mallory")));
    QCOMPARE(m_view->picture, AppFolder() + QStringLiteral("Default.bmp"));
    // A picture given to it is refused as its save would be.
    form.PictureChanged();
    QVERIFY(m_view->savedPictures.isEmpty());
    // Refused with the same notice a save of that name would give.
    QCOMPARE(m_view->notices.last().text, LanguageText(QStringLiteral("msgInvalidCallerName")));
    form.Delete1Click();
    QCOMPARE(form.CallerDB().GetNumRecs(), 0);
    QVERIFY(outside.exists());
    outside.remove();
}

void TestController::pictureChanged_data()
{
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("writtenTo"); // empty: kept for "Save changes"
    QTest::newRow("stored caller") << QStringLiteral("Alice") << QStringLiteral("Alice.bmp");
    QTest::newRow("stored caller typed in another case")
        << QStringLiteral("ALICE") << QStringLiteral("Alice.bmp");
    // A stored caller without a picture file still has the picture written at once.
    QTest::newRow("stored caller without a picture file")
        << QStringLiteral("Carol") << QStringLiteral("Carol.bmp");
    // Names not in the book keep the picture pending until the record is saved.
    QTest::newRow("unknown caller") << QStringLiteral("NEW CALLER") << QString();
    QTest::newRow("placeholder of New") << QStringLiteral("(Name)") << QString();
}

void TestController::pictureChanged()
{
    QFETCH(QString, shownName);
    QFETCH(QString, writtenTo);
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    addCaller(QStringLiteral("Carol"), QStringLiteral("333"), false);
    TRingtellForm form;
    start(form);
    m_view->nameText = shownName;
    m_view->buttonsVisible = false;
    form.PictureChanged();
    if (!writtenTo.isEmpty()) {
        QCOMPARE(m_view->savedPictures, QStringList{AppFolder() + writtenTo});
        QVERIFY(!form.PicturePending());
        QVERIFY(!m_view->buttonsVisible);
        // The confirmation names the file without its ".bmp", as chopped(4) gives.
        QCOMPARE(
            m_view->confirmations,
            QStringList{LanguageText(QStringLiteral("msgPictureSaved")) + writtenTo.chopped(4)});
    } else {
        QVERIFY(m_view->savedPictures.isEmpty());
        QVERIFY(form.PicturePending());
        QVERIFY(m_view->buttonsVisible); // the new picture is an edit to save
        QVERIFY(m_view->confirmations.isEmpty());
    }
}

void TestController::pendingPictureSavedWithRecord()
{
    TRingtellForm form;
    start(form);
    m_view->nameText = QStringLiteral("NEW CALLER");
    m_view->idText = QStringLiteral("222");
    form.PictureChanged();
    // An unknown name holds the picture until the save, which then writes it under the typed name.
    QVERIFY(m_view->savedPictures.isEmpty());
    form.bSaveToDatabaseClick();
    QCOMPARE(m_view->savedPictures, QStringList{AppFolder() + QStringLiteral("NEW CALLER.bmp")});
    QCOMPARE(m_view->confirmations, QStringList{LanguageText(QStringLiteral("msgCallerSaved")) +
                                                QStringLiteral("NEW CALLER")});
    QVERIFY(!form.PicturePending());

    // Stored meanwhile by another program: the save updates it and still writes the picture.
    m_view->nameText = QStringLiteral("Bob");
    form.PictureChanged();
    QVERIFY(form.PicturePending());
    // Bob is added outside the form after his picture went pending.
    addCaller(QStringLiteral("Bob"), QStringLiteral("999"), false);
    form.bSaveToDatabaseClick();
    QCOMPARE(m_view->savedPictures.last(), AppFolder() + QStringLiteral("Bob.bmp"));
    // Only one confirmation so far, because Bob was saved as an existing caller.
    QCOMPARE(m_view->confirmations.size(), 1); // not a new caller

    // Showing a record drops a picture that was not saved.
    m_view->nameText = QStringLiteral("Dan");
    form.PictureChanged();
    QVERIFY(form.PicturePending());
    // DisplayRecord drops the pending picture, so the save that follows writes none and the count
    // stays at 2.
    form.DisplayRecord(QStringLiteral("Bob"));
    QVERIFY(!form.PicturePending());
    m_view->idText = QStringLiteral("998");
    form.bSaveToDatabaseClick();
    QCOMPARE(m_view->savedPictures.size(), 2);
}

void TestController::deleteCurrent()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    addCaller(QStringLiteral("Bob"), QStringLiteral("222"));
    TRingtellForm form;
    start(form);
    form.DisplayRecord(QStringLiteral("Bob"));
    // Answering no deletes nothing; the question is recorded as caption|text.
    m_view->confirmAnswer = false;
    form.Delete1Click();
    QCOMPARE(m_view->questions, QStringList{QStringLiteral("Confirm|Delete entry for Bob")});
    QCOMPARE(form.CallerDB().GetNumRecs(), 2);
    m_view->confirmAnswer = true;
    form.Delete1Click();
    QCOMPARE(form.CallerDB().GetRecordList(), QStringList{QStringLiteral("Alice")});
    QVERIFY(!QFile::exists(AppFolder() + QStringLiteral("Bob.bmp")));
    // After the delete the remaining record is shown and Bob's picture is gone.
    QCOMPARE(m_view->nameText, QStringLiteral("Alice"));
    QCOMPARE(m_view->nameList, QStringList{QStringLiteral("Alice")});
}

void TestController::deleteUnknownNameShowsFirst()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    TRingtellForm form;
    start(form);
    m_view->nameText = QStringLiteral("Nobody");
    // A name not in the book deletes nothing, and the first record is shown.
    form.Delete1Click();
    QCOMPARE(form.CallerDB().GetNumRecs(), 1);
    QCOMPARE(m_view->nameText, QStringLiteral("Alice"));
}

void TestController::deleteLastRecord()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("111"));
    TRingtellForm form;
    start(form);
    form.DisplayRecord(QStringLiteral("Alice"));
    // Deleting the last record leaves the placeholders and the default picture, with the buttons
    // hidden.
    form.Delete1Click();
    QCOMPARE(form.CallerDB().GetNumRecs(), 0);
    QCOMPARE(m_view->nameText, QStringLiteral("(Unknown)"));
    QCOMPARE(m_view->idText, QStringLiteral("(Not transmitted)"));
    QCOMPARE(m_view->picture, AppFolder() + QStringLiteral("Default.bmp"));
    QVERIFY(!m_view->buttonsVisible);
}

void TestController::databaseErrorReported()
{
    TRingtellForm form;
    start(form);
    m_view->notices.clear();
    // The records go in outside the form, so the book already holds 999 when the save runs.
    for (int i = 0; i < 999; ++i)
        addCaller(QStringLiteral("C%1").arg(i), QString::number(i), false);
    m_view->nameText = QStringLiteral("One too many");
    m_view->idText = QStringLiteral("1");
    form.bSaveToDatabaseClick();
    QCOMPARE(m_view->notices.size(), 1);
    // The store's message for its 999-record limit reaches the view unchanged, and nothing is
    // added.
    QCOMPARE(m_view->notices.first().text,
             QStringLiteral("Maximum database records (999) reached"));
    QCOMPARE(form.CallerDB().GetNumRecs(), 999);
}

QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
