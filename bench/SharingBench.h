#pragma once
/**
 * What the call-sharing benchmarks share: a daemon on the modem simulator in a private
 * folder, raw client sockets, and the timing of one call from the caller-ID block written
 * to the simulator until the last client has its line. The block brings the number and the
 * name, a complete caller, so the daemon waits for nothing before it hands the call on:
 * the figures are the true end-to-end times.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline void raiseFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

/** Throws away what a client has received so far. */
inline void drain(int fd)
{
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

/** Waits up to ms for a whole line that starts with prefix on fd. */
inline bool lineArrives(int fd, const QByteArray& prefix, int ms, QByteArray& held)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (timer.elapsed() < ms) {
        qsizetype start = 0;
        for (qsizetype lf; (lf = held.indexOf('\n', start)) >= 0; start = lf + 1) {
            if (held.mid(start, prefix.size()) == prefix)
                return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r <= 0)
            return false;
        held.append(buffer, r);
    }
    return false;
}

/** Writes a caller-ID block for a new number to the simulated line. */
inline void sendCall(QProcess& sim, int serial)
{
    const QByteArray number = QByteArray::number(5550000000LL + serial);
    sim.write("send \\r\\nDATE = 1215\\r\\nTIME = 1200\\r\\nNMBR = " + number +
              "\\r\\nNAME = BENCH CALLER\\r\\n\n");
    sim.waitForBytesWritten(5000);
}

/**
 * Sends one call through the simulator and times the arrival of its line (the one that
 * starts with prefix) at the client that connected first: the daemon serves the last
 * connection first, so that one is last. Reading only that socket while the call goes out
 * keeps the clients' own cost out of the figure; the others are checked afterwards.
 * Milliseconds, or -1 when a client did not get its line.
 */
inline double oneCall(QProcess& sim, const std::vector<int>& clients, int serial,
                      const QByteArray& prefix)
{
    for (const int fd : clients)
        drain(fd);
    QElapsedTimer timer;
    timer.start();
    sendCall(sim, serial);
    QByteArray held;
    if (!lineArrives(clients.front(), prefix, 20000, held))
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    for (size_t i = 1; i < clients.size(); ++i) {
        QByteArray other;
        if (!lineArrives(clients[i], prefix, 5000, other))
            return -1;
    }
    return ms;
}

/** The median of the figures, or -1 when there are none. */
inline double median(std::vector<double> figures)
{
    if (figures.empty())
        return -1;
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

/** The modem simulator and ringtell-service in a folder of their own. */
class Rig
{
public:
    QTemporaryDir work;
    QString bin = qEnvironmentVariable("RINGTELL_BIN_DIR");
    QProcess sim;
    QProcess daemon;

    /** Starts both; settings holds further lines of the [Settings] section. */
    bool start(quint16 serverPort, const QByteArray& settings = QByteArray())
    {
        const QString home = work.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        QFile::copy(bin + QStringLiteral("/language.csv"), home + QStringLiteral("/language.csv"));

        sim.setProgram(bin + QStringLiteral("/ringtell-modem-sim"));
        sim.setArguments({QStringLiteral("--link"), work.filePath(QStringLiteral("modem"))});
        sim.start();
        if (!sim.waitForReadyRead(10000))
            return false;
        sim.readLine();

        QFile file(work.filePath(QStringLiteral("Ringtell.conf")));
        file.open(QIODevice::WriteOnly);
        file.write("[Settings]\nModem=" + work.filePath(QStringLiteral("modem")).toUtf8() +
                   "\nServerPort=" + QByteArray::number(serverPort) + "\n" + settings);
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RINGTELL_HOME"), home);
        env.insert(QStringLiteral("RINGTELL_SETTINGS"), file.fileName());
        env.insert(QStringLiteral("RINGTELL_LINES"), QString());
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        daemon.setProcessEnvironment(env);
        daemon.setProgram(bin + QStringLiteral("/ringtell-service"));
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setStandardErrorFile(QProcess::nullDevice());
        daemon.start();
        return daemon.waitForStarted(10000);
    }

    ~Rig()
    {
        daemon.terminate();
        daemon.waitForFinished(10000);
        sim.write("quit\n");
        sim.closeWriteChannel();
        sim.waitForFinished(10000);
    }
};

} // namespace bench
