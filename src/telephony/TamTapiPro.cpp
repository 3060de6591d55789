#include "telephony/TamTapiPro.h"

#include "settings/Settings.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

const QByteArrayList TamTapiPro::CallerIdCommands = {"AT+VCID=1", "AT#CID=1", "AT%CCID=1",
                                                     "AT+CLIP=1"};

namespace {

/** Commands must be answered within this many milliseconds while a capability is probed. */
constexpr int ProbeCommandTimeoutMs = 500;
/** Reports kept per call to drop the +CLIP repeats GSM modems send with every ring. */
constexpr int MaxReportsPerCall = 16;
/**
 * Reports waiting for their pass of the event loop. A network line stops reading above
 * the first mark and reads on below the second, so a source that floods it is slowed
 * down by TCP instead of filling memory. The hard limit bounds any line; no real source
 * comes near it.
 */
constexpr int PauseReadingAt = 64;
constexpr int ReadOnAt = 16;
constexpr int MaxPendingReports = 8192;

/**
 * Opens line and waits for its answer with events running (the line's own timer ends
 * the wait); the reason when it did not open.
 */
std::optional<QString> openAndWait(NetworkLine& line, const NetworkLine::Address& address,
                                   int timeoutMs)
{
    std::optional<QString> failure;
    QEventLoop loop;
    const auto opened = QObject::connect(&line, &NetworkLine::opened, &loop, &QEventLoop::quit);
    const auto failed =
        QObject::connect(&line, &NetworkLine::failed, &loop, [&](const QString& message) {
            failure = message;
            loop.quit();
        });
    line.open(address, timeoutMs);
    if (line.isOpening())
        loop.exec();
    QObject::disconnect(opened);
    QObject::disconnect(failed);
    if (!failure && !line.isUp())
        failure = QStringLiteral("the line was closed");
    return failure;
}

QString canonicalOf(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

} // namespace

TamTapiPro::TamTapiPro(QObject* parent)
    : QObject(parent), m_modem(new ModemLine(this)), m_net(new NetworkLine(this))
{
    connect(m_net, &NetworkLine::report, this, &TamTapiPro::onReport);
    connect(m_net, &NetworkLine::fault, this, &TamTapiPro::onNetworkFault);
    connect(m_net, &NetworkLine::restored, this, &TamTapiPro::onNetworkRestored);
    connect(m_modem, &ModemLine::ready, this, &TamTapiPro::onReady);
    connect(m_modem, &ModemLine::failed, this, &TamTapiPro::onFailed);
    connect(m_modem, &ModemLine::report, this, &TamTapiPro::onReport);
    connect(m_modem, &ModemLine::fault, this, &TamTapiPro::onFault);
    m_ringTimer.setSingleShot(true);
    connect(&m_ringTimer, &QTimer::timeout, this, &TamTapiPro::endCall);
    m_reopenTimer.setInterval(2000);
    connect(&m_reopenTimer, &QTimer::timeout, this, &TamTapiPro::tryReopen);
}

TamTapiPro::~TamTapiPro()
{
    m_wantOpen = false;
    m_modem->disconnect(this);
    m_modem->close();
    m_net->disconnect(this);
    m_net->close();
}

TamTapiPro::Target TamTapiPro::targetOf(const QString& lineName)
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

ModemLine::Script TamTapiPro::openScript() const
{
    ModemLine::Script s;
    // Reset, then no echo, verbose result codes that are not suppressed.
    s.setup = {"ATZ", "ATE0V1Q0"};
    s.candidates = CallerIdCommands;
    return s;
}

void TamTapiPro::setLineName(const QString& name)
{
    m_lineName = name;
    m_capability = -1;
    m_refusal.clear();
    m_busy = false;
}

void TamTapiPro::setRingTimeout(int ms)
{
    m_ringTimeoutMs = qMax(1, ms);
}

void TamTapiPro::setLineOpen(bool open)
{
    if (!open) {
        ++m_closings;
        m_wantOpen = false;
        m_reopenTimer.stop();
        m_modem->close();
        m_net->close();
        m_network = false;
        m_open = false;
        m_openPath.clear();
        endCall();
        return;
    }
    if (m_opening)
        throw ETapiError(QStringLiteral("the line is already being opened"));
    if (NetworkLine::isNetworkName(m_lineName)) {
        openNetworkLine();
        return;
    }
    const Target target = targetOf(m_lineName);
    if (m_open && !m_network && canonicalOf(target.path) == canonicalOf(m_openPath))
        return;
    if (m_open || m_network)
        setLineOpen(false);
    m_wantOpen = false;
    m_reopenTimer.stop();
    m_modem->close();
    if (target.path.isEmpty())
        throw ETapiError(QStringLiteral("no line is selected"));
    if (!QFileInfo::exists(target.path))
        throw ETapiError(QStringLiteral("the device %1 does not exist").arg(target.path));

    const QString error = m_modem->start(target.path, target.baud, openScript());
    if (!error.isEmpty())
        throw ETapiError(error);
    m_openPath = target.path;

    // Callers expect the line open or an error when this returns; the dialogue itself
    // runs on the event loop, and every command has a timer, so this wait always ends.
    m_opening = true;
    bool ok = false;
    QString failure;
    QEventLoop loop;
    const auto readyConnection = connect(m_modem, &ModemLine::ready, &loop, [&] {
        ok = true;
        loop.quit();
    });
    const auto failedConnection =
        connect(m_modem, &ModemLine::failed, &loop, [&](const QString& message) {
            failure = message;
            loop.quit();
        });
    if (m_modem->isRunning())
        loop.exec();
    disconnect(readyConnection);
    disconnect(failedConnection);
    m_opening = false;
    if (!ok || !m_open)
        throw ETapiError(failure.isEmpty() ? QStringLiteral("the line was closed") : failure);
}

void TamTapiPro::onReady(int candidate)
{
    m_open = true;
    m_openCapability = candidate + 1;
    m_wantOpen = true;
    m_lastFault.clear();
    if (m_reopenTimer.isActive()) {
        m_reopenTimer.stop();
        Q_EMIT lineRestored();
    }
}

void TamTapiPro::onFailed(const QString& message)
{
    m_open = false;
    if (!m_reopenTimer.isActive())
        return; // a synchronous opening reports through its exception
    const QString text = QStringLiteral("%1: cannot reopen the line: %2").arg(m_lineName, message);
    if (text != m_lastFault) {
        m_lastFault = text;
        Q_EMIT lineFault(text);
    }
}

void TamTapiPro::onFault(const QString& message)
{
    m_open = false;
    endCall();
    m_lastFault = QStringLiteral("%1: %2").arg(m_lineName, message);
    if (m_wantOpen)
        m_reopenTimer.start();
    Q_EMIT lineFault(m_lastFault);
}

void TamTapiPro::tryReopen()
{
    if (!m_wantOpen) {
        m_reopenTimer.stop();
        return;
    }
    if (m_modem->isRunning())
        return;
    const Target target = targetOf(m_lineName);
    if (!QFileInfo::exists(target.path))
        return;
    const QString error = m_modem->start(target.path, target.baud, openScript());
    if (!error.isEmpty())
        onFailed(error);
    else
        m_openPath = target.path;
}

void TamTapiPro::onReport(const CallerIdParser::Report& report)
{
    // One report per pass of the event loop: a handler that waits with the loop running
    // (the call handler gathers for 500 ms) then sees the reports that follow, such as a
    // name after its number, while it waits.
    if (m_pendingReports.size() >= MaxPendingReports)
        return;
    m_pendingReports.enqueue(report);
    if (m_pendingReports.size() >= PauseReadingAt)
        m_net->setPaused(true);
    if (m_pendingReports.size() == 1)
        QMetaObject::invokeMethod(this, &TamTapiPro::deliverReport, Qt::QueuedConnection);
}

void TamTapiPro::deliverReport()
{
    if (m_pendingReports.isEmpty())
        return;
    const CallerIdParser::Report report = m_pendingReports.head();
    if (m_pendingReports.size() > 1)
        QMetaObject::invokeMethod(this, &TamTapiPro::deliverReport, Qt::QueuedConnection);
    m_pendingReports.dequeue();
    if (m_pendingReports.size() <= ReadOnAt)
        m_net->setPaused(false);
    if (m_network)
        processNetworkReport(report);
    else
        processReport(report);
}

void TamTapiPro::processReport(const CallerIdParser::Report& report)
{
    switch (report.kind) {
    case CallerIdParser::Report::Ring:
        startCall();
        m_ringAfterBlock = m_blockThisCall;
        m_ringTimer.start(m_ringTimeoutMs);
        break;
    case CallerIdParser::Report::CallerId:
        if (!report.repeatsWithRing) {
            // A modem sends one caller-ID block per call, just before or after its first
            // ring. A block after a ring that followed this call's block is another call,
            // such as the same caller calling back before the rings had timed out.
            if (m_ringAfterBlock)
                endCall();
            m_blockThisCall = true;
        }
        startCall();
        m_ringTimer.start(m_ringTimeoutMs);
        if (report.repeatsWithRing) {
            if (m_repeatedThisCall.contains(report))
                break;
            if (m_repeatedThisCall.size() >= MaxReportsPerCall)
                m_repeatedThisCall.clear();
            m_repeatedThisCall << report;
        }
        Q_EMIT OnCallerID(report.number, report.name, report.flags);
        break;
    case CallerIdParser::Report::NoCarrier:
        endCall();
        break;
    case CallerIdParser::Report::Ok:
    case CallerIdParser::Report::Error:
        break;
    }
}

void TamTapiPro::openNetworkLine()
{
    QString error;
    const std::optional<NetworkLine::Address> address = NetworkLine::addressOf(m_lineName, &error);
    if (!address)
        throw ETapiError(error);
    if (m_open && m_network && m_openPath == address->url())
        return;
    if (m_open || m_network)
        setLineOpen(false);
    m_wantOpen = false;
    m_reopenTimer.stop();
    m_modem->close();

    // As for a modem: the line is open or an error is thrown when this returns.
    m_opening = true;
    const int closings = m_closings;
    const std::optional<QString> failure = openAndWait(*m_net, *address, NetworkOpenTimeoutMs);
    m_opening = false;
    if (failure) {
        m_net->close();
        if (closings == m_closings) {
            // Not there yet, or not reachable for now: watched for in the background.
            m_network = true;
            m_wantOpen = true;
            m_openPath = address->url();
            m_net->keepTrying();
        }
        throw ETapiError(*failure);
    }
    m_network = true;
    m_open = true;
    m_wantOpen = true;
    m_openCapability = 1;
    m_openPath = address->url();
    m_lastFault.clear();
}

int TamTapiPro::networkCapability()
{
    QString error;
    const std::optional<NetworkLine::Address> address = NetworkLine::addressOf(m_lineName, &error);
    if (!address)
        return refuse(error);
    if (m_open && m_network && m_openPath == address->url())
        return m_capability = 1;
    NetworkLine probe;
    if (const std::optional<QString> failure = openAndWait(probe, *address, NetworkProbeTimeoutMs))
        return refuse(*failure);
    return m_capability = 1;
}

void TamTapiPro::onNetworkFault(const QString& message)
{
    m_open = false;
    // The call in progress ends after what the source said before it went, which may
    // still wait to be handed on.
    CallerIdParser::Report end;
    end.kind = CallerIdParser::Report::NoCarrier;
    onReport(end);
    m_lastFault = QStringLiteral("%1: %2").arg(m_lineName, message);
    Q_EMIT lineFault(m_lastFault);
}

void TamTapiPro::onNetworkRestored()
{
    m_open = true;
    m_openCapability = 1;
    m_lastFault.clear();
    Q_EMIT lineRestored();
}

void TamTapiPro::processNetworkReport(const CallerIdParser::Report& report)
{
    // A network source says when a call is over; no ring timer guesses it.
    switch (report.kind) {
    case CallerIdParser::Report::Ring:
        startCall();
        break;
    case CallerIdParser::Report::CallerId:
        startCall();
        Q_EMIT OnCallerID(report.number, report.name, report.flags);
        break;
    case CallerIdParser::Report::NoCarrier:
        endCall();
        break;
    case CallerIdParser::Report::Ok:
    case CallerIdParser::Report::Error:
        break;
    }
}

void TamTapiPro::startCall()
{
    if (m_inCall)
        return;
    m_inCall = true;
    Q_EMIT OnCallState(QStringLiteral("OFFERING"));
}

void TamTapiPro::endCall()
{
    m_ringTimer.stop();
    m_repeatedThisCall.clear();
    m_blockThisCall = false;
    m_ringAfterBlock = false;
    if (!m_inCall)
        return;
    m_inCall = false;
    Q_EMIT OnCallState(QStringLiteral("IDLE"));
}

int TamTapiPro::LineDeviceCount()
{
    QStringList lines;
    // RINGTELL_LINES (device paths separated by ":") stands in for the machine's serial
    // ports: for modems behind ptys such as socat's, and for test rigs.
    if (qEnvironmentVariableIsSet("RINGTELL_LINES")) {
        lines = qEnvironmentVariable("RINGTELL_LINES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    } else {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            lines << info.systemLocation();
        lines.sort();
    }
    const QString modem = Settings::text(Setting::Modem).trimmed();
    if (NetworkLine::isNetworkName(modem)) {
        // A network source is offered when it is the configured line.
        if (!lines.contains(modem, Qt::CaseInsensitive))
            lines << modem;
    } else if (!modem.isEmpty()) {
        const QString modemPath = targetOf(modem).path;
        bool listed = false;
        for (const QString& line : std::as_const(lines))
            listed = listed || targetOf(line).path == modemPath;
        if (!listed)
            lines << modem;
    }
    m_lines = lines;
    return int(m_lines.size());
}

QString TamTapiPro::GetLineName(int lineId)
{
    if (m_lines.isEmpty())
        LineDeviceCount();
    if (lineId < 0 || lineId >= m_lines.size())
        throw ETapiError(QStringLiteral("there is no line device %1").arg(lineId));
    return m_lines[lineId];
}

int TamTapiPro::LineCapability()
{
    if (m_capability >= 0)
        return m_capability;
    if (NetworkLine::isNetworkName(m_lineName))
        return networkCapability();
    const Target target = targetOf(m_lineName);
    if (target.path.isEmpty())
        return refuse(QStringLiteral("no line is selected"));
    if (!QFileInfo::exists(target.path))
        return refuse(QStringLiteral("the device %1 does not exist").arg(target.path));
    if (m_open && !m_network && canonicalOf(target.path) == canonicalOf(m_openPath))
        return m_capability = m_openCapability;

    ModemLine probe;
    ModemLine::Script script;
    script.setup = {"ATE0V1Q0"};
    script.candidates = CallerIdCommands;
    script.commandTimeoutMs = ProbeCommandTimeoutMs;
    const QString error = probe.start(target.path, target.baud, script);
    if (!error.isEmpty()) {
        refuse(error);
        m_busy = probe.openError() == ModemLine::OpenError::Busy;
        return 0;
    }
    int result = 0;
    QString failure;
    QEventLoop loop;
    connect(&probe, &ModemLine::ready, &loop, [&](int candidate) {
        result = candidate + 1;
        loop.quit();
    });
    connect(&probe, &ModemLine::failed, &loop, [&](const QString& message) {
        failure = message;
        loop.quit();
    });
    if (probe.isRunning())
        loop.exec();
    probe.close();
    if (result == 0)
        return refuse(failure.isEmpty() ? QStringLiteral("the modem did not answer") : failure);
    return m_capability = result;
}

int TamTapiPro::refuse(const QString& reason)
{
    m_refusal = reason;
    return m_capability = 0;
}
