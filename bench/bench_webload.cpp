/**
 * The web page worn down on purpose, through ringtell-service on the modem simulator:
 *  - memory: the daemon's resident memory with its page up, after 2,000 live-view channels
 *    opened one after the other (upgrade, hello, close), and after a channel that sends
 *    pings and never reads what comes back, until the daemon closes it; the page must
 *    answer GET / after each (target: within 10 MB of the start);
 *  - sign-ins: the time of a call from its caller-ID block at the simulator to the
 *    call-sharing client while 1,000 wrong sign-ins from 200 addresses (127.0.0.10 on, five
 *    each, one after the other per address) go on, against 20 of the same call without
 *    them, median against median and worst against worst (target: under 50 ms more). The
 *    password digest has the default 100,000 rounds. The block is a complete caller, so
 *    the daemon waits for nothing before it hands the call on: the times are end to end.
 */
#include "SharingBench.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace bench;

namespace {

constexpr int channels = 2000;
constexpr int addresses = 200;
constexpr int signInsPerAddress = 5;
constexpr int baselineCalls = 20;

/** Two different free loopback ports: both are held while the second is picked. */
std::pair<quint16, quint16> twoFreePorts()
{
    int held[2];
    quint16 ports[2];
    for (int i = 0; i < 2; ++i) {
        held[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ::bind(held[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(held[i], reinterpret_cast<sockaddr*>(&a), &length);
        ports[i] = ntohs(a.sin_port);
    }
    ::close(held[0]);
    ::close(held[1]);
    return {ports[0], ports[1]};
}

/** A connection to the page from 127.0.0.source; -1 on failure. */
int connectFrom(quint16 port, int source)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | quint32(source));
    timeval limit{60, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in to = loopback(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

/** Reads until the buffer holds marker; false when the peer closes or is silent for 60 s. */
bool readUntil(int s, QByteArray& buffer, const QByteArray& marker)
{
    char chunk[16384];
    while (!buffer.contains(marker)) {
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
    return true;
}

/** Sends request on a new connection from 127.0.0.source; the answer's head, or empty. */
QByteArray exchange(quint16 port, const QByteArray& request, int source = 1)
{
    const int s = connectFrom(port, source);
    if (s < 0)
        return {};
    QByteArray answer;
    if (::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size() ||
        !readUntil(s, answer, "\r\n\r\n"))
        answer.clear();
    ::close(s);
    return answer;
}

QByteArray get(quint16 port, const QByteArray& path, const QByteArray& cookie = {})
{
    return exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              QByteArray::number(port) + "\r\nCookie: " + cookie + "\r\n\r\n");
}

/** A live-view channel after its upgrade and its hello; -1 on failure. */
int openChannel(quint16 port, const QByteArray& cookie, int receiveBuffer = 0)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval limit{60, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in to = loopback(port);
    const QByteArray request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nCookie: " +
        cookie + "\r\n\r\n";
    QByteArray answer;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size() ||
        !readUntil(s, answer, "\"hello\"") || !answer.startsWith("HTTP/1.1 101")) {
        ::close(s);
        return -1;
    }
    return s;
}

double mb(long kb)
{
    return double(kb) / 1024.0;
}

bool pageAnswers(quint16 port)
{
    return get(port, "/").startsWith("HTTP/1.1 200");
}

int memory()
{
    Rig rig;
    const auto [sharingPort, webPort] = twoFreePorts();
    if (!rig.start(sharingPort,
                   "WebPort=" + QByteArray::number(webPort) + "\nWebRequestLimit=1000000\n")) {
        std::printf("the daemon did not start\n");
        return 1;
    }
    // Serving once it greets a call-sharing client; the page opened before that.
    const int probe = connectClient(sharingPort);
    if (probe < 0) {
        std::printf("the daemon does not serve\n");
        return 1;
    }
    ::close(probe);
    static const QRegularExpression cookieRe(
        QStringLiteral("Set-Cookie: (ringtell_session=[^;]+)"));
    const QByteArray cookie =
        cookieRe.match(QString::fromLatin1(get(webPort, "/api/session"))).captured(1).toLatin1();
    if (cookie.isEmpty() || !pageAnswers(webPort)) {
        std::printf("no session from the web page\n");
        return 1;
    }
    const qint64 pid = rig.daemon.processId();
    const long start = rssKb(pid);
    std::printf(
        "memory: resident memory of ringtell-service (target: within 10 MB of the start)\n");
    std::printf("  with the page up:                           %7.1f MB\n", mb(start));

    int opened = 0;
    for (; opened < channels; ++opened) {
        const int s = openChannel(webPort, cookie);
        if (s < 0)
            break;
        ::close(s);
    }
    const bool afterChannels = pageAnswers(webPort);
    const long channelsKb = rssKb(pid);
    std::printf("  after %d live-view channels one by one:   %7.1f MB (%+.1f MB)%s\n", opened,
                mb(channelsKb), mb(channelsKb - start),
                opened < channels || !afterChannels ? "  THE PAGE STOPPED ANSWERING" : "");

    // Pings with the longest payload, masked as a client must; the pongs pile up unread.
    const int pinger = openChannel(webPort, cookie, 4096);
    QByteArray ping("\x89\xfd\x01\x02\x03\x04", 6);
    ping.append(QByteArray(125, 'p'));
    const QByteArray pings = ping.repeated(512);
    qint64 sent = 0;
    bool closed = false;
    while (pinger >= 0 && sent < 256LL * 1024 * 1024) {
        const ssize_t n = ::send(pinger, pings.constData(), size_t(pings.size()), MSG_NOSIGNAL);
        if (n < 0) {
            closed = errno == ECONNRESET || errno == EPIPE;
            break;
        }
        sent += n;
    }
    if (pinger >= 0)
        ::close(pinger);
    const bool afterPinger = pageAnswers(webPort);
    const long pingerKb = rssKb(pid);
    std::printf("  after a pinging channel that never reads:   %7.1f MB (%+.1f MB); closed by the "
                "daemon after %.1f MB of pings%s\n",
                mb(pingerKb), mb(pingerKb - start), double(sent) / (1024.0 * 1024.0),
                !closed || !afterPinger ? "  NOT CLOSED OR THE PAGE STOPPED ANSWERING" : "");
    return 0;
}

int signIns()
{
    // A digest of the default form and strength; no password given matches it.
    const QByteArray digest = "pbkdf2-sha256$100000$" + QByteArray(16, 's').toBase64() + '$' +
                              QByteArray(32, 'd').toBase64();
    Rig rig;
    const auto [sharingPort, webPort] = twoFreePorts();
    if (!rig.start(sharingPort, "WebPort=" + QByteArray::number(webPort) +
                                    "\nWebRequestLimit=1000000\nWebPassword=" + digest + "\n")) {
        std::printf("the daemon did not start\n");
        return 1;
    }
    const int desk = connectClient(sharingPort);
    if (desk < 0) {
        std::printf("no call-sharing client\n");
        return 1;
    }
    const std::vector<int> clients{desk};
    int serial = 0;
    // The daemon serves call sharing a moment before its line is open; the first call that
    // comes through also sets the line up, and is not counted.
    int tries = 0;
    while (oneCall(rig.sim, clients, ++serial, "CALLERID:") < 0) {
        if (++tries == 5) {
            std::printf("no call reached the call-sharing client\n");
            return 1;
        }
    }
    std::vector<double> normal;
    for (int i = 0; i < baselineCalls; ++i)
        normal.push_back(oneCall(rig.sim, clients, ++serial, "CALLERID:"));
    const double normalMs = median(normal);
    if (std::find(normal.begin(), normal.end(), -1.0) != normal.end()) {
        std::printf("a call did not reach the call-sharing client\n");
        return 1;
    }

    // One thread drives every address: each sends its five sign-ins one after the other,
    // all addresses at once, so the machine's cores go to the daemon rather than to
    // hundreds of client threads.
    std::atomic<int> wrong{0}, refused{0}, other{0};
    std::atomic<bool> finished{false};
    QElapsedTimer storm;
    storm.start();
    std::thread guessers([&] {
        struct Guesser
        {
            int fd = -1;
            int left = signInsPerAddress;
            QByteArray answer;
        };
        std::vector<Guesser> all(addresses);
        const auto request = [webPort](int a) {
            const QByteArray body = "{\"password\":\"guess " + QByteArray::number(a) + "\"}";
            return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(webPort) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        // Connected (blocking, quick on loopback) and sent at once; answers read by poll.
        const auto next = [&](int a) {
            Guesser& g = all[size_t(a)];
            g.answer.clear();
            g.fd = connectFrom(webPort, 10 + a);
            const QByteArray r = request(a);
            if (g.fd >= 0 && ::send(g.fd, r.constData(), size_t(r.size()), MSG_NOSIGNAL) < 0) {
                ::close(g.fd);
                g.fd = -1;
            }
            if (g.fd < 0) {
                ++other;
                --g.left;
            }
        };
        for (int a = 0; a < addresses; ++a)
            next(a);
        for (;;) {
            std::vector<pollfd> waiting;
            std::vector<int> owners;
            for (int a = 0; a < addresses; ++a) {
                Guesser& g = all[size_t(a)];
                while (g.fd < 0 && g.left > 0)
                    next(a);
                if (g.fd >= 0) {
                    waiting.push_back({g.fd, POLLIN, 0});
                    owners.push_back(a);
                }
            }
            if (waiting.empty())
                break;
            if (::poll(waiting.data(), nfds_t(waiting.size()), 60000) <= 0)
                break;
            for (size_t i = 0; i < waiting.size(); ++i) {
                if (!waiting[i].revents)
                    continue;
                Guesser& g = all[size_t(owners[i])];
                char chunk[4096];
                const ssize_t n = ::recv(g.fd, chunk, sizeof chunk, 0);
                if (n > 0)
                    g.answer.append(chunk, n);
                if (n > 0 && !g.answer.contains("\r\n\r\n"))
                    continue;
                if (g.answer.startsWith("HTTP/1.1 401"))
                    ++wrong;
                else if (g.answer.startsWith("HTTP/1.1 429"))
                    ++refused;
                else
                    ++other;
                ::close(g.fd);
                g.fd = -1;
                --g.left;
            }
        }
        finished = true;
    });
    // Calls a tenth of a second apart for as long as the sign-ins go on, the first at once.
    // Back to back, with no gather to space them, the calls would load the daemon as much
    // as the sign-ins and the figure would no longer tell what the sign-ins cost.
    std::vector<double> during;
    for (;;) {
        during.push_back(oneCall(rig.sim, clients, ++serial, "CALLERID:"));
        if (finished)
            break;
        QThread::msleep(100);
    }
    const double stormMs = double(storm.nsecsElapsed()) / 1e6;
    guessers.join();
    ::close(desk);

    // A call that did not come within oneCall's 20 s counts as that long.
    for (double& ms : during)
        if (ms < 0)
            ms = 20000;
    // Worst against worst as well as median against median: on a busy machine a call now
    // and then is late by itself, sign-ins or not.
    const double worst = *std::max_element(during.begin(), during.end());
    const double normalWorst = *std::max_element(normal.begin(), normal.end());
    std::printf("\nsign-ins: a call while %d wrong sign-ins from %d addresses go on "
                "(target: under 50 ms more)\n",
                addresses * signInsPerAddress, addresses);
    std::printf("  %d calls without sign-ins: median %.1f ms, worst %.1f ms (end to end: the "
                "daemon waits for nothing)\n",
                baselineCalls, normalMs, normalWorst);
    std::printf("  %zu calls during them:    median %.1f ms, worst %.1f ms, the first (as "
                "they start) %.1f ms\n",
                during.size(), median(during), worst, during.front());
    std::printf("  beyond the normal time:   median %+.1f ms, worst %+.1f ms, the first %+.1f "
                "ms\n",
                median(during) - normalMs, worst - normalWorst, during.front() - normalMs);
    std::printf("  the sign-ins took %.0f ms: %d wrong password, %d refused (429), %d other\n",
                stormMs, wrong.load(), refused.load(), other.load());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    const int failed = memory();
    return failed ? failed : signIns();
}
