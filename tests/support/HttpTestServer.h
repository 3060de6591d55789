#pragma once
/**
 * A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests, served by
 * the test's own event loop. Each path answers as told: a page, a status, a redirect, no
 * answer at all, or a body that never ends. It keeps every request line, so a test can see
 * what was asked and whether it came through a proxy (an absolute address).
 *
 *     HttpTestServer server;
 *     server.page("/q", "<b>Name</b>", "text/html; charset=utf-8");
 *     server.hang("/slow");
 *     inet.HttpGet(server.url("/q"));
 */
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class HttpTestServer : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hang = false;    // never answers
        bool endless = false; // a body without end, sent as fast as it is taken
    };
    using Handler = std::function<Response(const QByteArray& target)>;

    HttpTestServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    /** "127.0.0.1:port" + path, without a scheme. */
    QString address(const QString& path = QString()) const
    {
        return QStringLiteral("127.0.0.1:%1").arg(port()) + path;
    }
    QString url(const QString& path = QString()) const
    {
        return QStringLiteral("http://") + address(path);
    }

    /** Routes are chosen by the path of the request without its query. */
    void route(const QByteArray& path, Handler handler) { m_routes.insert(path, handler); }
    void page(const QByteArray& path, const QByteArray& body,
              const QByteArray& contentType = "text/html")
    {
        Response r;
        r.headers = {{"Content-Type", contentType}};
        r.body = body;
        route(path, [r](const QByteArray&) { return r; });
    }
    void status(const QByteArray& path, int code, const QByteArray& reason,
                const QByteArray& body = {})
    {
        Response r;
        r.status = code;
        r.reason = reason;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = body;
        route(path, [r](const QByteArray&) { return r; });
    }
    void redirect(const QByteArray& path, const QByteArray& location)
    {
        Response r;
        r.status = 302;
        r.reason = "Found";
        r.headers = {{"Location", location}};
        route(path, [r](const QByteArray&) { return r; });
    }
    void hang(const QByteArray& path)
    {
        Response r;
        r.hang = true;
        route(path, [r](const QByteArray&) { return r; });
    }
    void endless(const QByteArray& path)
    {
        Response r;
        r.endless = true;
        r.headers = {{"Content-Type", "text/html"}};
        route(path, [r](const QByteArray&) { return r; });
    }

    /** Requests held without an answer whose client still waits. */
    int held() const
    {
        int count = 0;
        for (const QPointer<QTcpSocket>& socket : m_held)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                ++count;
        return count;
    }

    /** Answers the requests that hang so far with a page. */
    void releaseHeld(const QByteArray& body)
    {
        Response r;
        r.body = body;
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_held, {}))
            if (socket)
                reply(socket, r);
    }

    /** Every request line received, in order ("GET /q?n=1 HTTP/1.1"). */
    QList<QByteArray> requests;
    /** The Host headers of the requests, in the same order. */
    QList<QByteArray> hosts;
    /** Connections the client closed before it had its answer. */
    int abandoned = 0;

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || *answered)
                return;
            *answered = true;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QByteArray requestLine = lines.value(0).trimmed();
            requests << requestLine;
            QByteArray host;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("host:"))
                    host = line.mid(5).trimmed();
            hosts << host;
            answer(socket, requestLine.split(' ').value(1));
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property("done").toBool())
                ++abandoned;
            socket->deleteLater();
        });
    }

    void answer(QTcpSocket* socket, QByteArray target)
    {
        // A request through a proxy names the whole address.
        if (target.startsWith("http://"))
            target = target.mid(target.indexOf('/', 7));
        const QByteArray path =
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const auto handler = m_routes.value(path);
        Response r;
        if (handler) {
            r = handler(target);
        } else {
            r.status = 404;
            r.reason = "Not Found";
        }
        if (r.hang) {
            m_held << socket;
            return;
        }
        reply(socket, r);
    }

    void reply(QTcpSocket* socket, const Response& r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n";
        if (!r.endless)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        socket->write(head + "\r\n" + r.body);
        if (!r.endless) {
            socket->setProperty("done", true);
            socket->disconnectFromHost();
            return;
        }
        const QByteArray chunk(64 * 1024, 'x');
        socket->write(chunk);
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
            if (socket->bytesToWrite() < chunk.size())
                socket->write(chunk);
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<QPointer<QTcpSocket>> m_held;
};
