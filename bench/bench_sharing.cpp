/**
 * Call sharing end to end: the modem simulator reports a call, ringtell-service handles
 * it and sends the call line to N connected clients. Measured: the time from the caller-ID
 * block written to the line until the last client has the whole line, less the fixed
 * 500 ms gather wait of the call handler (reported apart); and the daemon's resident
 * memory per connected client.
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
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double gatherMs = 500.0;

struct Run
{
    double lastMs = -1;
};

/**
 * Sends one call through the simulator and times the line's arrival at the client that
 * connected first: the daemon serves the last connection first, so that one is last.
 * Reading only that socket while the call goes out keeps the clients' own cost out of
 * the figure; the others are drained and checked afterwards.
 */
Run oneCall(QProcess& sim, const std::vector<int>& clients, int serial)
{
    const QByteArray number = QByteArray::number(5550000000LL + serial);
    const QByteArray block = "send \\r\\nDATE = 1215\\r\\nTIME = 1200\\r\\nNMBR = " + number +
                             "\\r\\nNAME = BENCH CALLER\\r\\n\n";
    QElapsedTimer timer;
    timer.start();
    sim.write(block);
    sim.waitForBytesWritten(5000);
    Run run;
    char buffer[256];
    bool complete = false;
    while (!complete && timer.elapsed() < 20000) {
        pollfd p{clients.front(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t r = ::recv(clients.front(), buffer, sizeof buffer, MSG_DONTWAIT);
        complete = r > 0 && std::find(buffer, buffer + r, '\n') != buffer + r;
    }
    if (!complete)
        return run;
    run.lastMs = double(timer.nsecsElapsed()) / 1e6;
    for (size_t i = 1; i < clients.size(); ++i) {
        pollfd p{clients[i], POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 ||
            ::recv(clients[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
            run.lastMs = -1; // a client without its line
            return run;
        }
    }
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    QTemporaryDir work;
    QProcess sim;
    sim.setProgram(bin + QStringLiteral("/ringtell-modem-sim"));
    sim.setArguments({QStringLiteral("--link"), work.filePath(QStringLiteral("modem"))});
    sim.start();
    sim.waitForReadyRead(10000);
    sim.readLine();

    const quint16 port = bench::freePort();
    bench::Daemon daemon(bin, work,
                         "Modem=" + work.filePath(QStringLiteral("modem")).toUtf8() +
                             "\nServerPort=" + QByteArray::number(port) + "\n");

    std::printf("call sharing: caller-ID block at the simulator -> call line at the last client\n");
    std::printf("(the handler's fixed gather wait of %.0f ms is taken out; medians of 5 calls)\n\n",
                gatherMs);
    std::printf("%8s  %14s  %16s  %18s\n", "clients", "beyond wait ms", "with wait ms",
                "daemon bytes/client");

    std::vector<int> clients;
    int serial = 0;
    const int probe = bench::connectClient(port); // the daemon is up when it greets
    if (probe < 0) {
        std::printf("the daemon did not accept a connection\n");
        return 1;
    }
    ::close(probe);
    QThread::msleep(300);
    const long baseKb = bench::rssKb(daemon.processId());

    for (const int n : {1, 100, 1000, 10000}) {
        while (int(clients.size()) < n) {
            const int s = bench::connectClient(port);
            if (s < 0) {
                std::printf("could not connect client %zu\n", clients.size() + 1);
                return 1;
            }
            clients.push_back(s);
        }
        QThread::msleep(200);
        const long kb = bench::rssKb(daemon.processId());
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const Run run = oneCall(sim, clients, ++serial);
            if (run.lastMs < 0) {
                std::printf("%8d  not every client got the call\n", n);
                break;
            }
            times.push_back(run.lastMs);
            QThread::msleep(100);
        }
        if (times.empty())
            continue;
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("%8d  %14.2f  %16.2f  %18.0f\n", n, median - gatherMs, median,
                    double(kb - baseKb) * 1024.0 / n);
        std::fflush(stdout);
    }

    for (int s : clients)
        ::close(s);
    sim.write("quit\n");
    sim.closeWriteChannel();
    sim.waitForFinished(10000);
    return 0;
}
