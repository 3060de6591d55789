/**
 * Connection burst: a restarted ringtell-service is met by every desktop client at once.
 * N clients on loopback connect at the same moment to a freshly started daemon; measured is
 * the time from the first connect() until every client has its greeting, and the slowest
 * single client (one whose handshake the kernel dropped waits 1 s before it retries). The
 * handshakes the kernel dropped on full listen queues are read from its counters.
 *
 * Bounded: N is 1,000 or 10,000, each burst gives up after 60 s, and only 127.0.0.1 is used.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::loopback;

constexpr int runsPerSize = 3;
constexpr qint64 burstLimitMs = 60000;
const QByteArray greeting("Corvane IPC ready\r\n");

/** The kernel's count of handshakes dropped on full listen queues (this network namespace). */
long long listenDrops()
{
    QFile f(QStringLiteral("/proc/net/netstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenDrops");
        return at >= 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

struct Burst
{
    bool complete = false;
    int greeted = 0;
    double totalMs = 0;
    double slowestMs = 0;
};

/** n clients connect at once; each keeps its connection until the burst is over. */
Burst burst(quint16 port, int n)
{
    Burst result;
    const sockaddr_in a = loopback(port);
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds(size_t(n), -1);
    std::vector<qint64> startedNs(size_t(n), 0);
    std::vector<int> received(size_t(n), 0);
    QElapsedTimer clock;
    epoll_event events[512];

    const auto drain = [&](int waitMs) {
        const int count = ::epoll_wait(epollFd, events, 512, waitMs);
        for (int e = 0; e < count; ++e) {
            const int i = int(events[e].data.u32);
            char buffer[64];
            const ssize_t r = ::recv(fds[size_t(i)], buffer, sizeof buffer, 0);
            if (r <= 0 && !(r < 0 && errno == EAGAIN)) {
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fds[size_t(i)], nullptr);
                continue; // refused or reset: never greeted
            }
            if (r <= 0)
                continue;
            received[size_t(i)] += int(r);
            if (received[size_t(i)] >= greeting.size()) {
                const double ms = double(clock.nsecsElapsed() - startedNs[size_t(i)]) / 1e6;
                result.slowestMs = std::max(result.slowestMs, ms);
                ++result.greeted;
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fds[size_t(i)], nullptr);
            }
        }
    };

    clock.start();
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        fds[size_t(i)] = fd;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = uint32_t(i);
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
        startedNs[size_t(i)] = clock.nsecsElapsed();
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (i % 256 == 255)
            drain(0); // greetings that are already there are read as they come
    }
    while (result.greeted < n && clock.elapsed() < burstLimitMs)
        drain(100);
    result.totalMs = double(clock.nsecsElapsed()) / 1e6;
    result.complete = result.greeted == n;
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    ::close(epollFd);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // 10,000 client sockets in this process: the soft limit of 1,024 would stop the burst.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);

    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    std::printf("connection burst: N clients connect at once to a freshly started daemon\n"
                "(127.0.0.1; time from the first connect until every client has the greeting; "
                "%d runs each)\n\n",
                runsPerSize);
    std::printf("%8s  %10s  %10s  %14s  %9s  %10s\n", "clients", "median ms", "worst ms",
                "slowest client", "target ms", "SYN drops");

    int failures = 0; // bursts that did not complete; a missed target is only reported
    for (const auto& [n, targetMs] : {std::pair{1000, 500.0}, std::pair{10000, 5000.0}}) {
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t(n) + 64) {
            std::printf("%8d  skipped: the open-file limit is %llu\n", n,
                        static_cast<unsigned long long>(limit.rlim_cur));
            continue;
        }
        std::vector<double> totals;
        double slowest = 0;
        long long drops = 0;
        bool complete = true;
        for (int run = 0; run < runsPerSize && complete; ++run) {
            QTemporaryDir work;
            const quint16 port = bench::freePort();
            // A daemon with no line, serving port.
            bench::Daemon daemon(bin, work, "ServerPort=" + QByteArray::number(port) + "\n");
            if (!daemon.waitUntilServing(port)) {
                std::printf("%8d  the daemon did not start serving\n", n);
                return 1;
            }
            const long long dropsBefore = listenDrops();
            const Burst b = burst(port, n);
            drops += listenDrops() - dropsBefore;
            if (!b.complete) {
                std::printf("%8d  only %d clients were greeted within %lld s\n", n, b.greeted,
                            burstLimitMs / 1000);
                complete = false;
                break;
            }
            totals.push_back(b.totalMs);
            slowest = std::max(slowest, b.slowestMs);
        }
        if (!complete) {
            ++failures;
            continue;
        }
        std::sort(totals.begin(), totals.end());
        const double median = totals[totals.size() / 2];
        const bool met = totals.back() <= targetMs;
        std::printf("%8d  %10.1f  %10.1f  %11.1f ms  %9.0f  %10lld  %s\n", n, median, totals.back(),
                    slowest, targetMs, drops, met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
