#include "telephony/TamTapiPro.h"

#include "settings/Settings.h"
#include "telephony/ModemLine.h"

#include <QSerialPortInfo>

namespace {

/**
 * Reports waiting for their pass of the event loop. A line that can is told to stop
 * reading above the first mark and to read on below the second, so a source that floods
 * it is slowed down by TCP instead of filling memory. The hard limit bounds any line; no
 * real source comes near it.
 */
constexpr int PauseReadingAt = 64;
constexpr int ReadOnAt = 16;
constexpr int MaxPendingReports = 8192;

} // namespace

TamTapiPro::TamTapiPro(QObject* parent) : QObject(parent) {}

TamTapiPro::~TamTapiPro()
{
    if (m_line) {
        m_line->disconnect(this);
        m_line->close();
    }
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
    m_timing.ringTimeoutMs = qMax(1, ms);
    if (m_line)
        m_line->setTiming(m_timing);
}

void TamTapiPro::setReopenInterval(int ms)
{
    m_timing.reopenIntervalMs = qMax(10, ms);
    if (m_line)
        m_line->setTiming(m_timing);
}

NetworkLine* TamTapiPro::networkLine()
{
    if (!m_line)
        hold(std::make_unique<NetworkLine>());
    return qobject_cast<NetworkLine*>(m_line.get());
}

void TamTapiPro::hold(std::unique_ptr<TelephonyLine> line)
{
    if (m_line) {
        m_line->disconnect(this);
        m_line->close();
    }
    m_line = std::move(line);
    m_line->setTiming(m_timing);
    connect(m_line.get(), &TelephonyLine::report, this, &TamTapiPro::onLineReport);
}

void TamTapiPro::setLineOpen(bool open)
{
    if (!open) {
        if (m_line)
            m_line->close();
        endCall();
        return;
    }
    if (m_opening)
        throw ETapiError(QStringLiteral("the line is already being opened"));
    if (m_line && m_line->isOpenOn(m_lineName))
        return;
    setLineOpen(false);
    // A line object of the right kind is kept, with what was set on it.
    std::unique_ptr<TelephonyLine> line = TelephonyLine::create(m_lineName);
    if (!m_line || m_line->metaObject() != line->metaObject())
        hold(std::move(line));

    m_opening = true;
    try {
        m_line->open(m_lineName);
    } catch (...) {
        m_opening = false;
        throw;
    }
    m_opening = false;
    m_lastFault.clear();
}

void TamTapiPro::onLineReport(const TelephonyLine::Report& report)
{
    switch (report.kind) {
    case TelephonyLine::Report::Fault: {
        // The call in progress ends after what the line said before it failed, which may
        // still wait to be handed on.
        TelephonyLine::Report end;
        end.kind = TelephonyLine::Report::Idle;
        enqueue(end);
        const QString text = QStringLiteral("%1: %2").arg(m_line->name(), report.text);
        if (text != m_lastFault) {
            m_lastFault = text;
            Q_EMIT lineFault(text);
        }
        break;
    }
    case TelephonyLine::Report::Restored:
        m_lastFault.clear();
        Q_EMIT lineRestored();
        break;
    case TelephonyLine::Report::Offering:
    case TelephonyLine::Report::CallerId:
    case TelephonyLine::Report::Answered:
    case TelephonyLine::Report::Ended:
    case TelephonyLine::Report::Idle:
        enqueue(report);
        break;
    }
}

void TamTapiPro::enqueue(const TelephonyLine::Report& report)
{
    // One report per pass of the event loop: a handler that waits with the loop running
    // (the call handler gathers for 500 ms) then sees the reports that follow, such as a
    // name after its number, while it waits.
    if (m_pendingReports.size() >= MaxPendingReports)
        return;
    m_pendingReports.enqueue(report);
    if (m_pendingReports.size() >= PauseReadingAt && m_line)
        m_line->setPaused(true);
    if (m_pendingReports.size() == 1)
        QMetaObject::invokeMethod(this, &TamTapiPro::deliverReport, Qt::QueuedConnection);
}

void TamTapiPro::deliverReport()
{
    if (m_pendingReports.isEmpty())
        return;
    const TelephonyLine::Report report = m_pendingReports.head();
    if (m_pendingReports.size() > 1)
        QMetaObject::invokeMethod(this, &TamTapiPro::deliverReport, Qt::QueuedConnection);
    m_pendingReports.dequeue();
    if (m_pendingReports.size() <= ReadOnAt && m_line)
        m_line->setPaused(false);
    // The facts come first, so that the caller or the end they belong to finds them.
    if (report.kind == TelephonyLine::Report::Idle || report.kind == TelephonyLine::Report::Ended
            ? m_inCall
            : report.kind != TelephonyLine::Report::Fault &&
                  report.kind != TelephonyLine::Report::Restored)
        Q_EMIT OnCallReport(report);
    switch (report.kind) {
    case TelephonyLine::Report::Offering:
        startCall();
        break;
    case TelephonyLine::Report::CallerId:
        startCall();
        Q_EMIT OnCallerID(report.number, report.name, report.flags);
        break;
    case TelephonyLine::Report::Answered:
        if (m_inCall)
            Q_EMIT OnCallState(QStringLiteral("CONNECTED"));
        break;
    case TelephonyLine::Report::Ended:
        break;
    case TelephonyLine::Report::Idle:
        endCall();
        break;
    case TelephonyLine::Report::Fault:
    case TelephonyLine::Report::Restored:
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
    if (!m_inCall)
        return;
    m_inCall = false;
    Q_EMIT OnCallState(QStringLiteral("IDLE"));
}

bool TamTapiPro::rejectBlocked(const QString& call)
{
    if (!canHangUp())
        return false;
    const QString action = Settings::text(Setting::BlockAction).trimmed();
    return action.compare(QLatin1String("hangup"), Qt::CaseInsensitive) == 0 && rejectCall(call);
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
        const QString modemPath = ModemLine::targetOf(modem).path;
        bool listed = false;
        for (const QString& line : std::as_const(lines))
            listed = listed || ModemLine::targetOf(line).path == modemPath;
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
    if (m_line && m_line->isOpenOn(m_lineName))
        return m_capability = m_line->capability();
    // Tried on a line object of its own, which leaves the open line alone.
    const std::unique_ptr<TelephonyLine> probe = TelephonyLine::create(m_lineName);
    m_capability = probe->probe(m_lineName);
    m_refusal = probe->refusal();
    m_busy = probe->isBusy();
    return m_capability;
}
