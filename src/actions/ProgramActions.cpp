/*
 * Runs each action's program as a child process in a session of its own, with at most m_limit
 * running at once and a first-in-first-out queue behind them. run either starts a Run or queues
 * it. start connects the process's output, end, failed start and time limit to this object. ended
 * reports the outcome, keeps the Process in m_ended until the next turn of the event loop and
 * starts the first waiting Run when there is room. Output is buffered per process, split into
 * lines and logged with a cap on the number of lines and on their length.
 */
#include "actions/ProgramActions.h"

#include "actions/ActionTemplate.h"
#include "common/Rt_common.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <unistd.h>

struct ProgramActions::Process
{
    Run run;
    QProcess process;
    QTimer timer;
    // Bytes read after the last newline, waiting for the rest of their line.
    QByteArray partial;
    int linesLogged = 0;
    // Set by the time-limit timer, so ended reports the limit rather than the signal exit that
    // SIGKILL causes.
    bool timedOut = false;
};

ProgramActions::ProgramActions(QObject* parent) : QObject(parent) {}

ProgramActions::~ProgramActions()
{
    // What still runs goes with the program, and so does everything it started.
    for (const std::unique_ptr<Process>& p : m_running) {
        // Disconnected first, so that signals the process sends while it is destroyed reach no
        // handler of this object.
        p->process.disconnect(this);
        // setsid in start makes the child a process-group leader whose group id equals its pid, so
        // the negated pid signals the whole group.
        if (const qint64 pid = p->process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    }
}

void ProgramActions::setLimit(int limit)
{
    // Out-of-range values are clamped: 0 becomes 1 and 100 becomes 64. Lowering the limit stops
    // nothing that runs; new starts wait until fewer than the limit run.
    m_limit = qBound(1, limit, MaxLimit);
}

void ProgramActions::run(Run run)
{
    if (int(m_running.size()) < m_limit) {
        start(std::move(run));
        return;
    }
    // With MaxWaiting at 64, a 65th queued Run is dropped here.
    if (m_waiting.size() >= MaxWaiting) {
        WriteLog(LogPriority::Warning,
                 QStringLiteral("Action ") + run.action +
                     QStringLiteral(": dropped, %1 programs are waiting already").arg(MaxWaiting));
        return;
    }
    WriteLog(LogPriority::Info,
             QStringLiteral("Action ") + run.action +
                 QStringLiteral(": waits for a free place, %1 running").arg(m_running.size()));
    m_waiting.append(std::move(run));
}

void ProgramActions::start(Run run)
{
    auto owned = std::make_unique<Process>();
    Process* p = owned.get();
    p->run = std::move(run);
    // The inherited environment is copied and each of the run's pairs is inserted over it, so a
    // pair replaces an inherited variable of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : p->run.environment)
        env.insert(name, value);
    p->process.setProcessEnvironment(env);
    p->process.setProgram(p->run.program);
    QStringList arguments;
    for (const QString& a : std::as_const(p->run.arguments))
        arguments << ActionTemplate::validText(a);
    p->process.setArguments(arguments);
    // Standard error joins standard output, so readOutput sees one stream. A program that reads
    // standard input gets its end at once.
    p->process.setProcessChannelMode(QProcess::MergedChannels);
    p->process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own: the daemon's terminal and signals are not the program's, and
    // at its time limit the whole group it started can be ended.
    p->process.setChildProcessModifier([] { ::setsid(); });
    p->timer.setSingleShot(true);
    // Seconds become milliseconds (30 becomes 30000); the timer starts right after
    // process.start().
    p->timer.setInterval(p->run.timeoutSeconds * 1000);

    connect(&p->process, &QProcess::readyRead, this, [this, p] { readOutput(*p, false); });
    connect(&p->process, &QProcess::finished, this, [this, p] { ended(p); });
    connect(&p->process, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError error) {
        // Only a failed start is handled here; every other error is left to the finished
        // connection.
        if (error != QProcess::FailedToStart)
            return;
        WriteLog(LogPriority::Error, QStringLiteral("Action ") + p->run.action +
                                         QStringLiteral(": cannot start ") + p->run.program +
                                         QStringLiteral(": ") + p->process.errorString());
        // Not started, so no finished() follows: the place is given back here, later.
        QTimer::singleShot(0, this, [this, p] { ended(p); });
    });
    // SIGKILL to the group ends what the program started, and process.kill() ends the child
    // itself. Its finished signal then leads to ended with timedOut set.
    connect(&p->timer, &QTimer::timeout, this, [p] {
        p->timedOut = true;
        if (const qint64 pid = p->process.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        p->process.kill();
    });
    // Added before start(), so ended finds it whenever the failed start or finished arrives.
    m_running.push_back(std::move(owned));
    p->process.start();
    p->timer.start();
}

void ProgramActions::readOutput(Process& p, bool atEnd)
{
    p.partial += p.process.readAll();
    qsizetype nl;
    while ((nl = p.partial.indexOf('\n')) >= 0) {
        logLine(p, p.partial.left(nl));
        p.partial.remove(0, nl + 1);
    }
    // A line without end is logged in pieces rather than kept whole.
    while (p.partial.size() > MaxLineLength * 4) {
        logLine(p, p.partial.left(MaxLineLength * 4));
        p.partial.remove(0, MaxLineLength * 4);
    }
    // A last line without a newline is logged only at the end.
    if (atEnd && !p.partial.isEmpty()) {
        logLine(p, p.partial);
        p.partial.clear();
    }
}

void ProgramActions::logLine(Process& p, const QByteArray& line)
{
    // With MaxLogLines at 20, calls 1 to 20 log a line, the 21st logs the left-out notice, and
    // every later call returns here.
    if (p.linesLogged > MaxLogLines)
        return;
    const QString prefix = QStringLiteral("Action ") + p.run.action + QStringLiteral(": ");
    if (p.linesLogged++ == MaxLogLines) {
        WriteLog(LogPriority::Info, prefix + QStringLiteral("more output left out"));
        return;
    }
    const QString text = ActionTemplate::withoutControls(
        ActionTemplate::validText(QString::fromUtf8(line)).trimmed());
    WriteLog(LogPriority::Info, prefix + CutText(text, MaxLineLength));
}

void ProgramActions::ended(Process* p)
{
    const auto found =
        std::find_if(m_running.begin(), m_running.end(),
                     [p](const std::unique_ptr<Process>& r) { return r.get() == p; });
    // A second call for the same Process finds nothing and returns, so a run is ended and its
    // place given back once.
    if (found == m_running.end())
        return;
    std::unique_ptr<Process> done = std::move(*found);
    m_running.erase(found);
    done->timer.stop();
    const QString prefix = QStringLiteral("Action ") + done->run.action + QStringLiteral(": ");
    // A failed start has already logged its error and has no output or exit status to report.
    if (done->process.error() != QProcess::FailedToStart) {
        // atEnd flushes the bytes of a last unfinished line.
        readOutput(*done, true);
        if (done->timedOut)
            WriteLog(
                LogPriority::Warning,
                prefix +
                    QStringLiteral("program stopped after %1 s").arg(done->run.timeoutSeconds));
        else if (done->process.exitStatus() == QProcess::CrashExit)
            WriteLog(LogPriority::Warning, prefix + QStringLiteral("program ended by a signal"));
        else if (done->process.exitCode() != 0)
            WriteLog(LogPriority::Warning,
                     prefix + QStringLiteral("program ended with exit code %1")
                                  .arg(done->process.exitCode()));
        else
            WriteLog(LogPriority::Info, prefix + QStringLiteral("program done"));
    }
    done->process.disconnect(this);
    // Copied out because done is moved into m_ended next.
    const QString action = done->run.action;
    // This may run inside the process object's own signal: it goes from the event loop.
    if (m_ended.empty())
        QTimer::singleShot(0, this, [this] { m_ended.clear(); });
    // Kept rather than deleted here. The clear is scheduled only by the first Process kept since
    // the last clear, and it deletes every kept one at once.
    m_ended.push_back(std::move(done));
    // At most one waiting Run starts for each ended one, and only while the running count stays
    // below the limit, which setLimit may have lowered.
    if (!m_waiting.isEmpty() && int(m_running.size()) < m_limit)
        start(m_waiting.takeFirst());
    // Emitted last, after any waiting Run has started.
    Q_EMIT finished(action);
}
