/*
 * Implements the self-pipe pattern. The handler writes the signal number as one byte into a pipe,
 * and a QSocketNotifier on the read end calls onReadable on the main thread, which emits
 * stopRequested for each byte.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    // The pipe is made once per process and reused by later objects. If pipe2 fails, no notifier
    // or handlers are installed and stopRequested never fires.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void StopSignals::onReadable()
{
    unsigned char byte = 0;
    // Because the read end is non-blocking, this loop drains every pending byte and stops when the
    // pipe is empty instead of waiting.
    while (::read(pipeFds[0], &byte, 1) == 1)
        Q_EMIT stopRequested(byte);
}
