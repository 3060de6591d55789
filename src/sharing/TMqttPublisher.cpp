/*
 * Runs one libmosquitto client on the Qt event loop to publish calls, the line state and Home
 * Assistant discovery configs. start() checks the settings, loads the library and calls attempt().
 * attempt() builds a fresh client and runs the blocking connect on a thread, which queues its
 * result to attemptDone(). attemptDone() sets up socket notifiers and a connect timeout, and
 * onConnack() marks the connection live and republishes the retained state. Notifier and timer
 * events go through checked(), which turns errors, or flags set inside callbacks, into
 * dropConnection(); that closes the client and schedules the next attempt with a doubling pause.
 * Call notifications update m_lastCall, m_liveCalls and m_lineState in every state but Off, and
 * publish only while connected.
 */
#include "sharing/TMqttPublisher.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "sharing/MosquittoLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// Packet count handed to each loopRead and loopWrite call, from the notifiers and from stop().
constexpr int PacketsPerRound = 16;

/** libmosquitto's result in words; code is errno as it stood where rc was returned. */
QString describe(const MosquittoLibrary& mqtt, int rc, int code = errno)
{
    // MOSQ_ERR_ERRNO means the cause is in errno. The default argument reads the caller's errno at
    // the call, while attemptDone passes the connector thread's own errno instead.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(code));
    return QString::fromUtf8(mqtt.strerror(rc));
}

QString logPrefix()
{
    return QStringLiteral("MQTT: ");
}

} // namespace

// The deleter holds the destroy function of the loaded library, so a client is freed by the same
// library that made it; m_mosq.reset() in closeConnection ends here.
void TMqttPublisher::MosquittoDeleter::operator()(mosquitto* m) const
{
    destroy(m);
}

TMqttPublisher::TMqttPublisher(QObject* parent) : QObject(parent)
{
    // Drives loopMisc once a second from start() until stop(); onTick ignores it until a socket
    // exists.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &TMqttPublisher::onTick);
    // Single-shot; scheduleRetry() gives it the current backoff each time.
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &TMqttPublisher::attempt);
    // Started in attemptDone once the socket exists and stopped in onConnack, so it bounds the
    // wait for the broker's CONNACK; firing drops the connection and schedules a retry.
    m_connectTimeout = new QTimer(this);
    m_connectTimeout->setSingleShot(true);
    m_connectTimeout->setInterval(ConnectTimeoutMs);
    connect(m_connectTimeout, &QTimer::timeout, this,
            [this] { dropConnection(QStringLiteral("the broker did not answer the connection")); });
}

TMqttPublisher::~TMqttPublisher()
{
    stop();
}

bool TMqttPublisher::start(const TMqttSettings& settings)
{
    // A second start() first tears down the running connection, saying "offline" on the old topic
    // when it was connected.
    stop();
    m_error.clear();
    m_unavailable.clear();
    // An empty host leaves the publisher Off and still counts as success, so status() stays empty.
    if (settings.host.trimmed().isEmpty())
        return true;
    QString topic = settings.topic.trimmed();
    // "home/phone//" becomes "home/phone"; a topic of only slashes ends empty and is refused, as
    // are the MQTT wildcards + and #.
    while (topic.endsWith(QLatin1Char('/')))
        topic.chop(1);
    if (topic.isEmpty() || topic.contains(QLatin1Char('+')) || topic.contains(QLatin1Char('#'))) {
        m_error = QStringLiteral("MQTTTopic is no topic to publish to: ") + settings.topic;
        return false;
    }
    if (settings.port < 1 || settings.port > 65535) {
        m_error = QStringLiteral("MQTTPort is not a number from 1 to 65535: %1").arg(settings.port);
        return false;
    }
    QString prefix = settings.discoveryPrefix.trimmed();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) ||
        prefix.contains(QLatin1Char('#'))) {
        m_error = QStringLiteral("MQTTDiscoveryPrefix is no topic to publish to: ") +
                  settings.discoveryPrefix;
        return false;
    }
    QString unavailable;
    // On failure the reason is kept in m_unavailable as well, so status() can report it while Off.
    m_mqtt = MosquittoLibrary::get(unavailable);
    if (!m_mqtt) {
        m_error = unavailable;
        m_unavailable = unavailable;
        return false;
    }
    m_settings = settings;
    m_settings.host = settings.host.trimmed();
    m_settings.discoveryPrefix = prefix;
    m_topic = topic;
    // Each start begins with a 1 s backoff and logs the first failure again.
    m_retryMs = FirstRetryMs;
    m_failureLogged = false;
    m_tick->start();
    attempt();
    return true;
}

void TMqttPublisher::stop()
{
    // Timers stop first so no retry or timeout fires during teardown, and a pending connect thread
    // is joined before the client it uses is touched.
    m_retry->stop();
    m_tick->stop();
    m_connectTimeout->stop();
    joinConnector();
    if (m_mosq && m_state == State::Connected) {
        // A clean DISCONNECT makes the broker drop the will: say it ourselves. Both
        // packets are small and go straight into the socket's buffer.
        publish(m_topic + QStringLiteral("/status"), QByteArrayLiteral("offline"), 1, true);
        m_mqtt->disconnect(m_mosq.get());
        // Flushes the queued offline PUBLISH and DISCONNECT before closeConnection destroys the
        // client.
        m_mqtt->loopWrite(m_mosq.get(), PacketsPerRound);
        WriteLog(
            logPrefix() +
            QStringLiteral("disconnected from %1:%2").arg(m_settings.host).arg(m_settings.port));
    }
    closeConnection();
    // Off makes later notifier, tick and queued attemptDone calls return at once.
    m_state = State::Off;
}

void TMqttPublisher::attempt()
{
    // Every attempt starts from a new client, so no session state of a broken connection survives.
    closeConnection();
    // this is the user data that connectCallback and disconnectCallback cast back to the
    // publisher.
    m_mosq = std::unique_ptr<mosquitto, MosquittoDeleter>(m_mqtt->create(nullptr, true, this),
                                                          MosquittoDeleter{m_mqtt->destroy});
    // A client that cannot be created counts as a failed attempt and is retried.
    if (!m_mosq) {
        dropConnection(QStringLiteral("cannot create a client: ") +
                       describe(*m_mqtt, MOSQ_ERR_ERRNO));
        return;
    }
    m_mqtt->intOption(m_mosq.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    m_mqtt->connectCallbackSet(m_mosq.get(), &TMqttPublisher::connectCallback);
    m_mqtt->disconnectCallbackSet(m_mosq.get(), &TMqttPublisher::disconnectCallback);
    // Retained QoS 1 "offline" on T/status for the broker to publish if the connection dies
    // without DISCONNECT; publishRetainedState sets "online" on the same topic.
    const QByteArray will = QByteArrayLiteral("offline");
    m_mqtt->willSet(m_mosq.get(), (m_topic + QStringLiteral("/status")).toUtf8().constData(),
                    int(will.size()), will.constData(), 1, true);
    // With a user but no password, only the user name is sent.
    if (!m_settings.user.isEmpty()) {
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        m_mqtt->usernamePwSet(m_mosq.get(), user.constData(),
                              m_settings.password.isEmpty() ? nullptr : password.constData());
    }
    if (m_settings.tls) {
        // The system's CA certificates (and SSL_CERT_FILE / SSL_CERT_DIR when set), with the
        // broker's name checked against its certificate.
        m_mqtt->intOption(m_mosq.get(), MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const int rc =
            m_mqtt->tlsSet(m_mosq.get(), nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
        // A TLS setup error goes through dropConnection like any other failure, so it is retried
        // with backoff.
        if (rc != MOSQ_ERR_SUCCESS) {
            dropConnection(QStringLiteral("cannot use TLS: ") + describe(*m_mqtt, rc));
            return;
        }
    }

    // Set before the thread starts; attemptDone acts only while the state is still Connecting.
    m_state = State::Connecting;
    m_lost = false;
    // Everything the thread needs is copied into the lambda, so it reads no member the event loop
    // may change meanwhile.
    mosquitto* const mosq = m_mosq.get();
    const QByteArray host = m_settings.host.toUtf8();
    const int port = m_settings.port;
    const auto connectAsync = m_mqtt->connectAsync;
    m_connector = std::thread([this, connectAsync, mosq, host, port] {
        const int rc = connectAsync(mosq, host.constData(), port, KeepAliveSeconds);
        // errno is per thread, so it is taken right after the call on this thread.
        const int code = errno; // this thread's own
        // Queued to the publisher's thread: attemptDone runs on the event loop and never on the
        // connector thread.
        QMetaObject::invokeMethod(
            this, [this, rc, code] { attemptDone(rc, code); }, Qt::QueuedConnection);
    });
}

void TMqttPublisher::joinConnector()
{
    // The thread ends right after queueing its result, so the join waits at most for a connect
    // still in progress.
    if (m_connector.joinable())
        m_connector.join();
}

void TMqttPublisher::attemptDone(int rc, int code)
{
    joinConnector();
    // A result that arrives after stop() or after the attempt was dropped is ignored; the thread
    // has already been joined.
    if (m_state != State::Connecting || !m_mosq)
        return;
    if (rc != MOSQ_ERR_SUCCESS) {
        dropConnection(QStringLiteral("cannot connect to %1:%2: %3")
                           .arg(m_settings.host)
                           .arg(m_settings.port)
                           .arg(describe(*m_mqtt, rc, code)));
        return;
    }
    // A negative descriptor means the client has no socket, which is treated as a failed connect.
    const int fd = m_mqtt->socket(m_mosq.get());
    if (fd < 0) {
        dropConnection(
            QStringLiteral("cannot connect to %1:%2").arg(m_settings.host).arg(m_settings.port));
        return;
    }
    // Read and write notifiers share one descriptor; the write notifier is enabled only while
    // updateWriteInterest finds output pending, such as the CONNECT packet queued by the connect
    // call.
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TMqttPublisher::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TMqttPublisher::onWritable);
    m_connectTimeout->start();
    updateWriteInterest();
}

void TMqttPublisher::connectCallback(mosquitto*, void* self, int rc)
{
    // Runs inside loopRead; self is the user data passed to create().
    static_cast<TMqttPublisher*>(self)->onConnack(rc);
}

void TMqttPublisher::disconnectCallback(mosquitto*, void* self, int rc)
{
    // Called from inside libmosquitto: the connection is torn down once it has returned.
    auto* publisher = static_cast<TMqttPublisher*>(self);
    // Only flags here: checked() drops the connection after the loop call has returned, because
    // closing the client inside its own callback is avoided.
    publisher->m_lost = true;
    publisher->m_lostCode = rc;
}

void TMqttPublisher::onConnack(int rc)
{
    // A nonzero CONNACK is a refusal. Setting m_error lets checked() keep this reason, since the
    // state is not Connected, instead of a generic one.
    if (rc != 0) {
        // The broker refused us (bad user or password, not authorised): the reason is in
        // the CONNACK code; the connection is closed when libmosquitto has returned.
        m_lost = true;
        m_lostCode = rc;
        m_error = QStringLiteral("the broker refused the connection: ") +
                  QString::fromUtf8(m_mqtt->connackString(rc));
        return;
    }
    m_connectTimeout->stop();
    m_state = State::Connected;
    // A successful connection resets the backoff to 1 s and re-arms logging of the next failure.
    m_retryMs = FirstRetryMs;
    m_failureLogged = false;
    m_error.clear();
    WriteLog(LogPriority::Notice,
             logPrefix() + QStringLiteral("connected to %1:%2%3, publishing under %4")
                               .arg(m_settings.host)
                               .arg(m_settings.port)
                               .arg(m_settings.user.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" as ") + m_settings.user)
                               .arg(m_topic));
    // Sent on every connection, so calls received while disconnected reach the broker through the
    // retained topics.
    publishRetainedState();
    Q_EMIT connected();
    statusChanged();
}

void TMqttPublisher::publishRetainedState()
{
    publish(m_topic + QStringLiteral("/status"), QByteArrayLiteral("online"), 1, true);
    // Four retained discovery configs, rebuilt from the current topic and prefix each time.
    for (const auto& [topic, config] : DiscoveryConfigs(m_topic, m_settings.discoveryPrefix))
        publish(topic, config, 1, true);
    publish(m_topic + QStringLiteral("/state"), m_lineState, 1, true);
    // Nothing is published on T/last_call before the first call since start.
    if (!m_lastCall.isEmpty())
        publish(m_topic + QStringLiteral("/last_call"), m_lastCall, 1, true);
}

void TMqttPublisher::onReadable()
{
    // Notifier events that arrive after stop() or without a client are ignored.
    if (!m_mosq || m_state == State::Off)
        return;
    checked(m_mqtt->loopRead(m_mosq.get(), PacketsPerRound), "read");
}

void TMqttPublisher::onWritable()
{
    if (!m_mosq || m_state == State::Off)
        return;
    checked(m_mqtt->loopWrite(m_mosq.get(), PacketsPerRound), "write");
}

void TMqttPublisher::onTick()
{
    // The tick runs from start(), but keep-alive work begins only once attemptDone has made the
    // notifiers.
    if (!m_mosq || m_readNotifier == nullptr)
        return;
    checked(m_mqtt->loopMisc(m_mosq.get()), "keep-alive");
}

void TMqttPublisher::checked(int rc, const char* what)
{
    // On success, write interest is refreshed because the call may have queued or drained packets.
    if (rc == MOSQ_ERR_SUCCESS && !m_lost) {
        updateWriteInterest();
        return;
    }
    QString reason = m_error;
    // A reason already in m_error, such as a CONNACK refusal, is kept while not connected;
    // otherwise one is built, e.g. loopRead returning MOSQ_ERR_CONN_LOST gives "connection lost
    // (read: ...)".
    if (reason.isEmpty() || m_state == State::Connected) {
        const int code = rc != MOSQ_ERR_SUCCESS ? rc : m_lostCode;
        // Code 0 comes from a disconnect callback with rc 0, told as the broker closing the
        // connection.
        reason = code == MOSQ_ERR_SUCCESS
                     ? QStringLiteral("the broker closed the connection")
                     : QStringLiteral("connection lost (%1: %2)")
                           .arg(QString::fromLatin1(what), describe(*m_mqtt, code));
    }
    dropConnection(reason);
}

void TMqttPublisher::updateWriteInterest()
{
    // Enabled only while libmosquitto has data to write, so a writable socket does not keep waking
    // the loop.
    if (m_writeNotifier && m_mosq)
        m_writeNotifier->setEnabled(m_mqtt->wantWrite(m_mosq.get()));
}

void TMqttPublisher::publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    // Publishes are dropped silently unless connected; callers keep the retained state themselves.
    if (!m_mosq || m_state != State::Connected)
        return;
    const int rc = m_mqtt->publish(m_mosq.get(), nullptr, topic.toUtf8().constData(),
                                   int(payload.size()), payload.constData(), qos, retain);
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        break;
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
        // Writing found the connection broken. This may run inside a libmosquitto
        // callback, so it is dropped by checked() once libmosquitto has returned.
        if (!m_lost) {
            m_lost = true;
            m_lostCode = rc;
        }
        break;
    // Any other result is logged and the connection kept.
    default:
        WriteLog(LogPriority::Error, logPrefix() + QStringLiteral("cannot publish to ") + topic +
                                         QStringLiteral(": ") + describe(*m_mqtt, rc));
        break;
    }
}

void TMqttPublisher::PublishCall(const TCall& call)
{
    // While Off, calls update nothing, not even the retained state.
    if (m_state == State::Off)
        return;
    if (call.blocked) {
        // One event for automations; the last call and the line state stay as they were.
        if (m_state == State::Connected) {
            publish(m_topic + QStringLiteral("/event"), EventJson(QStringLiteral("blocked"), call),
                    1, false);
            // Passing success makes checked() act on an m_lost flag the publishes may have set,
            // and enable writing of the queued packets.
            checked(MOSQ_ERR_SUCCESS, "publish");
        }
        return;
    }
    // Updated even when not connected, for publishRetainedState on the next connection.
    m_lastCall = CallJson(call);
    // A call handled again (a name after its number) is still the one call.
    m_liveCalls.removeIf([&](const LiveCall& live) { return live.id == call.id; });
    // At most 16 calls are tracked: a 17th call without an end drops the oldest.
    if (m_liveCalls.size() >= MaxLiveCalls)
        m_liveCalls.removeFirst();
    m_liveCalls.append({call.id, false});
    // Set to ringing directly, without consulting publishLineState, even if another live call is
    // answered.
    m_lineState = QByteArrayLiteral("ringing");
    if (m_state != State::Connected)
        return; // the retained messages follow on the next connection
    // T/call is not retained and is only sent while connected, so no old call event reaches
    // automations later.
    publish(m_topic + QStringLiteral("/call"), m_lastCall, 1, false);
    publish(m_topic + QStringLiteral("/last_call"), m_lastCall, 1, true);
    publish(m_topic + QStringLiteral("/state"), m_lineState, 1, true);
    publish(m_topic + QStringLiteral("/event"), EventJson(QStringLiteral("incoming"), call), 1,
            false);
    // Acts on a broken connection found by these publishes and starts writing them.
    checked(MOSQ_ERR_SUCCESS, "publish");
}

void TMqttPublisher::sendCallChanged(const TCall& call)
{
    // Only a non-blocked call reaching Answered changes anything; an id not in the list changes no
    // entry.
    if (call.blocked || call.state != TCall::State::Answered)
        return;
    for (LiveCall& live : m_liveCalls) {
        if (live.id == call.id)
            live.answered = true;
    }
    publishLineState();
}

void TMqttPublisher::sendCallEnded(const TCall& call)
{
    if (call.blocked)
        return;
    // A line that cannot tell how the call went (a modem) gives no second event.
    if (m_state == State::Connected && call.outcome != TCall::Outcome::Unknown) {
        publish(m_topic + QStringLiteral("/event"),
                EventJson(call.outcome == TCall::Outcome::Answered ? QStringLiteral("answered")
                                                                   : QStringLiteral("missed"),
                          call),
                1, false);
        checked(MOSQ_ERR_SUCCESS, "publish");
    }
    // Unknown ids remove nothing; the line state is then recomputed from what is left.
    m_liveCalls.removeIf([&](const LiveCall& live) { return live.id == call.id; });
    publishLineState();
}

void TMqttPublisher::publishLineState()
{
    // Off: m_lineState is left as it is.
    if (m_state == State::Off)
        return;
    // Overlapping calls: the line talks while any call is answered, rings while any rings.
    QByteArray state = QByteArrayLiteral("idle");
    for (const LiveCall& live : std::as_const(m_liveCalls)) {
        state = QByteArrayLiteral("ringing");
        if (live.answered) {
            state = QByteArrayLiteral("talking");
            break;
        }
    }
    // An unchanged state publishes nothing.
    if (state == m_lineState)
        return;
    m_lineState = state;
    // Stored while disconnected and sent by publishRetainedState on the next connection.
    if (m_state != State::Connected)
        return;
    publish(m_topic + QStringLiteral("/state"), m_lineState, 1, true);
    checked(MOSQ_ERR_SUCCESS, "publish");
}

void TMqttPublisher::dropConnection(const QString& reason)
{
    // Read before closeConnection, which does not change m_state but frees the client.
    const bool wasConnected = m_state == State::Connected;
    closeConnection();
    // An outage logs its first failure once; a drop of a live connection always logs.
    if (wasConnected || !m_failureLogged) {
        WriteLog(LogPriority::Error, logPrefix() + reason);
        m_failureLogged = true;
    }
    m_error = reason;
    // A connection that had been up restarts the backoff at 1 s; failed attempts keep the doubled
    // pause.
    if (wasConnected)
        m_retryMs = FirstRetryMs;
    scheduleRetry();
    Q_EMIT disconnected();
    statusChanged();
}

void TMqttPublisher::closeConnection()
{
    // The connector thread uses the client, so it is joined before the client goes.
    joinConnector();
    m_connectTimeout->stop();
    // The notifiers go before the socket they watch is closed.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    // Destroying the client closes its socket.
    m_mosq.reset();
    // A flag from the old client must not drop the next one.
    m_lost = false;
}

void TMqttPublisher::scheduleRetry()
{
    m_state = State::Waiting;
    // Pauses grow 1, 2, 4, 8, 16, 30, 30 s: the current pause is used, then doubled and capped at
    // LastRetryMs.
    m_retry->start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, LastRetryMs);
}

QString TMqttPublisher::start(TAppSettings& settings)
{
    settings.Load({Setting::MQTTHost, Setting::MQTTPort, Setting::MQTTTopic, Setting::MQTTUser,
                   Setting::MQTTPassword, Setting::MQTTTLS});
    TMqttSettings mqtt;
    mqtt.host = settings.MQTTHost;
    // A text that is no port is told as it was written.
    const TPortSetting port = Settings::port(Setting::MQTTPort);
    // An unusable port counts only when a host is set, and the error shows the port text as typed.
    if (!mqtt.host.isEmpty() && !port.isValid()) {
        m_error = QStringLiteral("MQTTPort is not a number from 1 to 65535: %1").arg(port.text);
        return LanguageText(QStringLiteral("msgMQTTSettingsInvalid")) + m_error;
    }
    mqtt.port = port.port;
    mqtt.topic = settings.MQTTTopic;
    mqtt.discoveryPrefix = Settings::text(Setting::MQTTDiscoveryPrefix).trimmed();
    mqtt.user = settings.MQTTUser;
    mqtt.password = settings.MQTTPassword;
    mqtt.tls = settings.MQTTTLS != 0;
    // An empty string tells the caller the output started or is off.
    if (start(mqtt))
        return {};
    return LanguageText(QStringLiteral("msgMQTTSettingsInvalid")) + errorString();
}

QString TMqttPublisher::status() const
{
    // Connecting and Waiting both read as not connected; Off is empty unless libmosquitto could
    // not be loaded.
    switch (m_state) {
    case State::Off:
        return m_unavailable.isEmpty()
                   ? QString()
                   : QStringLiteral("MQTT not available (") + m_unavailable + QLatin1Char(')');
    case State::Connected:
        return QStringLiteral("MQTT connected");
    default:
        return QStringLiteral("MQTT not connected");
    }
}

namespace {

QJsonObject callObject(const TCall& call)
{
    QJsonObject o;
    // Withheld numbers are replaced by TCall::Blocked.
    o.insert(QStringLiteral("number"), call.withheld ? QString(TCall::Blocked) : call.digits);
    o.insert(QStringLiteral("caller_name"), call.callerName().trimmed());
    o.insert(QStringLiteral("known"), call.known());
    o.insert(QStringLiteral("line"), call.line);
    o.insert(QStringLiteral("line_label"), call.lineLabel);
    // The time is written in ISO form at the call's own UTC offset.
    o.insert(QStringLiteral("time"),
             call.time.toOffsetFromUtc(call.time.offsetFromUtc()).toString(Qt::ISODate));
    return o;
}

/** text reduced to what discovery ids allow: a-z, 0-9, "_" and "-". */
QString idText(const QString& text)
{
    // Lower-cased, then each character outside a-z, 0-9, "_" and "-" becomes "_": "My-PC.local"
    // gives "my-pc_local", and a non-ASCII letter also becomes "_".
    QString id = text.toLower();
    for (QChar& c : id) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                             c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!allowed)
            c = QLatin1Char('_');
    }
    return id;
}

} // namespace

QByteArray TMqttPublisher::CallJson(const TCall& call)
{
    return QJsonDocument(callObject(call)).toJson(QJsonDocument::Compact);
}

QByteArray TMqttPublisher::EventJson(const QString& eventType, const TCall& call)
{
    QJsonObject o = callObject(call);
    o.insert(QStringLiteral("event_type"), eventType);
    // A negative duration means none is known, and the field is left out.
    if (call.durationSeconds >= 0)
        o.insert(QStringLiteral("duration"), call.durationSeconds);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString TMqttPublisher::NodeId(const QString& topic)
{
    const QString host = idText(QSysInfo::machineHostName());
    // A host name that reduces to nothing becomes "host". Host "Kitchen Pi" with topic "phone/2"
    // gives "ringtell_kitchen_pi_phone_2"; with topic "ringtell" it gives "ringtell_kitchen_pi".
    QString node = QStringLiteral("ringtell_") + (host.isEmpty() ? QStringLiteral("host") : host);
    // The default topic keeps the ids of the first versions, and so the entities people have.
    if (topic != QLatin1String("ringtell"))
        node += QLatin1Char('_') + idText(topic);
    return node;
}

QList<QPair<QString, QByteArray>> TMqttPublisher::DiscoveryConfigs(const QString& topic,
                                                                   const QString& prefix)
{
    const QString node = NodeId(topic);
    QJsonObject device;
    // One device object is embedded in all four entities, so they group under one device.
    device.insert(QStringLiteral("identifiers"), QJsonArray{node});
    device.insert(QStringLiteral("name"),
                  QStringLiteral("Ringtell ") + QSysInfo::machineHostName());
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Ringtell"));
    device.insert(QStringLiteral("model"), QStringLiteral("Caller ID"));
    device.insert(QStringLiteral("sw_version"), QStringLiteral(RINGTELL_VERSION));

    const auto entity = [&](const QString& component, const QString& id, const QString& name,
                            const QString& stateTopic, const QString& icon) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), name);
        // Unique ids are the node id plus the entity id, so two topics on one host do not collide.
        o.insert(QStringLiteral("unique_id"), node + QLatin1Char('_') + id);
        o.insert(QStringLiteral("default_entity_id"),
                 component + QLatin1Char('.') + node + QLatin1Char('_') + id);
        o.insert(QStringLiteral("state_topic"), stateTopic);
        // Every entity shows unavailable while T/status reads "offline", including after the
        // broker publishes the will.
        o.insert(QStringLiteral("availability_topic"), topic + QStringLiteral("/status"));
        o.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        o.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        o.insert(QStringLiteral("icon"), icon);
        o.insert(QStringLiteral("device"), device);
        return o;
    };
    const QString sensor = QStringLiteral("sensor");
    QJsonObject lastCaller =
        entity(sensor, QStringLiteral("last_caller"), QStringLiteral("Last caller"),
               topic + QStringLiteral("/last_call"), QStringLiteral("mdi:phone-incoming"));
    // The name when there is one, else the number; the whole call as attributes.
    lastCaller.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ value_json.caller_name if value_json.caller_name else "
                                     "value_json.number }}"));
    // The whole last_call JSON is exposed as the entity's attributes.
    lastCaller.insert(QStringLiteral("json_attributes_topic"),
                      topic + QStringLiteral("/last_call"));
    QJsonObject lastCallTime =
        entity(sensor, QStringLiteral("last_call_time"), QStringLiteral("Last call time"),
               topic + QStringLiteral("/last_call"), QStringLiteral("mdi:phone-clock"));
    // The timestamp comes from the ISO "time" field of T/last_call.
    lastCallTime.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
    lastCallTime.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.time }}"));
    QJsonObject lineState =
        entity(sensor, QStringLiteral("line_state"), QStringLiteral("Line state"),
               topic + QStringLiteral("/state"), QStringLiteral("mdi:phone-ring"));
    // The options are the three states publishLineState produces.
    lineState.insert(QStringLiteral("device_class"), QStringLiteral("enum"));
    lineState.insert(
        QStringLiteral("options"),
        QJsonArray{QStringLiteral("idle"), QStringLiteral("ringing"), QStringLiteral("talking")});
    QJsonObject call =
        entity(QStringLiteral("event"), QStringLiteral("call"), QStringLiteral("Call"),
               topic + QStringLiteral("/event"), QStringLiteral("mdi:phone"));
    // The event types match those EventJson is given by PublishCall and sendCallEnded.
    call.insert(QStringLiteral("event_types"),
                QJsonArray{QStringLiteral("incoming"), QStringLiteral("missed"),
                           QStringLiteral("answered"), QStringLiteral("blocked")});

    const QString base = prefix + QLatin1Char('/');
    const auto config = [&](const QString& component, const QString& id, const QJsonObject& o) {
        // Prefix "homeassistant" and node "ringtell_pi" give
        // "homeassistant/sensor/ringtell_pi/line_state/config".
        return QPair<QString, QByteArray>(base + component + QLatin1Char('/') + node +
                                              QLatin1Char('/') + id + QStringLiteral("/config"),
                                          QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    return {config(sensor, QStringLiteral("last_caller"), lastCaller),
            config(sensor, QStringLiteral("last_call_time"), lastCallTime),
            config(sensor, QStringLiteral("line_state"), lineState),
            config(QStringLiteral("event"), QStringLiteral("call"), call)};
}
