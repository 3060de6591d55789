#pragma once
/**
 * The daemon's web page: the live view of calls, the caller list, the status and (with
 * the call journal) the call history, for any browser on the home network, plus the JSON
 * API under /api/ they are built on and the push channel /api/events (a WebSocket).
 *
 * Built on Qt HttpServer's QAbstractHttpServer rather than its router: every request
 * passes the same checks in one place (client address, rate, size, Host and Origin,
 * session, CSRF token) before the route table hands it to its handler. The handlers live
 * in rooms of their own: the caller list and pictures in WebCallerApi, the history and the
 * push channel in WebCallApi; the sign-in, the status and the page files stay here.
 *
 * A WebSocket upgrade is taken over by Qt HttpServer 6.4 only when a slot is connected to
 * newWebSocketConnection (which exists only where Qt WebSockets is linked) AND
 * handleRequest() returned true for the upgrade request; a request no handler claims is
 * answered 404 ("request not handled") instead. handleRequest() therefore claims
 * /api/events once the session is checked, and writes nothing itself.
 */
#include "web/TConnectionSlots.h"
#include "web/TRequestLimiter.h"
#include "web/TWebSessions.h"
#include "web/TWebSettings.h"
#include "web/TWebSignIns.h"
#include "web/WebBlockApi.h"
#include "web/WebCallApi.h"
#include "web/WebCallerApi.h"
#include "web/WebRoutes.h"

#include "sharing/CallOutput.h"
#include "sharing/TClientFilter.h"
#include "sharing/TRefusedClientLog.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QPointer>

#include <memory>

class QTcpServer;
class TWebBackend;

class TWebServer : public QAbstractHttpServer, public CallOutput
{
    Q_OBJECT
public:
    /** Largest request taken (headers and body): a picture of a few megabytes fits. */
    static constexpr qint64 MaxRequestBytes = 4 * 1024 * 1024;
    /** Largest header block. */
    static constexpr qint64 MaxHeaderBytes = 16 * 1024;
    /** Connections open at once, push channels included. */
    static constexpr int MaxConnections = 512;

    explicit TWebServer(TWebBackend& backend, QObject* parent = nullptr);
    ~TWebServer() override;

    /**
     * Opens the listener the settings ask for. Returns false with the reason in error (in
     * the current language, for the log) when it cannot or must not be opened, e.g. an
     * address beyond this machine without a password.
     */
    bool Start(const TWebSettings& settings, QString& error);
    bool IsListening() const { return m_listener != nullptr; }
    quint16 Port() const;
    /** "http://127.0.0.1:8080/" as the log tells it. */
    QString Url() const;

    /**
     * Opens the page as WebPort asks (0: off). A page that must not or cannot open (an
     * address beyond this machine without a password, a port in use) is told on stderr
     * and returned; the program runs on without it.
     */
    QString start(TAppSettings& settings) override;
    /** A handled call: the event goes to every open live page. */
    /** A blocked call goes to the history only, not to the live view. */
    void sendCall(const TCall& call) override
    {
        if (!call.blocked)
            PublishCall(call);
    }
    /** "web page at URL", or "no web page (why)"; empty when it is off by choice. */
    QString status() const override;
    void PublishCall(const TCall& call) { m_calls.publish(call); }
    int PushChannelCount() const { return m_calls.pushChannelCount(); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void prepareConnection(QTcpSocket* socket);
    void answerSignIn(const std::function<void(const WebReply&)>& send, const QHostAddress& peer,
                      bool matches);
    void refuseOversized(QTcpSocket* socket, int status, const QByteArray& reason);
    bool checkSize(QTcpSocket* socket);
    bool admit(const QHostAddress& peer);

    void addRoutes();
    void send(QTcpSocket* socket, const WebReply& reply);
    /** The answer to request after every check, from its route's handler. */
    WebReply route(const QHttpServerRequest& request, QTcpSocket* socket);
    WebReply servePage(const QString& path);
    WebReply sessionInfo(const QHttpServerRequest& request);
    WebReply login(const QHttpServerRequest& request);
    /** The answer to a sign-in that may go ahead: a new session. */
    WebReply signedIn();
    WebReply logout(const TWebSessions::Session& session);
    WebReply statusReply();
    WebReply texts();

    bool originAllowed(const QHttpServerRequest& request) const;
    const TWebSessions::Session* sessionOf(const QHttpServerRequest& request);
    QByteArray sessionCookie(const QByteArray& id) const;
    void acceptPushChannels();

    TWebBackend& m_backend;
    TWebSettings m_settings;
    QTcpServer* m_listener = nullptr;
    bool m_tls = false;
    QElapsedTimer m_clock;
    TWebSessions m_sessions;
    TRequestLimiter m_requests{TWebSettings::DefaultRequestLimit};
    TWebSignIns m_signIns;
    TClientFilter m_filter;
    TRefusedClientLog m_refusals;
    /** Shared with every connection, which gives its slot back when its socket goes. */
    std::shared_ptr<TConnectionSlots> m_slots = std::make_shared<TConnectionSlots>(
        MaxConnections, TWebSettings::DefaultConnectionsPerAddress);
    /** Set by handleRequest() for the upgrade it refuses; missingHandler() answers it. */
    int m_refusedUpgradeStatus = 0;
    /** Why the page is not open; empty when it is, or when it is off by choice. */
    QString m_startError;
    WebRoutes m_routes;
    WebCallerApi m_callers;
    WebBlockApi m_blocks;
    WebCallApi m_calls;
};
