#pragma once
/**
 * Publishes calls to an MQTT broker for home automation (Home Assistant, openHAB,
 * Node-RED), and through bridged brokers to as many subscribers as they carry.
 *
 * Topics under the base topic T (setting "MQTTTopic"):
 *   T/call       {"caller_name","known","line","line_label","number","time"} per call,
 *                QoS 1, not retained
 *   T/last_call  the same, retained
 *   T/event      {"event_type", and the call's fields} not retained: "incoming" when a
 *                call comes, "answered" or "missed" when it ends and the line could tell
 *   T/state      "ringing" / "talking" / "idle", retained
 *   T/status     "online"; the broker publishes the last will "offline" when we vanish
 * and retained Home Assistant discovery configs under P/<component>/<node>/.../config (P the
 * setting "MQTTDiscoveryPrefix"): the sensors "Last caller", "Last call time" and "Line
 * state", and the event entity "Call" that per-call automations trigger on. The node id
 * names the host and, for any topic but the default one, the topic, so that two daemons
 * on one host keep their entities apart. The caller's name is "caller_name": Home
 * Assistant drops JSON attributes named "name".
 *
 * libmosquitto runs on the Qt event loop: socket notifiers call mosquitto_loop_read and
 * mosquitto_loop_write, a one-second timer mosquitto_loop_misc (keep-alive). Nothing here
 * waits for the broker. Only the name lookup and connect call, which may block on DNS, run
 * on a short-lived thread of their own, during which the event loop does not touch that
 * connection. A broker that is down or gone is tried again with a growing pause (1 s up
 * to 30 s); calls meanwhile update the retained messages, which are published again on
 * every connection, while their T/call messages are dropped: an hours-old call event must
 * not set off an automation.
 */
#include "sharing/CallOutput.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class QSocketNotifier;
class QTimer;
struct MosquittoLibrary;
struct mosquitto;

struct TMqttSettings
{
    QString host;
    int port = 1883;
    QString topic = QStringLiteral("ringtell");
    QString user;
    QString password;
    bool tls = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
};

class TMqttPublisher : public QObject, public CallOutput
{
    Q_OBJECT
public:
    static constexpr int KeepAliveSeconds = 30;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;
    /** A broker that takes the connection but never answers it is given up after this. */
    static constexpr int ConnectTimeoutMs = 15000;

    enum class State
    {
        Off,
        Connecting,
        Connected,
        Waiting // for the next attempt
    };

    explicit TMqttPublisher(QObject* parent = nullptr);
    /** Says "offline" and disconnects cleanly when connected. */
    ~TMqttPublisher() override;

    /**
     * Starts publishing to the broker settings name (an empty host does nothing). Returns
     * false, with the reason in errorString(), for settings that cannot work.
     */
    bool start(const TMqttSettings& settings);
    /** Publishes "offline", disconnects and stays off. */
    void stop();
    State state() const { return m_state; }
    QString errorString() const { return m_error; }
    /** The base topic in use (the setting without trailing "/"). */
    QString topic() const { return m_topic; }

    void PublishCall(const TCall& call);

    /** Starts publishing to the broker the MQTT settings name (MQTTHost empty: off). */
    QString start(TAppSettings& settings) override;
    void sendCall(const TCall& call) override { PublishCall(call); }
    /** An answered call makes T/state "talking". */
    void sendCallChanged(const TCall& call) override;
    /** T/event tells how the call went; T/state is "idle" once no call is left. */
    void sendCallEnded(const TCall& call) override;
    /**
     * "MQTT connected" / "MQTT not connected"; "MQTT not available (why)" when libmosquitto
     * could not be loaded; empty while off.
     */
    QString status() const override;

    /** The JSON of a call, as T/call and T/last_call carry it. */
    static QByteArray CallJson(const TCall& call);
    /** The JSON of T/event: the call's fields and "event_type". */
    static QByteArray EventJson(const QString& eventType, const TCall& call);
    /**
     * "ringtell_" + this machine's host name, and for a base topic other than "ringtell"
     * "_" + the topic, reduced to what discovery ids allow.
     */
    static QString NodeId(const QString& topic);
    /** The Home Assistant discovery topics under prefix and their configs for base topic. */
    static QList<QPair<QString, QByteArray>> DiscoveryConfigs(const QString& topic,
                                                              const QString& prefix);

Q_SIGNALS:
    /** The broker accepted the connection and the retained messages are on their way. */
    void connected();
    /** The connection is gone or could not be made; the next attempt is scheduled. */
    void disconnected();

private:
    void attempt();
    void attemptDone(int rc, int code);
    void onConnack(int rc);
    void onReadable();
    void onWritable();
    void onTick();
    /** Checks the result of a libmosquitto call; a broken connection is dropped. */
    void checked(int rc, const char* what);
    void updateWriteInterest();
    void publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    /** T/state as the calls in progress make it, when it reads differently now. */
    void publishLineState();
    void publishRetainedState();
    void publishEvent(const QString& eventType, const TCall& call);
    void dropConnection(const QString& reason);
    void closeConnection();
    void scheduleRetry();
    void joinConnector();

    static void connectCallback(mosquitto* m, void* self, int rc);
    static void disconnectCallback(mosquitto* m, void* self, int rc);

    TMqttSettings m_settings;
    QString m_topic;
    QString m_error;
    State m_state = State::Off;
    /** libmosquitto, loaded by the first start() that has a broker to publish to. */
    const MosquittoLibrary* m_mqtt = nullptr;
    /** Why libmosquitto could not be loaded; empty when it was, or was not needed. */
    QString m_unavailable;
    struct MosquittoDeleter
    {
        void (*destroy)(mosquitto*);
        void operator()(mosquitto* m) const;
    };
    /** A fresh client per connection attempt: nothing of a broken session is carried over. */
    std::unique_ptr<mosquitto, MosquittoDeleter> m_mosq;
    std::thread m_connector;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_tick = nullptr;
    QTimer* m_retry = nullptr;
    QTimer* m_connectTimeout = nullptr;
    int m_retryMs = FirstRetryMs;
    /** Reported once per outage, not at every attempt. */
    bool m_failureLogged = false;
    /** Set by the callbacks, acted on when libmosquitto has returned. */
    bool m_lost = false;
    int m_lostCode = 0;
    QByteArray m_lastCall;
    QByteArray m_lineState = QByteArrayLiteral("idle");
    /** The calls that went out and have not ended: what T/state is made of. */
    struct LiveCall
    {
        quint64 id = 0;
        bool answered = false;
    };
    static constexpr int MaxLiveCalls = 16;
    QList<LiveCall> m_liveCalls;
};
