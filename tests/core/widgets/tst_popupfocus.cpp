#include "XServer.h"

#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "history/TCallHistory.h"
#include "history/TCallListModel.h"
#include "history/widgets/TfCalls.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdio>
#include <cstring>

/**
 * A call pops the window up while the person types in another program's window: on a
 * real X screen of the test's own (Xvfb, with a tray host), the typed keys keep going to
 * that window, and the pop-up takes the keyboard only once it is clicked into. The other
 * program is this test's executable again, run as a plain text field.
 */
namespace {

XServer* screen = nullptr;
const char* const holderTitle = "Focus holder";

/** The other program: one text field that reports what is typed into it. */
int runFocusHolder(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QLatin1String(holderTitle));
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.setGeometry(600, 500, 300, 60);
    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [](QWindow* focused) {
        std::printf(focused ? "focus:in\n" : "focus:out\n");
        std::fflush(stdout);
    });
    window.show();
    window.activateWindow();
    field->setFocus();
    return app.exec();
}

/** Runs an X tool to its end and gives its output. */
QString xtool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestPopupFocus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void callLeavesKeyboardElsewhere_data();
    void callLeavesKeyboardElsewhere();
    void pickedCallComesToFront();
    void titleEndsInTheLanguage();

private:
    /** Starts openbox on the test's screen, once. */
    void needWindowManager();
    void startProgram();
    /** The title the window manager shows for window. */
    QString shownTitle(QWidget* window);

    /** Everything the holder wrote so far. */
    QString holderOutput();

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
    QProcess m_holder;
    QString m_holderOutput;
    bool m_windowManager = false;
};

void TestPopupFocus::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        AppFolder() + QStringLiteral("Default.bmp")));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        AppFolder() + QStringLiteral("language.csv")));
    qputenv("RINGTELL_LINES", "");
}

void TestPopupFocus::cleanup()
{
    m_window.reset();
    m_form.reset();
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished(30000);
    }
    m_holderOutput.clear();
}

QString TestPopupFocus::holderOutput()
{
    m_holderOutput += QString::fromUtf8(m_holder.readAllStandardOutput());
    return m_holderOutput;
}

void TestPopupFocus::needWindowManager()
{
    if (m_windowManager)
        return;
    QVERIFY(screen->run({"openbox", "--sm-disable"}));
    m_windowManager = true;
    QVERIFY(screen->waitForWindowManager());
}

void TestPopupFocus::startProgram()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    TMessageBox::setNextAnswer(TMessageBox::Ok); // the start-up's notice: no line here
    m_form->FormCreate({});
}

QString TestPopupFocus::shownTitle(QWidget* window)
{
    return xtool(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowname"), QString::number(window->winId())});
}

void TestPopupFocus::callLeavesKeyboardElsewhere_data()
{
    QTest::addColumn<bool>("windowManager");
    // Without a window manager the program itself decides who has the keyboard; with one,
    // the program's wish is what the manager goes by.
    QTest::newRow("bare X screen") << false;
    QTest::newRow("with a window manager") << true;
}

void TestPopupFocus::callLeavesKeyboardElsewhere()
{
    QFETCH(bool, windowManager);
    if (windowManager)
        needWindowManager();
    startProgram();

    // The person works in another program, which has the keyboard.
    m_holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--focus-holder")});
    QVERIFY(m_holder.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(holderOutput().contains(QStringLiteral("focus:in")), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(xtool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"),
                                                                QStringLiteral("getwindowname")}),
                              QString::fromLatin1(holderTitle), 30000);

    // A call comes in: the window is up and in front ...
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("ALICE CALLER"), 12);
    QVERIFY(m_window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto* name = m_window->findChild<QComboBox*>(QStringLiteral("cbCallerName"));
    QCOMPARE(name->currentText(), QStringLiteral("ALICE CALLER"));

    // ... and what the person goes on typing stays in the other program.
    QCOMPARE(xtool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                               QStringLiteral("20"), QStringLiteral("approved")}),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(holderOutput().contains(QStringLiteral("text:approved")), 30000);
    QCOMPARE(name->currentText(), QStringLiteral("ALICE CALLER"));
    QVERIFY(!m_window->isActiveWindow());

    // A click into the name box gives the window the keyboard.
    const QPoint at = name->mapToGlobal(name->rect().center());
    xtool(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), 30000);
    xtool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("!")});
    QTRY_VERIFY_WITH_TIMEOUT(name->currentText().contains(QLatin1Char('!')), 30000);
    QVERIFY(!holderOutput().contains(QStringLiteral("approved!")));
}

void TestPopupFocus::pickedCallComesToFront()
{
    needWindowManager();
    TCallHistory history;
    history.SetFileName(AppFolder() + QStringLiteral("Calls.log"));
    QVERIFY(history.Append({QDateTime::currentDateTime(), QStringLiteral("555-123-4567"),
                            QStringLiteral("BOB"), false}));
    startProgram();
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->findChild<QAction*>(QStringLiteral("Calls1"))->trigger();
    TfCalls* calls = m_window->calls();
    QVERIFY(QTest::qWaitForWindowExposed(calls));
    calls->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(calls->isActiveWindow(), 30000);

    // A call picked in the Calls window: the caller's window comes over it.
    auto* list = calls->findChild<QTableView*>(QStringLiteral("lvCalls"));
    const QRect cell = list->visualRect(list->model()->index(0, TCallListModel::NameColumn));
    const QPoint at = list->viewport()->mapToGlobal(cell.center());
    xtool(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
           QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(xtool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}),
                              QString::number(m_window->winId()), 30000);
    QCOMPARE(m_window->findChild<QLineEdit*>(QStringLiteral("tbCallerID"))->text(),
             QStringLiteral("555-123-4567"));
}

void TestPopupFocus::titleEndsInTheLanguage()
{
    startProgram();
    m_window->ShowWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto* languages = m_window->findChild<QMenu*>(QStringLiteral("Language1"));
    // German, then French: no ending of the language before is left behind.
    languages->actions().at(1)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(shownTitle(m_window.get()),
                              QStringLiteral("Anruf... \u2014 Wer ruft da an?"), 30000);
    languages->actions().at(2)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(shownTitle(m_window.get()),
                              QStringLiteral("Appel... \u2014 Qui appelle ?"), 30000);
    languages->actions().at(0)->trigger();
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--focus-holder") == 0)
        return runFocusHolder(argc, argv);
    XServer x;
    if (!x.start(1024, 768))
        return 1;
    screen = &x;
    // The notification area the program puts its icon into.
    x.run({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64"});
    int status = 0;
    {
        QApplication app(argc, argv);
        TestPopupFocus test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_popupfocus.moc"
