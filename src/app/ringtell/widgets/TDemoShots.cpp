/*
 * Saves pictures of the program's windows for a demo and turns Unix signals into commands that run
 * on the event loop. An application-wide event filter starts a 700 ms single-shot timer at the
 * first show, hide, paint or resize of any widget while that timer is idle, and its timeout grabs
 * every qualifying top-level window. The signal handlers only write the signal number as one byte
 * into a non-blocking pipe. A socket notifier on the pipe's read end then calls onSignal in the
 * event loop, which drains the bytes and runs the matching command.
 */
#include "TDemoShots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read end at index 0, write end at index 1; both stay -1 when pipe2 fails, and then no handler is
// installed and AddSignalCommand does nothing.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte and leaves all other work to onSignal; a full
// non-blocking pipe drops the byte instead of blocking.
void onUnixSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

TDemoShots::TDemoShots(const QString& folder, std::function<void()> open,
                       std::function<void()> preferences, QObject* parent)
    : QObject(parent), m_folder(folder), m_open(std::move(open)),
      m_preferences(std::move(preferences))
{
    QDir().mkpath(m_folder);
    // A blinking caret would make every moment a new picture.
    QApplication::setCursorFlashTime(0);
    m_settle.setSingleShot(true);
    m_settle.setInterval(700);
    connect(&m_settle, &QTimer::timeout, this, &TDemoShots::shoot);
    qApp->installEventFilter(this);

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TDemoShots::onSignal);
        struct sigaction action = {};
        action.sa_handler = onUnixSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
        sigaction(SIGUSR2, &action, nullptr);
    }
}

TDemoShots::~TDemoShots()
{
    qApp->removeEventFilter(this);
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        std::signal(it.key(), SIG_DFL);
}

void TDemoShots::AddSignalCommand(int signalNumber, std::function<void()> command)
{
    if (!m_notifier)
        return;
    m_commands.insert(signalNumber, std::move(command));
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

bool TDemoShots::eventFilter(QObject* watched, QEvent* event)
{
    // The events that grabbing itself raises while shoot runs do not start another round.
    if (!m_grabbing && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Paint:
        case QEvent::Resize:
            if (!m_settle.isActive())
                m_settle.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TDemoShots::shoot()
{
    m_grabbing = true;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // The program's own windows and open menus only (not tips or the tray's helper
        // window).
        if (!window->isVisible() || window->objectName().isEmpty() ||
            !(qobject_cast<QMainWindow*>(window) || qobject_cast<QDialog*>(window) ||
              qobject_cast<QMenu*>(window)))
            continue;
        const QImage picture = window->grab().toImage();
        // A window with no earlier picture is compared with a null image, so its first picture is
        // saved; pictures are kept by object name, so windows sharing a name share one entry.
        if (m_last.value(window->objectName()) == picture)
            continue;
        m_last.insert(window->objectName(), picture);
        // m_count grows before the save, so the seventh picture taken overall, from a window named
        // dlgPrefs, becomes DIR/007-dlgPrefs.png.
        const QString file = QStringLiteral("%1/%2-%3.png")
                                 .arg(m_folder)
                                 .arg(++m_count, 3, 10, QLatin1Char('0'))
                                 .arg(window->objectName());
        if (picture.save(file)) {
            std::printf("screenshot %s\n", file.toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }
    m_grabbing = false;
}

void TDemoShots::onSignal()
{
    char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
        if (number == SIGUSR1 && m_open)
            m_open();
        else if (number == SIGUSR2 && m_preferences)
            m_preferences();
        else if (const auto command = m_commands.value(int(number)); command)
            command();
    }
}
