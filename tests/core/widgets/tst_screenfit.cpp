#include "XServer.h"

#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "core/widgets/TStatusForm.h"
#include "core/widgets/TfAbout.h"
#include "links/widgets/TfDDESetup.h"
#include "settings/widgets/TfSettings.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <cstdlib>

namespace {
XServer* screen = nullptr;
}

/**
 * Every window and dialog lies inside the screen, its frame and its buttons included, on
 * a small screen scaled up: 1024 by 768 pixels at scale factor 2 (512 by 384 in the
 * windows' own units), on an X screen of the test's own with a window manager framing
 * the windows. Qt's own file dialogs are among them: they come up larger than that screen.
 */
class TestScreenFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void insideTheScreen_data();
    void insideTheScreen();
    void fileDialogsInsideTheScreen_data();
    void fileDialogsInsideTheScreen();

private:
    /**
     * Waits until the window manager has framed shown, then checks that the frame and the
     * buttons lie inside the available area (and the frame in its middle when centred).
     */
    void verifyInside(QWidget* shown, const QList<QAbstractButton*>& buttons, bool centred);

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
};

void TestScreenFit::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(512, 384));
    qputenv("RINGTELL_LINES", "");
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    TMessageBox::setNextAnswer(TMessageBox::Ok); // the start-up's notice: no line here
    m_form->FormCreate({});
}

void TestScreenFit::cleanupTestCase()
{
    m_window.reset();
    m_form.reset();
}

void TestScreenFit::insideTheScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("centred");
    QTest::newRow("main window") << QStringLiteral("RingtellForm") << QString() << false;
    QTest::newRow("preferences") << QStringLiteral("fSettings") << QStringLiteral("bClose") << true;
    QTest::newRow("about") << QStringLiteral("fAbout") << QStringLiteral("bOK") << false;
    QTest::newRow("remote setup") << QStringLiteral("fDDESetup") << QStringLiteral("bClose")
                                  << true;
    QTest::newRow("status") << QStringLiteral("StatusForm") << QString() << false;
}

void TestScreenFit::insideTheScreen()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(bool, centred);
    QWidget* shown = nullptr;
    if (window == QLatin1String("RingtellForm")) {
        m_window->ShowWindow();
        shown = m_window.get();
    } else if (window == QLatin1String("StatusForm")) {
        m_window->ShowStatus(QStringLiteral("Starting server..."));
        shown = m_window->statusForm();
    } else {
        for (QWidget* dialog : std::initializer_list<QWidget*>{
                 m_window->preferences(), m_window->about(), m_window->linkSetup()})
            if (dialog->objectName() == window)
                shown = dialog;
        shown->show();
    }
    QList<QAbstractButton*> buttons;
    if (!button.isEmpty())
        buttons << shown->findChild<QPushButton*>(button);
    verifyInside(shown, buttons, centred);
    shown->hide();
}

void TestScreenFit::fileDialogsInsideTheScreen_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Record, Import contacts") << QStringLiteral("Import1");
    QTest::newRow("Record, Choose picture") << QStringLiteral("ChoosePicture1");
}

void TestScreenFit::fileDialogsInsideTheScreen()
{
    QFETCH(QString, command);
    // The dialog runs modally inside the command: it is looked at, and closed, from there.
    bool looked = false;
    qsizetype buttonCount = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        watcher.stop();
        looked = true;
        const auto* box = dialog->findChild<QDialogButtonBox*>();
        const QList<QAbstractButton*> buttons = box ? box->buttons() : QList<QAbstractButton*>();
        buttonCount = buttons.size();
        if (buttonCount == 2) // Open and Cancel
            verifyInside(dialog, buttons, false);
        dialog->reject();
    });
    watcher.start(10);
    m_window->findChild<QAction*>(command)->trigger();
    QVERIFY(looked);
    QCOMPARE(buttonCount, 2);
}

void TestScreenFit::verifyInside(QWidget* shown, const QList<QAbstractButton*>& buttons,
                                 bool centred)
{
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // Framed by the window manager: the frame is what has to fit. Whether it is framed is
    // asked of the X server: a window the manager never took counts the whole screen around
    // it as its frame. The frame itself is asked of the window system's window, which follows
    // the manager's every change; the widget's own frameGeometry() keeps the margins it saw
    // at its last move, and a dialog the manager frames where it stands is not moved again.
    QWindow* handle = shown->windowHandle();
    QVERIFY(handle);
    QTRY_VERIFY_WITH_TIMEOUT(screen->isFramed(handle->winId()), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!handle->frameMargins().isNull(), 120000);

    const QRect area = shown->screen()->availableGeometry();
    const auto describe = [&] {
        const QRect frame = handle->frameGeometry();
        return QStringLiteral("frame (%1,%2 %3x%4) in (%5,%6 %7x%8)")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(area.x())
            .arg(area.y())
            .arg(area.width())
            .arg(area.height());
    };
    // Once framed, the window answers the manager at once; a minute is room for a loaded
    // machine, and leaves a window that never fits to fail within the test's time.
    QTRY_VERIFY2_WITH_TIMEOUT(area.contains(handle->frameGeometry()), qPrintable(describe()),
                              60000);
    for (const QAbstractButton* b : buttons) {
        QVERIFY(b && b->isVisible());
        // Placed by the same account of the window system as the frame.
        const QPoint origin =
            handle->frameGeometry().marginsRemoved(handle->frameMargins()).topLeft();
        const QRect at(origin + b->mapTo(shown, QPoint(0, 0)), b->size());
        QVERIFY2(area.contains(at), qPrintable(describe()));
        // And it is there to be clicked, not cut off by the window's own edge.
        QVERIFY(shown->rect().contains(QRect(b->mapTo(shown, QPoint(0, 0)), b->size())));
    }
    if (centred) {
        // Centred before the manager framed it, on a guess of its title bar: the frame may
        // sit a little off the middle, never in a corner.
        const QPoint off = handle->frameGeometry().center() - area.center();
        const int slack = handle->frameMargins().top() + 2;
        QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= slack, qPrintable(describe()));
    }
}

int main(int argc, char** argv)
{
    XServer x;
    if (!x.start(1024, 768))
        return 1;
    screen = &x;
    // The window manager handles windows before the application first looks at the screen:
    // what the manager supports and the screen's free area are read then.
    if (!x.run({"openbox", "--sm-disable"}) || !x.waitForWindowManager())
        return 1;
    qputenv("QT_SCALE_FACTOR", "2");
    int status = 0;
    {
        QApplication app(argc, argv);
        TestScreenFit test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_screenfit.moc"
