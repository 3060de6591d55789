/**
 * Call sharing end to end: the modem simulator reports a call, ringtell-service handles
 * it and sends the call line to N connected clients. Measured: the time from the caller-ID
 * block written to the line until the last client has the whole line, less the fixed
 * 500 ms gather wait of the call handler (reported apart); and the daemon's resident
 * memory per connected client.
 */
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

long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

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

/** Connects one client and reads its greeting; -1 on failure. */
int connectClient(quint16 port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char greeting[64];
            const ssize_t n = ::recv(s, greeting, sizeof greeting, 0);
            if (n > 0)
                return s;
        }
        ::close(s);
        QThread::msleep(50);
    }
    return -1;
}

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
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QFile::copy(bin + QStringLiteral("/language.csv"), home + QStringLiteral("/language.csv"));

    QProcess sim;
    sim.setProgram(bin + QStringLiteral("/ringtell-modem-sim"));
    sim.setArguments({QStringLiteral("--link"), work.filePath(QStringLiteral("modem"))});
    sim.start();
    sim.waitForReadyRead(10000);
    sim.readLine();

    const quint16 port = freePort();
    QFile settings(work.filePath(QStringLiteral("Ringtell.conf")));
    settings.open(QIODevice::WriteOnly);
    settings.write("[Settings]\nModem=" + work.filePath(QStringLiteral("modem")).toUtf8() +
                   "\nServerPort=" + QByteArray::number(port) + "\n");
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

    std::printf("call sharing: caller-ID block at the simulator -> call line at the last client\n");
    std::printf("(the handler's fixed gather wait of %.0f ms is taken out; medians of 5 calls)\n\n",
                gatherMs);
    std::printf("%8s  %14s  %16s  %18s\n", "clients", "beyond wait ms", "with wait ms",
                "daemon bytes/client");

    std::vector<int> clients;
    int serial = 0;
    const int probe = connectClient(port); // the daemon is up when it greets
    if (probe < 0) {
        std::printf("the daemon did not accept a connection\n");
        return 1;
    }
    ::close(probe);
    QThread::msleep(300);
    const long baseKb = rssKb(daemon.processId());

    for (const int n : {1, 100, 1000, 10000}) {
        while (int(clients.size()) < n) {
            const int s = connectClient(port);
            if (s < 0) {
                std::printf("could not connect client %zu\n", clients.size() + 1);
                return 1;
            }
            clients.push_back(s);
        }
        QThread::msleep(200);
        const long kb = rssKb(daemon.processId());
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
    daemon.terminate();
    daemon.waitForFinished(10000);
    sim.write("quit\n");
    sim.closeWriteChannel();
    sim.waitForFinished(10000);
    return 0;
}
