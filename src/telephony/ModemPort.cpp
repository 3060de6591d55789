#include "telephony/ModemPort.h"

#include <QFile>
#include <QSerialPort>
#include <optional>
#include <unistd.h>

namespace {

/** How long a closing waits for its ATH to reach the device. */
constexpr int HangUpWriteMs = 200;

/** The end of a command that a report is, if it is one. */
std::optional<ModemPort::Result> resultOf(CallerIdParser::Report::Kind kind)
{
    switch (kind) {
    case CallerIdParser::Report::Ok:
        return ModemPort::Result::Ok;
    case CallerIdParser::Report::Error:
        return ModemPort::Result::Error;
    case CallerIdParser::Report::NoCarrier:
        return ModemPort::Result::NoCarrier;
    case CallerIdParser::Report::Connect:
        return ModemPort::Result::Connect;
    case CallerIdParser::Report::Ring:
    case CallerIdParser::Report::CallerId:
        break;
    }
    return std::nullopt;
}

} // namespace

ModemPort::ModemPort(QObject* parent) : QObject(parent)
{
    m_commandTimer.setSingleShot(true);
    connect(&m_commandTimer, &QTimer::timeout, this, &ModemPort::onTimeout);
}

ModemPort::~ModemPort()
{
    m_state = State::Closed;
    dropPort();
}

bool ModemPort::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString ModemPort::start(const QString& path, int baud, const Script& script)
{
    close();
    m_parser.reset();
    m_script = script;
    m_step = 0;
    m_anyCandidateAnswered = false;

    auto* port = new QSerialPort(this);
    port->setPortName(path);
    port->setBaudRate(baud);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    m_openError = OpenError::None;
    if (!port->open(QIODevice::ReadWrite)) {
        QString message;
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            m_openError = OpenError::NotFound;
            message = QStringLiteral("the device does not exist");
            break;
        case QSerialPort::PermissionError:
            // Qt reports a lock file held by another process, a device in exclusive use
            // and missing rights alike; our own rights tell them apart.
            if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0) {
                m_openError = OpenError::Busy;
                message = QStringLiteral("line busy: another program has the device open");
            } else {
                m_openError = OpenError::PermissionDenied;
                message = QStringLiteral("permission denied: no read and write access to the "
                                         "device (group dialout?)");
            }
            break;
        default:
            m_openError = OpenError::Other;
            message = QStringLiteral("cannot open the device (%1)").arg(port->errorString());
            break;
        }
        delete port;
        return message;
    }
    // A modem only listens with DTR raised; pseudo-terminals refuse the modem-control
    // calls, which is harmless, so their failure is cleared and not treated as a fault.
    port->setDataTerminalReady(true);
    port->setRequestToSend(true);
    port->clearError();
    // What a previous user of the line left unread must not pass for an answer.
    port->clear(QSerialPort::Input);
    m_port = port;
    connect(port, &QSerialPort::readyRead, this, &ModemPort::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &ModemPort::onPortError);

    m_state = m_script.setup.isEmpty() ? State::Candidates : State::Setup;
    sendCurrent();
    return QString();
}

void ModemPort::close()
{
    const bool wasRunning = isRunning();
    m_state = State::Closed;
    m_commandTimer.stop();
    dropPort();
    if (wasRunning)
        Q_EMIT failed(QStringLiteral("the line was closed while it was being opened"));
    if (m_commandPending)
        finishCommand(Result::Closed);
}

bool ModemPort::command(const QByteArray& command, int timeoutMs, bool cr)
{
    if (m_state != State::Ready || m_commandPending || !m_port)
        return false;
    m_command = command.trimmed().toUpper();
    // Off hook from the moment the command goes: an answer in progress holds the line.
    if (m_command.startsWith("ATA") || m_command.startsWith("ATD"))
        m_offHook = true;
    m_commandPending = true;
    m_port->write(cr ? command + '\r' : command);
    m_commandTimer.start(qMax(1, timeoutMs));
    return true;
}

void ModemPort::abortCommand(int timeoutMs)
{
    if (!m_commandPending || !m_port)
        return;
    m_port->write("\r");
    m_commandTimer.start(qMax(1, timeoutMs));
}

void ModemPort::finishCommand(Result result)
{
    m_commandTimer.stop();
    m_commandPending = false;
    // Only a hang-up the modem confirmed puts it back on hook; until then close() hangs up.
    if ((m_command.startsWith("ATH") || m_command.startsWith("ATZ")) &&
        (result == Result::Ok || result == Result::NoCarrier))
        m_offHook = false;
    Q_EMIT commandDone(result);
}

void ModemPort::dropPort()
{
    if (!m_port)
        return;
    m_port->disconnect(this);
    if (m_offHook) {
        // Never leave the line seized: a CR first ends an answer still in progress. On a
        // device that is gone this fails, and the next opening's ATZ hangs up instead.
        m_port->write(m_commandPending ? QByteArray("\rATH\r") : QByteArray("ATH\r"));
        m_port->waitForBytesWritten(HangUpWriteMs);
        m_offHook = false;
    }
    m_port->close();
    // Deleted later: this may run inside one of the port's own signals.
    m_port->deleteLater();
    m_port = nullptr;
}

void ModemPort::sendCurrent()
{
    const QByteArrayList& list = m_state == State::Setup ? m_script.setup : m_script.candidates;
    if (m_step >= list.size()) {
        if (m_state == State::Setup) {
            m_state = State::Candidates;
            m_step = 0;
            sendCurrent();
            return;
        }
        QString tried = QString::fromLatin1(m_script.candidates.join(", "));
        finishFailed(
            m_anyCandidateAnswered
                ? QStringLiteral("the modem refused every caller-ID command (%1)").arg(tried)
                : QStringLiteral("no answer to any caller-ID command (%1)").arg(tried));
        return;
    }
    m_port->write(list[m_step] + '\r');
    m_commandTimer.start(m_script.commandTimeoutMs);
}

void ModemPort::onReadyRead()
{
    if (!m_port)
        return;
    const QList<CallerIdParser::Report> reports = m_parser.feed(m_port->readAll());
    for (const CallerIdParser::Report& r : reports) {
        if (m_state == State::Ready && m_commandPending && resultOf(r.kind)) {
            finishCommand(*resultOf(r.kind));
        } else if (m_state == State::Ready) {
            Q_EMIT report(r);
        } else if (m_state == State::Setup || m_state == State::Candidates) {
            if (r.kind == CallerIdParser::Report::Ok || r.kind == CallerIdParser::Report::Error)
                onAnswer(r.kind == CallerIdParser::Report::Ok);
        }
        if (m_state == State::Closed)
            return;
    }
}

void ModemPort::onAnswer(bool ok)
{
    m_commandTimer.stop();
    if (m_state == State::Candidates) {
        m_anyCandidateAnswered = true;
        if (ok) {
            m_state = State::Ready;
            Q_EMIT ready(m_step);
            return;
        }
    }
    // A setup command answered ERROR still shows a modem is listening; go on.
    ++m_step;
    sendCurrent();
}

void ModemPort::onTimeout()
{
    if (m_state == State::Setup) {
        finishFailed(QStringLiteral("no answer from the modem to %1")
                         .arg(QString::fromLatin1(m_script.setup[m_step])));
    } else if (m_state == State::Candidates) {
        ++m_step;
        sendCurrent();
    } else if (m_state == State::Ready && m_commandPending) {
        finishCommand(Result::Timeout);
    }
}

void ModemPort::onPortError()
{
    if (!m_port)
        return;
    const QSerialPort::SerialPortError error = m_port->error();
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError) {
        m_port->clearError();
        return;
    }
    // Qt's own text may carry a stale errno from the modem-control calls, so it is not used.
    const QString message = error == QSerialPort::ResourceError
                                ? QStringLiteral("the device is gone or stopped working")
                            : error == QSerialPort::ReadError ? QStringLiteral("read error")
                                                              : QStringLiteral("write error");
    const State state = m_state;
    m_state = State::Closed;
    m_commandTimer.stop();
    dropPort();
    if (m_commandPending)
        finishCommand(Result::Closed);
    if (state == State::Ready)
        Q_EMIT fault(QStringLiteral("the line failed: %1").arg(message));
    else if (state != State::Closed)
        Q_EMIT failed(QStringLiteral("the device failed (%1)").arg(message));
}

void ModemPort::finishFailed(const QString& message)
{
    m_state = State::Closed;
    m_commandTimer.stop();
    dropPort();
    Q_EMIT failed(message);
}
