/*
 * Brings stop signals into the Qt event loop through a pipe. The constructor makes a nonblocking
 * pipe, gives its write end to the handler through a file-scope variable, and watches the read end
 * with a QSocketNotifier. onReadable drains the bytes, records the latest signal and emits
 * terminationSignal. The destructor restores the default actions and withdraws the write end.
 */
#include "service/TSignalWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// -1 means no watcher. It is read inside the handler, hence sig_atomic_t.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signalNumber)
{
    // write may change errno while the interrupted code is in the middle of reading it.
    const int savedErrno = errno;
    // A signal number fits in a byte, for example SIGTERM is 15.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The pipe is nonblocking, so a full pipe drops the byte rather than blocking inside the
    // handler.
    if (writeEnd >= 0)
        (void)!::write(writeEnd, &byte, 1);
    // The next one of its kind is not waited for.
    std::signal(signalNumber, SIG_DFL);
    errno = savedErrno;
}

} // namespace

TSignalWatcher::TSignalWatcher(bool quitApplication, QObject* parent)
    : QObject(parent), m_quit(quitApplication)
{
    int pipe[2];
    // On failure no handler is installed, and the signals keep their default actions.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd.reset(pipe[0]);
    m_writeEnd.reset(pipe[1]);
    writeEnd = m_writeEnd.get();
    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalWatcher::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls the handler interrupted resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : StopSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TSignalWatcher::~TSignalWatcher()
{
    for (const int signalNumber : StopSignals)
        std::signal(signalNumber, SIG_DFL);
    writeEnd = -1;
}

QString TSignalWatcher::SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void TSignalWatcher::onReadable()
{
    unsigned char byte = 0;
    // Reads until the nonblocking pipe is empty, so several queued signals are handled in one
    // activation.
    while (::read(m_readEnd.get(), &byte, 1) == 1) {
        const bool first = m_signal == 0;
        m_signal = byte;
        Q_EMIT terminationSignal(byte);
        // Only the first signal asks for quit. Later ones still update m_signal and emit.
        if (first && m_quit)
            QCoreApplication::quit();
    }
}
