#pragma once
/**
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly end: the signal handler only writes the
 * signal's number into a pipe, and the event loop reads it there and quits, so the program
 * ends through its normal path (line closed, objects destroyed) and never from inside a
 * handler. A second signal of the same kind ends the process at once, for a program stuck
 * on its way out.
 *
 * SIGHUP ends the program as SIGTERM does rather than reloading: its default action would
 * kill it without closing the line, and a terminal that goes away sends it.
 *
 * One watcher per process; create it in main before the event loop runs.
 */
#include "common/FileDescriptor.h"

#include <QObject>
#include <QString>
#include <csignal>

class QSocketNotifier;

class TSignalWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

    /** quitApplication: quit QCoreApplication's event loop on the first signal. */
    explicit TSignalWatcher(bool quitApplication = true, QObject* parent = nullptr);
    ~TSignalWatcher() override;

    /** True once a signal has arrived: the program is being asked to end. */
    bool terminationRequested() const { return m_signal != 0; }
    int receivedSignal() const { return m_signal; }
    /** "SIGTERM", "SIGINT", "SIGHUP", for log lines. */
    static QString SignalName(int signalNumber);

Q_SIGNALS:
    void terminationSignal(int signalNumber);

private:
    void onReadable();

    /** The pipe the handler writes the signal's number into, and its end we read. */
    FileDescriptor m_readEnd;
    FileDescriptor m_writeEnd;
    int m_signal = 0;
    bool m_quit = true;
    QSocketNotifier* m_notifier = nullptr;
};
