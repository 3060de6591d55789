/**
 * The daemon's web page under load: ringtell-service with the modem simulator as its line
 * and its web page on, 100 live pages connected to the push channel (WebSockets), and one
 * call-sharing client as the yardstick.
 *  - live event: from the caller-ID block written to the line until the last of the 100
 *    pages has the call; and the same less the arrival of the call line at the sharing
 *    client (the web page's own cost). The block is a complete caller, so the daemon
 *    waits for nothing before it hands the call on: the times are end to end;
 *  - history page: GET /api/calls (50 calls, newest first) with 10,000 calls in Calls.log,
 *    after calls (the daemon reads the history again just after each call) and the very
 *    first read;
 *  - a call while the history is read: Calls.log grown to about 100 MB (a line of 10 KB
 *    that is no call after each of the 10,000 calls, which no trim may drop), the history
 *    page asked for, and the call placed at once: the call at the last page, and how long
 *    the page's answer took.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int pages = 100;
constexpr int calls = 9;

quint16 freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

int connectTo(quint16 port)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return s;
        ::close(s);
        QThread::msleep(50);
    }
    return -1;
}

/** Reads until the buffer holds marker (or the peer stops sending for 10 s). */
bool readUntil(int s, QByteArray& buffer, const QByteArray& marker)
{
    char chunk[65536];
    while (!buffer.contains(marker)) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
    return true;
}

/** A GET sent on a fresh connection; the socket, to read the answer from with answerOf. */
int sendGet(quint16 port, const QByteArray& path, const QByteArray& cookie)
{
    const int s = connectTo(port);
    const QByteArray request = "GET " + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nCookie: " + cookie + "\r\n\r\n";
    ::send(s, request.constData(), size_t(request.size()), 0);
    return s;
}

/** One whole HTTP/1.1 exchange on a fresh connection; the response with its headers. */
QByteArray answerOf(int s);
QByteArray http(quint16 port, const QByteArray& path, const QByteArray& cookie)
{
    return answerOf(sendGet(port, path, cookie));
}

/** The whole response on s, with its headers; closes s. */
QByteArray answerOf(int s)
{
    QByteArray response;
    readUntil(s, response, "\r\n\r\n");
    static const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"));
    const qsizetype headerEnd = response.indexOf("\r\n\r\n") + 4;
    const qsizetype bodyLength =
        length.match(QString::fromLatin1(response.left(headerEnd))).captured(1).toLongLong();
    char chunk[65536];
    while (response.size() < headerEnd + bodyLength) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        response.append(chunk, n);
    }
    ::close(s);
    return response;
}

/** A push channel after its upgrade and its first ("hello") message; -1 on failure. */
int openPage(quint16 port, const QByteArray& cookie)
{
    const int s = connectTo(port);
    const QByteArray request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nCookie: " +
        cookie + "\r\n\r\n";
    ::send(s, request.constData(), size_t(request.size()), 0);
    QByteArray buffer;
    if (!readUntil(s, buffer, "\"hello\"") || !buffer.startsWith("HTTP/1.1 101")) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QFile::copy(bin + QStringLiteral("/language.csv"), home + QStringLiteral("/language.csv"));

    // 10,000 calls in the history, as the daemon writes them.
    QFile history(home + QStringLiteral("/Calls.log"));
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    history.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; i < 10000; ++i) {
        const QDateTime t = start.addSecs(qint64(i) * 250);
        history.write(t.toString(Qt::ISODate).toUtf8() + ",555-" +
                      QByteArray::number(100 + i % 900) + "-" + QByteArray::number(1000 + i) +
                      ",\"CALLER " + QByteArray::number(i) + "\"," + (i % 3 ? "1" : "0") + "\n");
    }
    history.close();

    QProcess sim;
    sim.setProgram(bin + QStringLiteral("/ringtell-modem-sim"));
    sim.setArguments({QStringLiteral("--link"), work.filePath(QStringLiteral("modem"))});
    sim.start();
    sim.waitForReadyRead(10000);
    sim.readLine();

    const quint16 sharingPort = freePort();
    const quint16 webPort = freePort();
    QFile settings(work.filePath(QStringLiteral("Ringtell.conf")));
    settings.open(QIODevice::WriteOnly);
    settings.write("[Settings]\nModem=" + work.filePath(QStringLiteral("modem")).toUtf8() +
                   "\nServerPort=" + QByteArray::number(sharingPort) +
                   "\nWebPort=" + QByteArray::number(webPort) +
                   "\nWebRequestLimit=100000\nWebConnectionsPerAddress=1000\n");
    settings.close();

    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RINGTELL_HOME"), home);
    env.insert(QStringLiteral("RINGTELL_SETTINGS"), settings.fileName());
    env.insert(QStringLiteral("RINGTELL_LINES"), QString());
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    daemon.setProcessEnvironment(env);
    daemon.setProgram(bin + QStringLiteral("/ringtell-service"));
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(QProcess::nullDevice());
    daemon.start();
    daemon.waitForStarted(10000);

    const int sharing = connectTo(sharingPort);
    QByteArray greeting;
    if (sharing < 0 || !readUntil(sharing, greeting, "\r\n")) {
        std::printf("the daemon did not accept a call-sharing client\n");
        return 1;
    }
    const QByteArray session = http(webPort, "/api/session", QByteArray());
    static const QRegularExpression cookieRe(
        QStringLiteral("Set-Cookie: (ringtell_session=[^;]+)"));
    const QByteArray cookie = cookieRe.match(QString::fromLatin1(session)).captured(1).toLatin1();
    if (cookie.isEmpty()) {
        std::printf("no session from the web page\n");
        return 1;
    }
    // The first look at the history reads and parses the whole file.
    QElapsedTimer coldTimer;
    coldTimer.start();
    http(webPort, "/api/calls?page=0&size=50", cookie);
    const double coldMs = double(coldTimer.nsecsElapsed()) / 1e6;

    std::vector<int> sockets;
    for (int i = 0; i < pages; ++i) {
        const int s = openPage(webPort, cookie);
        if (s < 0) {
            std::printf("page %d could not open the push channel\n", i + 1);
            return 1;
        }
        sockets.push_back(s);
    }

    std::printf("live event: caller-ID block at the simulator -> call at the last of %d pages\n",
                pages);
    std::printf("(medians of %d calls; a complete caller, which the daemon waits on for nothing)\n",
                calls);
    std::vector<double> endToEnd, beyondSharing;
    for (int c = 0; c < calls; ++c) {
        const QByteArray number = QByteArray::number(5550000000LL + c);
        const QByteArray block = "send \\r\\nDATE = 1215\\r\\nTIME = 1200\\r\\nNMBR = " + number +
                                 "\\r\\nNAME = BENCH CALLER\\r\\n\n";
        QElapsedTimer timer;
        timer.start();
        sim.write(block);
        sim.waitForBytesWritten(5000);
        QByteArray line;
        if (!readUntil(sharing, line, "\r\n")) {
            std::printf("the sharing client got no call\n");
            return 1;
        }
        const double sharingMs = double(timer.nsecsElapsed()) / 1e6;
        double lastMs = 0;
        for (int s : sockets) {
            QByteArray frame;
            if (!readUntil(s, frame, "\"type\":\"call\"")) {
                std::printf("a page got no call\n");
                return 1;
            }
        }
        lastMs = double(timer.nsecsElapsed()) / 1e6;
        endToEnd.push_back(lastMs);
        beyondSharing.push_back(lastMs - sharingMs);
        QThread::msleep(200);
    }
    std::sort(endToEnd.begin(), endToEnd.end());
    std::sort(beyondSharing.begin(), beyondSharing.end());
    std::printf("  end to end: median %.2f ms, worst %.2f ms (target 10 ms)\n", endToEnd[calls / 2],
                endToEnd.back());
    std::printf("  after the sharing client had its line: median %.2f ms, worst %.2f ms\n\n",
                beyondSharing[calls / 2], beyondSharing.back());

    std::printf("history page: GET /api/calls?page=0&size=50 with 10,000 calls in Calls.log\n");
    std::vector<double> times;
    QByteArray last;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        last = http(webPort, "/api/calls?page=0&size=50", cookie);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // The calls of the live-event part are in the history too.
    if (!last.startsWith("HTTP/1.1 200") ||
        !last.contains("\"total\":" + QByteArray::number(10000 + calls)))
        std::printf("  the history page did not answer with the 10,000 calls: %s\n",
                    last.left(200).constData());
    else
        std::printf("  median %.2f ms, worst %.2f ms (target 50 ms); the very first read of the "
                    "file %.2f ms\n",
                    times[times.size() / 2], times.back(), coldMs);

    std::printf("\na call while the history page reads a Calls.log of 100 MB\n");
    {
        QFile big(home + QStringLiteral("/Calls.log"));
        big.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QByteArray filler = "x" + QByteArray(10 * 1024, 'x') + "\n";
        for (int i = 0; i < 10000; ++i) {
            const QDateTime t = start.addSecs(qint64(i) * 250);
            big.write(t.toString(Qt::ISODate).toUtf8() + ",555-" +
                      QByteArray::number(100 + i % 900) + "-" + QByteArray::number(1000 + i) +
                      ",\"CALLER " + QByteArray::number(i) + "\",0\n" + filler);
        }
        std::printf("  (%.0f MB)\n", double(big.size()) / 1e6);
    }
    std::vector<double> callMs, pageMs;
    constexpr int rounds = 5;
    for (int r = 0; r < rounds; ++r) {
        // The reads that the last call started are over; a changed file makes the page read.
        QThread::msleep(3000);
        QFile touch(home + QStringLiteral("/Calls.log"));
        touch.open(QIODevice::Append);
        touch.write("\n");
        touch.close();
        QElapsedTimer timer;
        timer.start();
        const int page = sendGet(webPort, "/api/calls?page=0&size=50", cookie);
        const QByteArray number = QByteArray::number(5551000000LL + r);
        sim.write("send \\r\\nDATE = 1215\\r\\nTIME = 1200\\r\\nNMBR = " + number +
                  "\\r\\nNAME = BENCH CALLER\\r\\n\n");
        sim.waitForBytesWritten(5000);
        QByteArray line;
        readUntil(sharing, line, "\r\n");
        for (int s : sockets) {
            QByteArray frame;
            if (!readUntil(s, frame, "\"type\":\"call\"")) {
                std::printf("a page got no call\n");
                return 1;
            }
        }
        callMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        const QByteArray answer = answerOf(page);
        pageMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!answer.startsWith("HTTP/1.1 200"))
            std::printf("  the history page answered: %s\n", answer.left(200).constData());
    }
    std::sort(callMs.begin(), callMs.end());
    std::sort(pageMs.begin(), pageMs.end());
    std::printf("  call at the last page: median %.2f ms, worst %.2f ms\n", callMs[rounds / 2],
                callMs.back());
    std::printf("  the history page's answer: median %.2f ms, worst %.2f ms\n", pageMs[rounds / 2],
                pageMs.back());

    for (int s : sockets)
        ::close(s);
    ::close(sharing);
    daemon.terminate();
    daemon.waitForFinished(10000);
    sim.write("quit\n");
    sim.closeWriteChannel();
    sim.waitForFinished(10000);
    return 0;
}
