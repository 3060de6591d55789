#include "XServer.h"

#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "core/widgets/TStatusForm.h"
#include "core/widgets/TfAbout.h"
#include "links/widgets/TfDDESetup.h"
#include "settings/widgets/TfSettings.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {
XServer* screen = nullptr;
}

/**
 * Every window and dialog lies inside the screen, its frame and its buttons included, on
 * a small screen scaled up: 1024 by 768 pixels at scale factor 2 (512 by 384 in the
 * windows' own units), on an X screen of the test's own with a window manager framing
 * the windows.
 */
class TestScreenFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void insideTheScreen_data();
    void insideTheScreen();

private:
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
    QTest::newRow("main window") << QStringLiteral("RingtellForm") << QString();
    QTest::newRow("preferences") << QStringLiteral("fSettings") << QStringLiteral("bClose");
    QTest::newRow("about") << QStringLiteral("fAbout") << QStringLiteral("bOK");
    QTest::newRow("remote setup") << QStringLiteral("fDDESetup") << QStringLiteral("bClose");
    QTest::newRow("status") << QStringLiteral("StatusForm") << QString();
}

void TestScreenFit::insideTheScreen()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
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
    QTRY_VERIFY2_WITH_TIMEOUT(area.contains(handle->frameGeometry()), qPrintable(describe()),
                              120000);
    if (!button.isEmpty()) {
        auto* b = shown->findChild<QPushButton*>(button);
        QVERIFY(b && b->isVisible());
        // Placed by the same account of the window system as the frame.
        const QPoint origin =
            handle->frameGeometry().marginsRemoved(handle->frameMargins()).topLeft();
        const QRect at(origin + b->mapTo(shown, QPoint(0, 0)), b->size());
        QVERIFY2(area.contains(at), qPrintable(describe()));
        // And it is there to be clicked, not cut off by the window's own edge.
        QVERIFY(shown->rect().contains(QRect(b->mapTo(shown, QPoint(0, 0)), b->size())));
    }
    shown->hide();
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
