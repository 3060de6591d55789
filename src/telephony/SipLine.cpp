/*
 * Parses a SIP line name into an account address, runs a SipAgent from the ringtell-sip module for
 * it, and turns the agent's events into line reports. startAndWait stops any earlier agent, starts
 * one through startAgent and arms m_openTimer. Events come in on the agent's thread through
 * sipEvent and are queued to handle on this object's thread. Registration outcomes move m_state
 * between Opening, Up, Reconnecting and Closed. Each INVITE becomes a CallerId report kept in
 * m_calls with a ring-limit timer, and CANCEL, BYE or that timer end it through finish.
 */
#include "telephony/SipLine.h"

#include "common/LineName.h"
#include "common/ProgramModule.h"
#include "settings/Settings.h"
#include "telephony/CallerIdParser.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr quint16 SipPort = 5060;
constexpr quint16 SipTlsPort = 5061;

// Udp breaks out of the switch to the shared return, so any value not named also yields "udp".
QString transportName(SipAgent::Transport transport)
{
    switch (transport) {
    case SipAgent::Transport::Tcp:
        return QStringLiteral("tcp");
    case SipAgent::Transport::Tls:
        return QStringLiteral("tls");
    case SipAgent::Transport::Udp:
        break;
    }
    return QStringLiteral("udp");
}

} // namespace

QString SipLineAddress::url() const
{
    // An IPv6 host holds colons and needs brackets so that the port stays apart, e.g. user
    // "alice", host "2001:db8::1", port 0, Tls gives "sip:alice@[2001:db8::1]:5061;transport=tls".
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const quint16 p = port ? port : transport == SipAgent::Transport::Tls ? SipTlsPort : SipPort;
    return QStringLiteral("sip:%1@%2:%3;transport=%4")
        .arg(user, h)
        .arg(p)
        .arg(transportName(transport));
}

bool SipLine::isSipName(const QString& lineName)
{
    return IsSipLineName(lineName);
}

std::optional<SipLine::Address> SipLine::addressOf(const QString& lineName, QString* error)
{
    const QString name = lineName.trimmed();
    // Writes the reason only when the caller passed an error pointer, and always yields no
    // address.
    const auto refuse = [&](const QString& why) -> std::optional<Address> {
        if (error)
            *error = QStringLiteral("not a SIP account: %1 (%2; "
                                    "sip:USER@REGISTRAR[:PORT][;transport=udp|tcp|tls])")
                         .arg(name, why);
        return std::nullopt;
    };
    if (!isSipName(name))
        return refuse(QStringLiteral("it does not start with sip:"));
    // Drops the four-character scheme prefix; ';' splits off the parameters, which are checked
    // after the host.
    const QStringList parts = name.mid(4).split(QLatin1Char(';'));
    const QString userHost = parts.first();
    // at is -1 when there is no '@' and 0 when the user is empty; both are refused.
    const qsizetype at = userHost.lastIndexOf(QLatin1Char('@'));
    if (at <= 0)
        return refuse(QStringLiteral("no user name before @"));
    Address address;
    address.user = userHost.left(at);
    // A SIP user part: letters, digits and the few marks accounts use; no password in it.
    static const QRegularExpression userPattern(
        QStringLiteral("^[A-Za-z0-9\\-_.!~*'()&=+$,?/%#]{1,64}$"));
    // Checked before the pattern, which has no ':' either, so "user:secret@host" gets the message
    // that points to the setting rather than the generic one.
    if (address.user.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("the password goes in the SipPassword setting"));
    if (!userPattern.match(address.user).hasMatch())
        return refuse(QStringLiteral("the user name has characters a SIP user cannot have"));

    QString hostPort = userHost.mid(at + 1);
    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address without its closing ]"));
        // The text between the brackets is the host; after ']' only nothing or ":port" may follow.
        address.host = hostPort.mid(1, close - 1);
        const QString rest = hostPort.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return refuse(QStringLiteral("text after the address"));
        portText = rest.mid(1);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("not an IPv6 address in [...]"));
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        address.host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
        static const QRegularExpression hostPattern(
            QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9\\-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9\\-]"
                           "*[A-Za-z0-9])?)*\\.?$"));
        // 253 bounds a DNS name; the pattern takes dot-separated labels of letters, digits and
        // inner hyphens with an optional final dot, so dotted IPv4 addresses pass as well.
        if (address.host.size() > 253 || !hostPattern.match(address.host).hasMatch())
            return refuse(QStringLiteral("no registrar host after @"));
        if (colon >= 0 && portText.isEmpty())
            return refuse(QStringLiteral("no port after :"));
    }
    // Lowercased so that url() writes one name per account, whatever case the user typed.
    address.host = address.host.toLower();
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // "0" and "70000" parse but fall outside 1-65535, so both are refused, as is any text that
        // is not a number.
        if (!ok || port == 0 || port > 65535)
            return refuse(QStringLiteral("the port is not 1-65535"));
        address.port = quint16(port);
    }
    // A later transport parameter overrides an earlier one; an empty one from a trailing ';'
    // counts as unknown and is refused.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed().toLower();
        if (param == QLatin1String("transport=udp"))
            address.transport = SipAgent::Transport::Udp;
        else if (param == QLatin1String("transport=tcp"))
            address.transport = SipAgent::Transport::Tcp;
        else if (param == QLatin1String("transport=tls"))
            address.transport = SipAgent::Transport::Tls;
        else
            return refuse(QStringLiteral("unknown parameter ;%1").arg(parts[i].trimmed()));
    }
    return address;
}

QString SipLine::refusalText(int status, const QString& reason)
{
    // Status 0 means no SIP response came, so the agent's text is used as it stands.
    if (status == 0)
        return reason;
    // trimmed drops the trailing space an empty reason leaves: 403 with "" gives "registration
    // refused: 403" plus the password hint.
    QString text = QStringLiteral("registration refused: %1 %2").arg(status).arg(reason).trimmed();
    if (status == 401 || status == 407 || status == 403)
        text += QStringLiteral(" (check the user name and the SipPassword setting)");
    return text;
}

SipLine::SipLine(QObject* parent) : AddressedLine(ProbeTimeoutMs, parent)
{
    m_openTimer.setSingleShot(true);
    // Acts only while Opening. Moving to Reconnecting lets a later Registered still bring the line
    // up, and keeps a later failure from emitting failed a second time.
    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Opening)
            return;
        // The registration may still come; its outcome is handled then.
        m_state = State::Reconnecting;
        Q_EMIT failed(QStringLiteral("no answer from the registrar"));
    });
}

SipLine::~SipLine()
{
    // Closed first, so that handle ignores anything that arrives while the agent is being torn
    // down.
    m_state = State::Closed;
    m_agent.reset();
}

void SipLine::openFailed(bool /*closedMeanwhile*/)
{
    // An agent that runs keeps trying in the background until close().
    if (!m_agent)
        stop();
}

void SipLine::retry()
{
    // Without an agent there is nothing to register again. Reconnecting keeps the outcome from
    // being reported as an open failure.
    if (!m_agent)
        return;
    m_state = State::Reconnecting;
    m_agent->registerNow();
}

std::optional<QString> SipLine::startAgent(const Address& address)
{
    QString error;
    // Loads the module when it is first needed; error holds the reason when the module or its
    // entry point cannot be found.
    const auto create = ProgramModule::resolve<SipAgentFactory>(QStringLiteral("ringtell-sip"),
                                                                "ringtellNewSipAgent", error);
    if (!create)
        return error;
    std::unique_ptr<SipAgent> agent(create());
    SipAgent::Account account;
    account.user = address.user.toUtf8();
    account.host = address.host.toUtf8();
    account.port = address.port;
    account.transport = address.transport;
    account.password = Settings::text(Setting::SipPassword).toUtf8();
    m_address = address;
    resetBackoff();
    // Opening is set before start, and reset to Closed on failure, where the unique_ptr destroys
    // the agent.
    m_state = State::Opening;
    if (!agent->start(account, this, error)) {
        m_state = State::Closed;
        return error;
    }
    m_agent = std::move(agent);
    return std::nullopt;
}

std::optional<QString> SipLine::startAndWait(const Address& address, int timeoutMs)
{
    // Ends any earlier agent and its calls before the new account is started.
    stop();
    return waitForOpening([&]() -> std::optional<QString> {
        if (const std::optional<QString> error = startAgent(address))
            return error;
        // The timeout is armed only once an agent runs.
        m_openTimer.start(timeoutMs);
        return std::nullopt;
    });
}

void SipLine::release()
{
    m_openTimer.stop();
    // Stops the agent's thread, which unregisters first.
    m_agent.reset();
    // Dropping the calls releases their ring timers through the deferred deleter.
    m_calls.clear();
}

void SipLine::sipEvent(const SipAgent::Event& event)
{
    // On the agent's thread: handled on ours. The destructor stops the agent before this
    // object goes, and an event still queued then goes with it.
    QMetaObject::invokeMethod(
        this, [this, event] { handle(event); }, Qt::QueuedConnection);
}

void SipLine::handle(const SipAgent::Event& event)
{
    // Events queued before release or after close are dropped.
    if (!m_agent || m_state == State::Closed)
        return;
    switch (event.kind) {
    case SipAgent::Event::Registered:
        registered();
        break;
    case SipAgent::Event::RegisterFailed:
        registrationFailed(refusalText(event.status, event.text));
        break;
    case SipAgent::Event::Lost:
        registrationFailed(event.text);
        break;
    case SipAgent::Event::Invite:
        offer(event);
        break;
    case SipAgent::Event::Cancelled:
        // The Answered report goes out only for a call still tracked and before finish, which
        // removes it; its duration is unknown (-1).
        if (SipIdentity::answeredElsewhere(event.reason)) {
            if (const auto call = m_calls.constFind(event.call); call != m_calls.cend()) {
                Report answer;
                answer.kind = Report::Answered;
                answer.line = call->label;
                answer.call = QString::fromUtf8(event.call);
                Q_EMIT report(answer);
            }
            finish(event.call, TCall::Outcome::Answered, -1);
        } else {
            finish(event.call, TCall::Outcome::Missed, 0);
        }
        break;
    case SipAgent::Event::Bye:
        finish(event.call, TCall::Outcome::Unknown, -1);
        break;
    }
}

void SipLine::registered()
{
    m_openTimer.stop();
    // Re-registrations while Up only stop the timer; cameUp runs once per return to Up.
    if (m_state != State::Up)
        cameUp();
}

void SipLine::registrationFailed(const QString& message)
{
    // The earlier state decides the report: Opening emits failed, Up drops the calls and reports
    // one Fault, Reconnecting retries silently, so repeated refusals during back-off are told
    // once.
    const State before = m_state;
    m_openTimer.stop();
    if (before == State::Up) {
        m_calls.clear();
        resetBackoffIfHeld();
    }
    scheduleRetry();
    if (before == State::Opening)
        Q_EMIT failed(message);
    else if (before == State::Up)
        tell(Report::Fault, message);
}

void SipLine::offer(const SipAgent::Event& event)
{
    const SipIdentity::Caller caller = SipIdentity::callerOf(event.headers);
    Report identified;
    identified.kind = Report::CallerId;
    identified.complete = true;
    identified.line = caller.called;
    identified.call = QString::fromUtf8(event.call);
    // A withheld caller carries only the withheld flag, with no number or name.
    if (caller.withheld) {
        identified.flags = CallerIdParser::FlagWithheld;
    } else {
        identified.number = caller.number;
        identified.name = caller.name;
        if (!caller.number.isEmpty())
            identified.flags |= CallerIdParser::FlagNumber;
        if (!caller.name.isEmpty())
            identified.flags |= CallerIdParser::FlagName;
    }
    // With MaxCalls calls tracked, the INVITE is refused with 486 and never reported.
    if (m_calls.size() >= MaxCalls) {
        m_agent->endCall(event.call, 486);
        return;
    }
    // Deleted later: the timer's own timeout may be what ends the call.
    const std::shared_ptr<QTimer> limit(new QTimer, [](QTimer* timer) { timer->deleteLater(); });
    limit->setSingleShot(true);
    const QByteArray key = event.call;
    // Captures the key, not the timer. After MaxRingMs it sends 480 and ends the call as missed,
    // and the Call entry holding the timer is erased in finish.
    connect(limit.get(), &QTimer::timeout, this, [this, key] {
        if (m_agent)
            m_agent->endCall(key, 480);
        finish(key, TCall::Outcome::Missed, 0);
    });
    limit->start(MaxRingMs);
    // A repeated call key replaces the earlier entry and releases its timer.
    m_calls.insert(key, Call{caller.called, limit});
    Q_EMIT report(identified);
}

void SipLine::finish(const QByteArray& call, TCall::Outcome outcome, int durationSeconds)
{
    const auto found = m_calls.find(call);
    // Calls that are unknown or already finished, such as a CANCEL after the ring limit, emit
    // nothing.
    if (found == m_calls.end())
        return;
    // The label is copied before erase invalidates found. The remaining calls are passed after the
    // removal.
    const QString label = found->label;
    m_calls.erase(found);
    tellEnded(label, QString::fromUtf8(call), outcome, durationSeconds, m_calls);
}
