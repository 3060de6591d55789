#pragma once
/**
 * Sends the HTTP requests of the call actions, on the event loop and never waited for:
 * each try has a time limit, a try that failed for a reason that may pass (no connection,
 * no answer in time, a 5xx or 429 answer) is made again after 1 s, 2 s, 4 s, ... up to the
 * request's retries, any other answer is final. HTTPS checks the server against the
 * system's certificate authorities (or those SSL_CERT_FILE and SSL_CERT_DIR name). At most
 * MaxInHand requests are in hand (sending or waiting for their next try); one past it is dropped
 * with a log line.
 *
 * The log names the host alone: an address may carry a secret (a bot's token in its path,
 * a key in its query), and so may headers and bodies, which are never logged.
 *
 *     HttpActions http;
 *     http.send({QStringLiteral("ntfy"), "POST", QUrl(QStringLiteral("https://ntfy.sh/")),
 *                {{"Content-Type", "application/json"}}, body, 10, 3});
 */
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;

class HttpActions : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString action; // the log's name for it
        QByteArray method;
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int timeoutSeconds = 10;
        int retries = 3;
    };

    explicit HttpActions(QObject* parent = nullptr);
    ~HttpActions() override;

    void send(Request request);
    /** Requests sending or waiting for their next try. */
    int inHand() const { return int(m_inHand.size()); }

    static constexpr int MaxInHand = 64;
    /** The longest wait before a next try, also when the server asks for more. */
    static constexpr int MaxRetryWaitSeconds = 60;
    /** Bytes of an answer read at most; the rest is not waited for. */
    static constexpr qint64 MaxAnswerBytes = 64 * 1024;

Q_SIGNALS:
    /** A request is done with: answered, or given up. */
    void finished(const QString& action, bool delivered);

private:
    struct Pending;
    void attempt(Pending* p);
    void answered(Pending* p);
    void done(Pending* p, bool delivered);
    QNetworkAccessManager& manager();

    /**
     * Made at the first request: a daemon that sends none never loads the TLS backend (a
     * QSslConfiguration alone loads it, megabytes of the idle daemon's memory).
     */
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QSslConfiguration> m_tls;
    std::vector<std::unique_ptr<Pending>> m_inHand;
    /** Requests done with, deleted on the next turn of the event loop. */
    std::vector<std::unique_ptr<Pending>> m_ended;
};
