/*
 * Drives the Calls window of the desktop program through its widgets, with a real controller, main
 * window, caller database and call log in AppFolder(). init() wipes the folder and rebuilds it:
 * language texts, a default picture, Alice as a stored caller with a picture, and three logged
 * calls an hour old, one of them missed. Each test calls start() to build the form and window,
 * opens the window with the File menu's Calls action, and reads the table back through its model.
 * cleanup() destroys window and form so the next test builds them anew.
 */
#include "common/Rt_common.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "history/TCallHistory.h"
#include "history/TCallListModel.h"
#include "history/widgets/TfCalls.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "store/TIniDBase.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Files of the program live directly in AppFolder(), so names are joined without a separator.
QString home(const QString& file)
{
    return AppFolder() + file;
}

} // namespace

/**
 * The Calls window in the desktop program: a real controller and main window, a real
 * Callers.DB and Calls.log in the test's RINGTELL_HOME, driven through the widgets.
 */
class TestCallsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opensFromFileMenuNewestFirst();
    void filterNarrowsAsTyped();
    void missedOnly();
    void doubleClickShowsStoredCaller();
    void unknownCallerCanBeSaved();
    void newCallAppearsWhileOpen();
    void blockFromContextMenu();
    void translated_data();
    void translated();

private:
    void start();
    TfCalls* openCalls();
    void doubleClickRow(int row);
    /** Opens the calls' context menu on row, as a right click does. */
    QMenu* openContextMenu(int row);
    QStringList shownNumbers() const;
    // Looks a child up by object name; qFatal stops the whole run when it is missing, since later
    // steps would dereference it.
    template <typename T> T* child(QWidget* parent, const char* name) const
    {
        T* w = parent->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
};

// Deletes every file in AppFolder() and the settings, so each test starts from the same files.
// Calls are logged an hour ago: Alice at t, NEW CALLER at t + 60 s with a missed end line, and Bob
// at t + 120 s, so the newest-first order is Bob, NEW CALLER, Alice.
void TestCallsWindow::init()
{
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(home(f));
    QFile::remove(SettingsFilePath());
    // The window's texts and the default caller picture are copied from the source tree.
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        home(u("language.csv"))));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        home(u("Default.bmp"))));
    qputenv("RINGTELL_LINES", "");

    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(home(u("Callers.DB")));
    db.AddRecord(TCallerRecord{u("Alice"), u("555-123-4567")});
    // Alice's own picture, so the tests can tell it from Default.bmp.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(home(u("Alice.bmp")), "BMP"));

    TCallHistory history;
    history.SetFileName(home(u("Calls.log")));
    const QDateTime t = QDateTime::currentDateTime().addSecs(-3600);
    QVERIFY(history.Append({t, u("555-123-4567"), u("Alice"), true}));
    QVERIFY(history.Append({t.addSecs(60), u("555-987-6543"), u("NEW CALLER"), false}));
    TCallEntry missed{t.addSecs(60), u("555-987-6543"), u("NEW CALLER"), false};
    missed.Outcome = TCall::Outcome::Missed;
    missed.DurationSeconds = 0;
    QVERIFY(history.AppendEnd(missed));
    QVERIFY(history.Append({t.addSecs(120), u("555-111-2222"), u("Bob, the builder"), false}));
}

// The window is destroyed before the form, because it was built with a pointer to the form.
void TestCallsWindow::cleanup()
{
    m_window.reset();
    m_form.reset();
}

// Builds the controller and its main window, then runs FormCreate, which the tests need before
// opening the Calls window.
void TestCallsWindow::start()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

// Opens the window the way a user does, through the menu action, and returns the window the main
// window holds.
TfCalls* TestCallsWindow::openCalls()
{
    auto* item = m_window->findChild<QAction*>(u("Calls1"));
    if (!item)
        qFatal("no Calls1 in the menu");
    item->trigger();
    return m_window->calls();
}

// Clicks once to select the row and then double-clicks the centre of its name cell.
void TestCallsWindow::doubleClickRow(int row)
{
    auto* list = child<QTableView>(m_window->calls(), "lvCalls");
    const QRect cell = list->visualRect(list->model()->index(row, TCallListModel::NameColumn));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

// A context-menu event at the centre of the row's name cell, given in viewport and global
// coordinates. The menu shows asynchronously, so the helper waits until it is visible and stops
// the run if it never appears.
QMenu* TestCallsWindow::openContextMenu(int row)
{
    auto* list = child<QTableView>(m_window->calls(), "lvCalls");
    const QPoint at =
        list->visualRect(list->model()->index(row, TCallListModel::NameColumn)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QMenu* menu = m_window->calls()->contextMenu();
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }))
        qFatal("no context menu on row %d", row);
    return menu;
}

// Reads the number column of every row the table's model shows, top to bottom.
QStringList TestCallsWindow::shownNumbers() const
{
    auto* list = child<QTableView>(m_window->calls(), "lvCalls");
    QStringList numbers;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        numbers << list->model()->index(row, TCallListModel::NumberColumn).data().toString();
    return numbers;
}

// The Calls action sits in the File menu; opening it shows the three logged calls newest first,
// and Alice in row 2 carries the stored mark.
void TestCallsWindow::opensFromFileMenuNewestFirst()
{
    start();
    auto* item = m_window->findChild<QAction*>(u("Calls1"));
    QVERIFY(item);
    QVERIFY(child<QMenu>(m_window.get(), "File1")->actions().contains(item));
    QCOMPARE(item->text(), u("&Calls"));
    TfCalls* calls = openCalls();
    QVERIFY(QTest::qWaitForWindowExposed(calls));
    QCOMPARE(calls->objectName(), u("fCalls"));
    QCOMPARE(calls->windowTitle(), u("Calls"));
    QCOMPARE(shownNumbers(),
             (QStringList{u("555-111-2222"), u("555-987-6543"), u("555-123-4567")}));
    auto* list = child<QTableView>(calls, "lvCalls");
    QCOMPARE(list->model()->index(1, TCallListModel::NameColumn).data().toString(),
             u("NEW CALLER"));
    QCOMPARE(list->model()->index(2, TCallListModel::StoredColumn).data().toString(), u("\u2713"));
    // Column 1 of the header holds the number heading.
    QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), u("Number"));
    // The whole window lies on the screen.
    QVERIFY(calls->screen()->availableGeometry().contains(calls->frameGeometry()));
}

// The table narrows on each typed key: "bob" finds Bob's name, and "555 98" finds 555-987-6543
// though the number has dashes where the filter has a blank. Clearing the filter shows all three
// calls again.
void TestCallsWindow::filterNarrowsAsTyped()
{
    start();
    TfCalls* calls = openCalls();
    auto* filter = child<QLineEdit>(calls, "tbFilter");
    QTest::keyClicks(filter, u("bob"));
    QCOMPARE(shownNumbers(), QStringList{u("555-111-2222")});
    filter->clear();
    QTest::keyClicks(filter, u("555 98"));
    QCOMPARE(shownNumbers(), QStringList{u("555-987-6543")});
    filter->clear();
    QTest::keyClicks(filter, u("nobody"));
    QCOMPARE(shownNumbers(), QStringList{});
    filter->clear();
    QCOMPARE(shownNumbers().size(), 3);
}

// Only NEW CALLER's call has a missed end line, so the checkbox leaves just that row; a second
// click shows all three again.
void TestCallsWindow::missedOnly()
{
    start();
    TfCalls* calls = openCalls();
    auto* missed = child<QCheckBox>(calls, "cbMissed");
    QCOMPARE(missed->text(), u("Missed only"));
    QTest::mouseClick(missed, Qt::LeftButton);
    QCOMPARE(shownNumbers(), QStringList{u("555-987-6543")});
    // Both narrow: a missed call that the text does not find is not shown.
    auto* filter = child<QLineEdit>(calls, "tbFilter");
    QTest::keyClicks(filter, u("bob"));
    QCOMPARE(shownNumbers(), QStringList{});
    filter->clear();
    QCOMPARE(shownNumbers(), QStringList{u("555-987-6543")});
    QTest::mouseClick(missed, Qt::LeftButton);
    QCOMPARE(shownNumbers().size(), 3);
}

// Row 2 is Alice's call. The main window stays hidden until a call is shown, then shows Alice's
// stored name, number and own picture, and no save button.
void TestCallsWindow::doubleClickShowsStoredCaller()
{
    start();
    openCalls();
    QVERIFY(!m_window->isVisible());
    doubleClickRow(2);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QComboBox>(m_window.get(), "cbCallerName")->currentText(), u("Alice"));
    QCOMPARE(child<QLineEdit>(m_window.get(), "tbCallerID")->text(), u("555-123-4567"));
    QCOMPARE(m_window->picture(), QImage(home(u("Alice.bmp"))));
    QVERIFY(!child<QPushButton>(m_window.get(), "bSaveToDatabase")->isVisible());

    // Enter on the list does the same as a double click.
    auto* list = child<QTableView>(m_window->calls(), "lvCalls");
    // Row 0 is Bob's call, the newest.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(child<QLineEdit>(m_window.get(), "tbCallerID")->text(), u("555-111-2222"));
}

// Row 1 is NEW CALLER, logged unknown. Showing it offers the default picture and the save button;
// saving writes the caller record and a picture named after the caller, and hides the button.
void TestCallsWindow::unknownCallerCanBeSaved()
{
    start();
    openCalls();
    auto* list = child<QTableView>(m_window->calls(), "lvCalls");
    // Reads the stored mark of row 1 each time it is called, so it sees the model's current data.
    const auto storedMark = [list] {
        return list->model()->index(1, TCallListModel::StoredColumn).data().toString();
    };
    QCOMPARE(storedMark(), QString());
    doubleClickRow(1);
    QCOMPARE(child<QComboBox>(m_window.get(), "cbCallerName")->currentText(), u("NEW CALLER"));
    QCOMPARE(child<QLineEdit>(m_window.get(), "tbCallerID")->text(), u("555-987-6543"));
    QCOMPARE(m_window->picture(), QImage(home(u("Default.bmp"))));
    auto* save = child<QPushButton>(m_window.get(), "bSaveToDatabase");
    QVERIFY(save->isVisible());
    QTest::mouseClick(save, Qt::LeftButton);
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(home(u("Callers.DB")));
    TCallerRecord stored;
    db.GetRecord(u("NEW CALLER"), stored);
    QCOMPARE(stored.CallerID, u("555-987-6543"));
    QVERIFY(QFile::exists(home(u("NEW CALLER.bmp"))));
    QVERIFY(!save->isVisible());
    // Stored now: the list says so at once, though the call came from an unknown number.
    QCOMPARE(storedMark(), u("\u2713"));
}

// A call handled while the window is open and filtered by "555" appears on top; a closed window
// does not reread, and opening it again shows the later call too.
void TestCallsWindow::newCallAppearsWhileOpen()
{
    start();
    TfCalls* calls = openCalls();
    QTest::keyClicks(child<QLineEdit>(calls, "tbFilter"), u("555"));
    // The controller formats the digits as 555-246-8024 before logging them.
    m_form->amTapiCallerID(u("5552468024"), u("ANNA"), 12);
    QTRY_COMPARE(shownNumbers().value(0), u("555-246-8024"));
    QCOMPARE(shownNumbers().size(), 4);
    // Closed, the window reads nothing; opened again, it shows every call.
    child<QPushButton>(calls, "bClose")->click();
    QVERIFY(!calls->isVisible());
    m_form->amTapiCallerID(u("5550001111"), u("LATE"), 12);
    // Leaves time for a queued reread, so the unchanged count shows the closed window really read
    // nothing.
    QTest::qWait(50);
    QCOMPARE(shownNumbers().size(), 4);
    openCalls();
    QCOMPARE(shownNumbers().value(0), u("555-000-1111"));
}

// A withheld call logged now becomes row 0, ahead of the three calls from init(). Each step clicks
// the context menu's first action, whose caption switches between block and unblock, and checks
// the lines of Blocked.txt and the last confirmation. Row 2 is NEW CALLER's number; row 0 adds or
// removes the WITHHELD entry.
void TestCallsWindow::blockFromContextMenu()
{
    TCallHistory history;
    history.SetFileName(home(u("Calls.log")));
    QVERIFY(history.Append({QDateTime::currentDateTime(), u("BLOCKED"), QString(), false}));
    start();
    QVERIFY(QTest::qWaitForWindowExposed(openCalls()));
    // Reads Blocked.txt as its non-empty lines, or an empty list when it does not exist.
    const auto listed = [] {
        QFile f(home(u("Blocked.txt")));
        return f.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    // Newest first: the withheld call, then 555-111-2222, 555-987-6543 and 555-123-4567.
    const struct
    {
        int row;
        const char* caption;
        QStringList listed;
        const char* told;
    } steps[] = {
        {2, "&Block number", {u("555-987-6543")}, "Blocked: 555-987-6543"},
        {2, "&Unblock number", {}, "No longer blocked: 555-987-6543"},
        {0, "&Block withheld calls", {u("WITHHELD")}, "Blocked: WITHHELD"},
        {0, "&Unblock withheld calls", {}, "No longer blocked: WITHHELD"},
    };
    for (const auto& step : steps) {
        QMenu* menu = openContextMenu(step.row);
        QAction* block = menu->actions().value(0);
        QVERIFY(block && block->isEnabled());
        QCOMPARE(block->text(), u(step.caption));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(block).center());
        // The menu closes asynchronously after the click; QTRY_VERIFY waits for it before the file
        // is checked.
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(listed(), step.listed);
        QCOMPARE(m_window->lastConfirmation(), u(step.told));
    }
}

// Per language: the Language setting value, then the menu caption, window title, show button,
// number heading and the first context-menu action.
void TestCallsWindow::translated_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("show");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("block");
    QTest::newRow("German") << 2 << u("&Anrufe") << u("Anrufe") << u("Anrufer zeigen")
                            << u("Rufnummer") << u("Nummer &sperren");
    QTest::newRow("French") << 3 << u("&Appels") << u("Appels") << u("Afficher l'appelant")
                            << u("Numéro") << u("&Bloquer le numéro");
}

void TestCallsWindow::translated()
{
    QFETCH(int, language);
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QString, show);
    QFETCH(QString, number);
    // The setting is written before start(), so the form and window are created with it and their
    // texts can be checked right away.
    WriteSetting(u("Language"), QString::number(language));
    start();
    QCOMPARE(m_window->findChild<QAction*>(u("Calls1"))->text(), menu);
    TfCalls* calls = openCalls();
    QCOMPARE(calls->windowTitle(), title);
    QCOMPARE(child<QPushButton>(calls, "bShow")->text(), show);
    QCOMPARE(calls->model()->headerData(1, Qt::Horizontal).toString(), number);
    QFETCH(QString, block);
    QMenu* context = openContextMenu(0);
    QCOMPARE(context->actions().value(0)->text(), block);
    // The menu is hidden so it does not stay open when cleanup() destroys the window.
    context->hide();
}

QTEST_MAIN(TestCallsWindow)
#include "tst_callswindow.moc"
