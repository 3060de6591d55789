/*
 * Drives a serial modem as a TelephonyLine. open() starts the port with a reset-and-caller-ID
 * script and waits in a local event loop until the modem accepts a caller-ID command or the script
 * fails. While the line is open, port reports become Offering, CallerId and Idle reports, and a
 * call ends on NO CARRIER or when the single-shot ring timer runs out. Rejecting a call runs
 * through ModemHangUp on the same port. A port fault drops the call, and for a line that reached
 * ready it starts a reopen timer that retries the script until onReady stops it.
 */
#include "telephony/ModemLine.h"

#include "common/Rt_common.h"
#include "settings/Settings.h"
#include "telephony/ETapiError.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

// The index the port reports as accepted, plus one, becomes m_capability and the result of
// probe().
const QByteArrayList ModemLine::CallerIdCommands = {"AT+VCID=1", "AT#CID=1", "AT%CCID=1",
                                                    "AT+CLIP=1"};

namespace {

/** Reports kept per call to drop the +CLIP repeats GSM modems send with every ring. */
constexpr int MaxReportsPerCall = 16;

// Resolves symlinks so that two names for one device compare equal. A path that does not resolve
// gives an empty canonical path and is compared as written.
QString canonicalOf(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

/**
 * Waits with events running until port's script is done: the index of the candidate the
 * modem accepted, or -1 with the reason in failure. The dialogue runs on the event loop
 * and every command has a timer, so this wait always ends.
 */
int waitForScript(ModemPort& port, QString& failure)
{
    int accepted = -1;
    QEventLoop loop;
    const auto ready = QObject::connect(&port, &ModemPort::ready, &loop, [&](int candidate) {
        accepted = candidate;
        loop.quit();
    });
    const auto failed =
        QObject::connect(&port, &ModemPort::failed, &loop, [&](const QString& message) {
            failure = message;
            loop.quit();
        });
    // Only a running port can quit the loop through ready or failed; otherwise -1 is returned and
    // failure is left as it was.
    if (port.isRunning())
        loop.exec();
    // The lambdas capture locals by reference, so they are disconnected before this frame returns.
    QObject::disconnect(ready);
    QObject::disconnect(failed);
    return accepted;
}

} // namespace

// The reopen interval starts from the default m_timing and changes only through setTiming.
ModemLine::ModemLine(QObject* parent)
    : TelephonyLine(parent), m_port(new ModemPort(this)), m_hangUp(new ModemHangUp(*m_port, this))
{
    connect(m_hangUp, &ModemHangUp::finished, this, &ModemLine::onHungUp);
    connect(m_port, &ModemPort::ready, this, &ModemLine::onReady);
    connect(m_port, &ModemPort::failed, this, &ModemLine::onFailed);
    connect(m_port, &ModemPort::report, this, &ModemLine::onPortReport);
    connect(m_port, &ModemPort::fault, this, &ModemLine::onFault);
    m_ringTimer.setSingleShot(true);
    // Each ring and caller-ID report restarts this timer, so the call counts as over once
    // ringTimeoutMs passes without either.
    connect(&m_ringTimer, &QTimer::timeout, this, &ModemLine::endCall);
    m_reopenTimer.setInterval(m_timing.reopenIntervalMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &ModemLine::tryReopen);
}

// Disconnecting before close() keeps signals emitted while closing from reaching this object's
// handlers during destruction, for example onFault starting the reopen timer.
ModemLine::~ModemLine()
{
    m_keepOpen = false;
    m_hangUp->cancel();
    m_port->disconnect(this);
    m_port->close();
}

// Example: "ttyUSB0:115200" gives path "/dev/ttyUSB0" and baud 115200. The suffix needs 3 to 7
// digits, so "ttyUSB0:12" stays whole as "/dev/ttyUSB0:12" and the baud keeps its default.
ModemLine::Target ModemLine::targetOf(const QString& lineName)
{
    Target t;
    t.path = lineName.trimmed();
    static const QRegularExpression withBaud(QStringLiteral("^(.+):([0-9]{3,7})$"));
    const QRegularExpressionMatch m = withBaud.match(t.path);
    if (m.hasMatch()) {
        t.path = m.captured(1);
        t.baud = m.captured(2).toInt();
    }
    if (!t.path.isEmpty() && !t.path.startsWith(QLatin1Char('/')))
        t.path.prepend(QStringLiteral("/dev/"));
    return t;
}

// The checks run in order and the first failure decides: a path that is empty or cannot be
// stat'ed, then one that is not a character device, then one without read and write access.
TelephonyLine::NameProblem ModemLine::problemOf(const QString& lineName)
{
    const QString path = targetOf(lineName).path;
    const QByteArray file = QFile::encodeName(path);
    struct stat status;
    if (path.isEmpty() || ::stat(file.constData(), &status) != 0)
        return NameProblem::NoDevice;
    if (!S_ISCHR(status.st_mode))
        return NameProblem::NotADevice;
    if (::access(file.constData(), R_OK | W_OK) != 0)
        return NameProblem::NoAccess;
    return NameProblem::None;
}

// A label set in the settings wins; otherwise the last path component is used, so "/dev/ttyACM0"
// gives "ttyACM0".
QString ModemLine::labelOf(const QString& lineName)
{
    const QString label = Settings::text(Setting::LineLabel).trimmed();
    if (!label.isEmpty())
        return label;
    const QString path = targetOf(lineName).path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// probe() builds its own script, without ATZ and with ProbeCommandTimeoutMs.
ModemPort::Script ModemLine::openScript()
{
    ModemPort::Script s;
    // Reset, then no echo, verbose result codes that are not suppressed.
    s.setup = {"ATZ", "ATE0V1Q0"};
    s.candidates = CallerIdCommands;
    return s;
}

void ModemLine::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_reopenTimer.setInterval(timing.reopenIntervalMs);
}

// Closes any previous line first. It throws ETapiError for an empty name, a missing device, a port
// that will not start or a script that fails, and returns only once the modem has accepted a
// caller-ID command.
void ModemLine::open(const QString& lineName)
{
    close();
    m_name = lineName;
    const Target target = targetOf(lineName);
    if (target.path.isEmpty())
        throw ETapiError(QStringLiteral("no line is selected"));
    if (!QFileInfo::exists(target.path))
        throw ETapiError(QStringLiteral("the device %1 does not exist").arg(target.path));
    const QString error = m_port->start(target.path, target.baud, openScript());
    if (!error.isEmpty())
        throw ETapiError(error);
    m_path = target.path;
    // Read once: nothing waits for the settings file while a call comes in.
    m_label = labelOf(lineName);
    // Clamping to 0..MaxHangUpPauseMs keeps a negative or oversized setting from stretching the
    // off-hook pause.
    m_hangUpPauseMs = qBound(0, Settings::number(Setting::BlockHangupPause), MaxHangUpPauseMs);
    QString failure;
    // A ready signal alone is not enough: events handled during the wait may have closed the line.
    if (waitForScript(*m_port, failure) < 0 || !isOpen())
        throw ETapiError(failure.isEmpty() ? QStringLiteral("the line was closed") : failure);
}

// m_keepOpen is cleared before the port closes, so a fault signalled while closing does not start
// the reopen timer.
void ModemLine::close()
{
    m_keepOpen = false;
    m_reopenTimer.stop();
    // The port hangs up a modem left off hook as it closes.
    m_hangUp->cancel();
    m_port->close();
    m_path.clear();
    m_name.clear();
    forgetCall();
}

// Compares canonical paths, so "ttyUSB0" and a symlink to /dev/ttyUSB0 both match an open
// /dev/ttyUSB0.
bool ModemLine::isOpenOn(const QString& lineName) const
{
    return isOpen() && canonicalOf(targetOf(lineName).path) == canonicalOf(m_path);
}

// Runs the caller-ID script on a local port that is closed again before returning. It never
// touches m_port. When the start fails, refuse is told whether the port reported the device busy.
int ModemLine::probe(const QString& lineName)
{
    const Target target = targetOf(lineName);
    if (target.path.isEmpty())
        return refuse(QStringLiteral("no line is selected"));
    if (!QFileInfo::exists(target.path))
        return refuse(QStringLiteral("the device %1 does not exist").arg(target.path));

    ModemPort probe;
    ModemPort::Script script;
    script.setup = {"ATE0V1Q0"};
    script.candidates = CallerIdCommands;
    script.commandTimeoutMs = ProbeCommandTimeoutMs;
    const QString error = probe.start(target.path, target.baud, script);
    if (!error.isEmpty())
        return refuse(error, probe.openError() == ModemPort::OpenError::Busy);
    QString failure;
    const int accepted = waitForScript(probe, failure);
    probe.close();
    if (accepted < 0)
        return refuse(failure.isEmpty() ? QStringLiteral("the modem did not answer") : failure);
    return accepted + 1;
}

// A ready that arrives while the reopen timer runs is a recovery and is told as Restored; the
// first ready after open() tells nothing.
void ModemLine::onReady(int candidate)
{
    m_capability = candidate + 1;
    m_keepOpen = true;
    if (m_reopenTimer.isActive()) {
        m_reopenTimer.stop();
        tell(Report::Restored);
    }
}

void ModemLine::onFailed(const QString& message)
{
    if (!m_reopenTimer.isActive())
        return; // an opening reports through its exception
    tell(Report::Fault, QStringLiteral("cannot reopen the line: ") + message);
}

// Only the empty call id is accepted.
bool ModemLine::rejectCall(const QString& call)
{
    // Answering with no call ringing would seize the line for nothing.
    if (!call.isEmpty() || !isOpen() || !inCall() || m_hangUp->isRunning())
        return false;
    return m_hangUp->start(m_hangUpPauseMs);
}

void ModemLine::onHungUp(bool onHook)
{
    if (onHook)
        WriteLog(LogPriority::Info, QStringLiteral("%1: hung up on a blocked call").arg(m_name));
    else
        WriteLog(LogPriority::Warning,
                 QStringLiteral("%1: the modem did not confirm the hang-up (ATH)").arg(m_name));
    // Hung up, the call is over; no ring will come to time it out.
    if (inCall())
        endCall();
}

// The call is dropped without an Idle report, and only the Fault report follows.
void ModemLine::onFault(const QString& message)
{
    m_hangUp->cancel();
    forgetCall();
    if (m_keepOpen)
        m_reopenTimer.start();
    tell(Report::Fault, message);
}

// Called on each reopen tick. It waits while a start is still running or the device node is
// absent, and hands a start error to onFailed.
void ModemLine::tryReopen()
{
    if (!m_keepOpen) {
        m_reopenTimer.stop();
        return;
    }
    if (m_port->isRunning())
        return;
    const Target target = targetOf(m_name);
    if (!QFileInfo::exists(target.path))
        return;
    const QString error = m_port->start(target.path, target.baud, openScript());
    if (!error.isEmpty())
        onFailed(error);
    else
        m_path = target.path;
}

void ModemLine::onPortReport(const CallerIdParser::Report& report)
{
    switch (report.kind) {
    case CallerIdParser::Report::Ring:
        // Example: block, then ring, sets this to true, so the next non-repeating block ends the
        // call and starts a new one.
        m_ringAfterBlock = m_blockThisCall;
        m_ringTimer.start(m_timing.ringTimeoutMs);
        {
            // A modem tells rings and callers, never whether anyone picked up.
            Report ring;
            ring.kind = Report::Offering;
            // forgetCall resets the count to 0, so the first ring of each call reports 1.
            ring.rings = ++m_rings;
            ring.line = m_label;
            Q_EMIT this->report(ring);
        }
        break;
    case CallerIdParser::Report::CallerId: {
        if (!report.repeatsWithRing) {
            // A modem sends one caller-ID block per call, just before or after its first
            // ring. A block after a ring that followed this call's block is another call,
            // such as the same caller calling back before the rings had timed out.
            if (m_ringAfterBlock)
                endCall();
            m_blockThisCall = true;
        }
        m_ringTimer.start(m_timing.ringTimeoutMs);
        if (report.repeatsWithRing) {
            if (m_repeatedThisCall.contains(report))
                break;
            // When full, the list is emptied rather than trimmed, so a long call can emit an
            // earlier repeat once more.
            if (m_repeatedThisCall.size() >= MaxReportsPerCall)
                m_repeatedThisCall.clear();
            m_repeatedThisCall << report;
        }
        Report caller;
        caller.kind = Report::CallerId;
        caller.number = report.number;
        caller.name = report.name;
        caller.flags = report.flags;
        caller.complete = report.complete;
        caller.line = m_label;
        Q_EMIT this->report(caller);
        break;
    }
    case CallerIdParser::Report::NoCarrier:
        endCall();
        break;
    case CallerIdParser::Report::Ok:
    case CallerIdParser::Report::Error:
    case CallerIdParser::Report::Connect:
        break;
    }
}

// Unlike forgetCall, this also tells Idle; close and onFault use the silent form.
void ModemLine::endCall()
{
    forgetCall();
    tell(Report::Idle);
}

void ModemLine::forgetCall()
{
    m_ringTimer.stop();
    m_repeatedThisCall.clear();
    m_blockThisCall = false;
    m_ringAfterBlock = false;
    m_rings = 0;
}
