/*
 * Connects over TCP to a Fritz!Box call monitor or an NCID server and turns the text lines it
 * sends into line reports. start(), or a retry after a failure, builds a fresh socket in
 * connectSocket() and arms the attempt timer. The line comes up on TCP connect for a Fritz!Box, or
 * on the first greeting line for NCID. A timeout, socket error or unreadable data fails the
 * attempt, or, once up, counts as a loss that reconnects with RemoteLine's back-off. Bytes pass
 * through m_splitter into handleFritzBox or handleNcid, which keep m_calls (at most MaxCalls
 * entries keyed by connection id or NCID line) and emit Offering, CallerId, Answered and Ended
 * reports from it.
 */
#include "telephony/NetworkLine.h"

#include "common/LineName.h"
#include "telephony/CallerIdParser.h"
#include "telephony/FritzBoxParser.h"
#include "telephony/NcidParser.h"

#include <algorithm>

#include <QTcpSocket>
#include <QUrl>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

/** What the socket buffers between two reads; the kernel holds back the rest. */
constexpr qint64 ReadBufferBytes = 16 * 1024;

/** Keep-alive probes after this many seconds of silence, then every interval, this many. */
constexpr int KeepAliveIdleS = 30;
// With these values a peer that goes silent is given up after about 30 + 3 × 10 = 60 seconds, when
// the kernel fails the connection.
constexpr int KeepAliveIntervalS = 10;
constexpr int KeepAliveProbes = 3;

// Any protocol but FritzBox is written as ncid: the same two schemes addressOf() accepts.
QString schemeOf(NetworkLine::Protocol protocol)
{
    return protocol == NetworkLine::Protocol::FritzBox ? QStringLiteral("fritzbox")
                                                       : QStringLiteral("ncid");
}

// Applies kernel keep-alive to the connected descriptor: switch it on, then the idle time, the
// probe interval and the probe count, each as an int option.
void enableKeepAlive(qintptr fd)
{
    const int on = 1;
    const int idle = KeepAliveIdleS;
    const int interval = KeepAliveIntervalS;
    const int probes = KeepAliveProbes;
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace

QString NetworkLineAddress::url() const
{
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(schemeOf(protocol), h).arg(port);
}

bool NetworkLine::isNetworkName(const QString& lineName)
{
    return IsNetworkLineName(lineName);
}

std::optional<NetworkLine::Address> NetworkLine::addressOf(const QString& lineName, QString* error)
{
    const QString name = lineName.trimmed();
    const QUrl url(name, QUrl::StrictMode);
    Address address;
    const QString scheme = url.scheme().toLower();
    // Every scheme but ncid maps to FritzBox here; the known check below is what rejects the
    // unknown ones.
    address.protocol = scheme == QLatin1String("ncid") ? Protocol::Ncid : Protocol::FritzBox;
    address.host = url.host();
    const bool known = scheme == QLatin1String("fritzbox") || scheme == QLatin1String("ncid");
    const bool bare = (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
                      url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    if (!url.isValid() || !known || address.host.isEmpty() || !bare || url.port() == 0) {
        if (error)
            *error = QStringLiteral("not a line address: %1 (fritzbox://HOST[:PORT] or "
                                    "ncid://HOST[:PORT])")
                         .arg(name);
        return std::nullopt;
    }
    const quint16 standard = address.protocol == Protocol::FritzBox ? FritzBoxPort : NcidPort;
    // url.port(standard) gives standard only when no port was written.
    address.port = quint16(url.port(standard));
    return address;
}

NetworkLine::NetworkLine(QObject* parent) : AddressedLine(ProbeTimeoutMs, parent)
{
    // Single-shot: each attempt arms it once in connectSocket(), and established() or dropSocket()
    // stops it.
    m_attemptTimer.setSingleShot(true);
    connect(&m_attemptTimer, &QTimer::timeout, this, &NetworkLine::onAttemptTimeout);
}

NetworkLine::~NetworkLine()
{
    // Marks the line Closed and drops the socket without stop(), so no failed() is emitted while
    // it is destroyed.
    m_state = State::Closed;
    dropSocket();
}

void NetworkLine::openFailed(bool closedMeanwhile)
{
    // Called by AddressedLine::open() after its first attempt failed; stop() leaves the line
    // Closed, which keepTrying() needs before it schedules anything.
    stop();
    // Not there yet, or not reachable for now: looked for in the background, unless the
    // line was closed meanwhile.
    if (!closedMeanwhile)
        keepTrying();
}

std::optional<QString> NetworkLine::startAndWait(const Address& address, int timeoutMs)
{
    // The line's own attempt timer ends the wait.
    return waitForOpening([&]() -> std::optional<QString> {
        start(address, timeoutMs);
        return std::nullopt;
    });
}

void NetworkLine::start(const Address& address, int timeoutMs)
{
    // Every start begins from Closed with a fresh back-off, so a new address never inherits an
    // earlier source's delay. A timeout below 1 ms is raised to 1, e.g. 0 becomes 1. Every later
    // reconnection reuses m_timeoutMs.
    stop();
    m_address = address;
    m_timeoutMs = qMax(1, timeoutMs);
    resetBackoff();
    m_state = State::Opening;
    m_paused = false;
    connectSocket();
}

void NetworkLine::release()
{
    // RemoteLine::stop() calls this after setting Closed. Calls in progress are forgotten without
    // Ended or Idle reports.
    dropSocket();
    m_calls.clear();
}

void NetworkLine::retry()
{
    // Reached from RemoteLine's retry timer while Waiting. Reconnecting makes attemptFailed()
    // schedule the next try instead of emitting failed().
    m_state = State::Reconnecting;
    connectSocket();
}

void NetworkLine::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    // What arrived meanwhile gives no new readyRead: read it on the next pass.
    if (!paused && m_socket && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NetworkLine::onReadyRead, Qt::QueuedConnection);
}

void NetworkLine::keepTrying()
{
    // Only a closed line that has an address is scheduled: a line never started has an empty host,
    // and one that is up or already waiting is left alone.
    if (m_state == State::Closed && !m_address.host.isEmpty())
        scheduleReconnect();
}

void NetworkLine::connectSocket()
{
    // Each attempt gets a new socket, a reset splitter and a cleared greeting flag, so no partial
    // line or greeting from an earlier connection carries over. The bounded read buffer lets a
    // pause hold data back: Qt stops reading from the kernel once that much waits unread.
    dropSocket();
    m_splitter.reset();
    m_greeted = false;
    auto* socket = new QTcpSocket(this);
    socket->setReadBufferSize(ReadBufferBytes);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, &NetworkLine::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkLine::onReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkLine::onSocketError);
    // The timer covers the TCP connect and, for NCID, the wait for the greeting as well;
    // onConnected() leaves it running for NCID.
    m_attemptTimer.start(m_timeoutMs);
    socket->connectToHost(m_address.host, m_address.port);
}

void NetworkLine::dropSocket()
{
    m_attemptTimer.stop();
    if (!m_socket)
        return;
    // Cutting the socket's connections before abort() keeps any signal abort() emits away from
    // this line's slots. m_socket is a QPointer, so it also reads null once the socket has been
    // deleted.
    m_socket->disconnect(this);
    m_socket->abort();
    // Deleted later: this may run inside one of the socket's own signals.
    m_socket->deleteLater();
    m_socket = nullptr;
}

QString NetworkLine::socketErrorText() const
{
    // Callers name the line, so the texts say only what went wrong.
    if (!m_socket)
        return QStringLiteral("the connection is gone");
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found: %1").arg(m_address.host);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("the source closed the connection");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer from the source");
    default:
        // Any other error falls back to Qt's own error text.
        return m_socket->errorString();
    }
}

void NetworkLine::onConnected()
{
    if (!m_socket)
        return;
    // Done only once connected, when the socket has a descriptor to set options on.
    enableKeepAlive(m_socket->socketDescriptor());
    // A Fritz!Box says nothing until a call; an NCID server greets at once.
    if (m_address.protocol == Protocol::FritzBox)
        established();
}

void NetworkLine::established()
{
    m_attemptTimer.stop();
    cameUp();
}

void NetworkLine::onSocketError()
{
    if (!m_socket)
        return;
    const QString message = socketErrorText();
    // Before the line is up, any error is just a failed attempt.
    if (m_state != State::Up) {
        attemptFailed(message);
        return;
    }
    // What the source sent before it went is told all the same, paused or not.
    QTcpSocket* const socket = m_socket;
    m_paused = false;
    onReadyRead();
    if (m_socket == socket && m_state == State::Up)
        lost(message);
}

void NetworkLine::onAttemptTimeout()
{
    // A socket that is still connected when the timer fires can only be NCID without a greeting,
    // because a Fritz!Box stops the timer in established(); otherwise the TCP connect never
    // finished.
    const bool connected = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    attemptFailed(connected
                      ? QStringLiteral("no NCID server: no greeting within %1 ms").arg(m_timeoutMs)
                      : QStringLiteral("timed out: no connection within %1 ms").arg(m_timeoutMs));
}

void NetworkLine::attemptFailed(const QString& message)
{
    dropSocket();
    // Opening ends in Closed with failed(), Reconnecting waits for the next back-off step, and in
    // every other state only the socket is dropped.
    if (m_state == State::Opening) {
        m_state = State::Closed;
        Q_EMIT failed(message);
    } else if (m_state == State::Reconnecting) {
        scheduleReconnect();
    }
}

void NetworkLine::lost(const QString& message)
{
    dropSocket();
    // Calls in progress are dropped without Ended reports. The back-off restarts only when the
    // connection held at least the longest delay: with the default 60 s, a connection that lasted
    // 90 s reconnects after 1 s, while one that lasted 5 s keeps doubling. reconnecting() is
    // emitted before the Fault report.
    m_calls.clear();
    resetBackoffIfHeld();
    scheduleReconnect();
    tell(Report::Fault, message);
}

void NetworkLine::scheduleReconnect()
{
    // RemoteLine picks the delay and sets Waiting; three failures in a row give 1000, 2000 and
    // 4000 ms, doubling up to the 60000 ms cap.
    Q_EMIT reconnecting(scheduleRetry());
}

void NetworkLine::onReadyRead()
{
    // Reads in chunks until the socket is empty, paused or gone. A handled line can drop the
    // socket through a loss or a failed attempt, so the socket is checked after each one. Lines
    // the splitter completed before a fault are handled before the fault is judged.
    while (m_socket && !m_paused && m_socket->bytesAvailable() > 0) {
        const QList<QByteArray> lines = m_splitter.feed(m_socket->read(ReadBufferBytes));
        for (const QByteArray& line : lines) {
            handleLine(line);
            if (!m_socket)
                return;
        }
        const QString fault = m_splitter.fault();
        if (fault.isEmpty())
            continue;
        const QString message =
            QStringLiteral("the source sent what is no %1 line: %2")
                .arg(m_address.protocol == Protocol::FritzBox ? QStringLiteral("call monitor")
                                                              : QStringLiteral("NCID"),
                     fault);
        // A fault counts as a loss when the line is up and as a failed attempt otherwise; both
        // drop the socket, so the loop ends here.
        if (m_state == State::Up)
            lost(message);
        else
            attemptFailed(message);
        return;
    }
}

void NetworkLine::handleLine(const QByteArray& line)
{
    if (m_address.protocol == Protocol::FritzBox)
        handleFritzBox(line);
    else
        handleNcid(line);
}

void NetworkLine::handleFritzBox(const QByteArray& line)
{
    // Lines before the line is up are ignored, though a Fritz!Box is up as soon as TCP connects.
    // Lines the parser rejects are skipped silently.
    if (m_state != State::Up)
        return;
    const std::optional<FritzBoxParser::Event> event = FritzBoxParser::parseLine(line);
    if (!event)
        return;
    switch (event->kind) {
    case FritzBoxParser::Event::Ring: {
        Report report;
        report.kind = Report::CallerId;
        // A ring without a caller number is told as withheld.
        if (event->caller.isEmpty()) {
            report.flags = CallerIdParser::FlagWithheld;
        } else {
            report.number = event->caller;
            report.flags = CallerIdParser::FlagNumber;
        }
        // The number called tells a household's numbers apart; the box's own line name
        // ("SIP0") stands in when it sent none.
        report.line = event->called.isEmpty() ? event->device : event->called;
        // The box's connection id identifies the call from here until its Disconnect.
        offerIdentified(event->connection, report);
        break;
    }
    case FritzBoxParser::Event::Call:
        // The id now carries an outgoing call: an incoming one on it is over.
        finish(event->connection);
        break;
    case FritzBoxParser::Event::Disconnect: {
        // A Disconnect for an untracked id, e.g. an outgoing call, is ignored. An answered call
        // carries the box's duration; a missed one gets 0.
        const auto call = std::find_if(m_calls.cbegin(), m_calls.cend(),
                                       [&](const Call& c) { return c.id == event->connection; });
        if (call == m_calls.cend())
            break;
        if (call->answered)
            finish(event->connection, TCall::Outcome::Answered, event->durationSeconds);
        else
            finish(event->connection, TCall::Outcome::Missed, 0);
        break;
    }
    case FritzBoxParser::Event::Connect:
        // answered() reports only once per call.
        answered(event->connection);
        break;
    }
}

void NetworkLine::handleNcid(const QByteArray& line)
{
    // The first line of each connection must parse as a greeting. It brings the line up (opened or
    // Restored); later greetings are ignored.
    const std::optional<NcidParser::Event> event = NcidParser::parseLine(line);
    if (!m_greeted) {
        // The first line tells whether this is an NCID server at all.
        if (!event || event->kind != NcidParser::Event::Greeting) {
            const QString message =
                QStringLiteral("no NCID server: its first line is not a 200 greeting");
            if (m_state == State::Up)
                lost(message);
            else
                attemptFailed(message);
            return;
        }
        m_greeted = true;
        if (m_state != State::Up)
            established();
        return;
    }
    // Unparsable lines and events before the line is up are dropped.
    if (!event || m_state != State::Up)
        return;
    switch (event->kind) {
    case NcidParser::Event::Greeting:
        break;
    case NcidParser::Event::CallerId: {
        Report report;
        report.kind = Report::CallerId;
        report.number = event->number;
        report.name = event->name;
        report.flags = event->flags;
        report.line = event->line;
        // The NCID line name is the call id, so each line is tracked as one call at a time.
        offerIdentified(event->line, report);
        break;
    }
    case NcidParser::Event::Ring:
        // Every RING is offered again with its current count.
        offerRinging(event->line, event->ring);
        break;
    case NcidParser::Event::CallEnded:
        // RING 0 is an answer; the server sends nothing more for that call.
        finish(event->line, event->ring == -1 ? TCall::Outcome::Missed : TCall::Outcome::Answered);
        break;
    }
}

void NetworkLine::offerIdentified(const QString& id, const Report& caller)
{
    // A box's RING and a server's CID line each carry the whole caller.
    Report identified = caller;
    // Looks the id up. A first caller on a tracked call that was only ringing marks it identified
    // and takes the caller's line as its label. A caller on an id already identified first ends
    // that old call with an Unknown outcome, then falls through to add a new entry.
    identified.call = id;
    identified.complete = true;
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        if (m_calls[i].id != id)
            continue;
        if (m_calls[i].identified) {
            // Its end never came: this caller is a new call on the same line.
            finish(id);
            break;
        }
        m_calls[i].identified = true;
        m_calls[i].label = caller.line;
        Q_EMIT report(identified);
        return;
    }
    // With MaxCalls (16) entries tracked, the oldest is evicted without an Ended report.
    if (m_calls.size() >= MaxCalls)
        m_calls.removeFirst();
    m_calls << Call{id, true, false, caller.line};
    Q_EMIT report(identified);
}

void NetworkLine::offerRinging(const QString& id, int rings)
{
    // A ring on an unknown id adds an unidentified call labelled with the id itself. The Offering
    // report goes out for every ring, known id or not.
    const bool known = std::any_of(m_calls.cbegin(), m_calls.cend(),
                                   [&](const Call& call) { return call.id == id; });
    if (!known) {
        if (m_calls.size() >= MaxCalls)
            m_calls.removeFirst();
        m_calls << Call{id, false, false, id};
    }
    Report ring;
    ring.kind = Report::Offering;
    ring.line = id;
    ring.call = id;
    ring.rings = rings;
    Q_EMIT report(ring);
}

void NetworkLine::answered(const QString& id)
{
    // Answered is reported once per call, with the label set when its caller was told; a call
    // already answered, or an unknown id, sends nothing.
    for (Call& call : m_calls) {
        if (call.id != id || call.answered)
            continue;
        call.answered = true;
        Report answer;
        answer.kind = Report::Answered;
        answer.line = call.label;
        answer.call = id;
        Q_EMIT report(answer);
        return;
    }
}

void NetworkLine::finish(const QString& id, TCall::Outcome outcome, int durationSeconds)
{
    // The label is copied before the erase. tellEnded() adds Idle when the erase left m_calls
    // empty. An unknown id reports nothing.
    const auto call =
        std::find_if(m_calls.cbegin(), m_calls.cend(), [&](const Call& c) { return c.id == id; });
    if (call == m_calls.cend())
        return;
    const QString label = call->label;
    m_calls.erase(call);
    tellEnded(label, id, outcome, durationSeconds, m_calls);
}
