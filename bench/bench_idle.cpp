/**
 * The idle daemon's resident memory: ringtell-service on the modem simulator, serving call
 * sharing with no client, once with every optional output off (no MQTTHost, WebPort 0,
 * NCIDPort 0) and once with each of them on alone: NCID listening, MQTT connected to a
 * mosquitto on loopback, the web page listening (plain HTTP), call actions set (an HTTPS
 * request and a program, which load nothing before a call comes). Each figure is the median of
 * three daemons, read once the output is up and a status period (5 s) has passed, and is
 * printed against the target for the daemon with every output off (14 MB), with its
 * anonymous part (the rest are the pages of the programs and libraries it has touched).
 * The machine's load is printed before and after, since a busy page cache can change what
 * the kernel maps around each page the daemon touches.
 */
#include "SharingBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <thread>

using namespace bench;

namespace {

constexpr double targetMb = 14.0;
constexpr int runs = 3;
/** The daemon's status timer, whose first tick is waited for. */
constexpr int statusPeriodMs = 5000;

double mb(long kb)
{
    return double(kb) / 1024.0;
}

QString loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QList<QByteArray> parts = text.split(' ');
    return parts.size() >= 3
               ? QStringLiteral("%1 %2 %3 (1, 5, 15 min), %4 CPUs")
                     .arg(QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1]),
                          QString::fromLatin1(parts[2]))
                     .arg(std::thread::hardware_concurrency())
               : QStringLiteral("unknown");
}

/** A value of /proc/PID/smaps_rollup in KB; -1 when it cannot be read. */
long rollupKb(qint64 pid, const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    return -1;
}

/** Waits up to ms for the log in home to hold text. */
bool logHolds(const QString& home, const QByteArray& text, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QFile log(home + QStringLiteral("/ringtell.log"));
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(text))
            return true;
        QThread::msleep(50);
    }
    return false;
}

/** A mosquitto on a loopback port of its own, ended with the object. */
class Broker
{
public:
    explicit Broker(const QTemporaryDir& work) : m_port(freePort())
    {
        QFile config(work.filePath(QStringLiteral("broker.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("listener " + QByteArray::number(m_port) +
                     " 127.0.0.1\npersistence false\nallow_anonymous true\n");
        config.close();
        m_process.setProgram(QStringLiteral("mosquitto"));
        m_process.setArguments({QStringLiteral("-c"), config.fileName()});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~Broker()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    quint16 port() const { return m_port; }
    /** Until the broker takes connections. */
    bool waitUntilListening()
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(m_port);
            const bool up = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (up)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    quint16 m_port;
    QProcess m_process;
};

struct Output
{
    const char* name;
    /** The [Settings] lines that turn it on, for its port. */
    QByteArray (*settings)(quint16 port);
    /** What the log says once it is up, for its port; empty: nothing to wait for. */
    QByteArray (*ready)(quint16 port);
    /** It is up once its port greets a client (who leaves at once). */
    bool greets;
    bool needsBroker;
};

QByteArray nothing(quint16)
{
    return {};
}

const Output outputs[] = {
    {"every optional output off", nothing, nothing, false, false},
    {"NCID on (NCIDPort)",
     [](quint16 port) { return "NCIDPort=" + QByteArray::number(port) + "\n"; }, nothing, true,
     false},
    {"MQTT on (connected to mosquitto)",
     [](quint16 port) { return "MQTTHost=127.0.0.1\nMQTTPort=" + QByteArray::number(port) + "\n"; },
     [](quint16 port) { return "MQTT: connected to 127.0.0.1:" + QByteArray::number(port); }, false,
     true},
    {"web page on (WebPort, HTTP)",
     [](quint16 port) { return "WebPort=" + QByteArray::number(port) + "\n"; },
     [](quint16 port) { return "Web page at http://127.0.0.1:" + QByteArray::number(port); }, false,
     false},
    {"call actions set (no call yet)",
     [](quint16 port) {
         return "[Action push]\nKind=http\nURL=https://127.0.0.1:" + QByteArray::number(port) +
                "/\n[Action run]\nKind=program\nProgram=/bin/true\n";
     },
     [](quint16) { return QByteArray("Call actions: push (http"); }, false, false},
};

struct Figure
{
    long rssKb = -1;
    long anonymousKb = -1;
};

/** One daemon with output on: its memory once up and idle, or -1 when it did not come up. */
Figure idleDaemon(const Output& output)
{
    Rig rig;
    std::unique_ptr<Broker> broker;
    quint16 port = freePort();
    if (output.needsBroker) {
        broker = std::make_unique<Broker>(rig.work);
        if (!broker->waitUntilListening())
            return {};
        port = broker->port();
    }
    const quint16 serverPort = freePort();
    if (!rig.start(serverPort, output.settings(port)))
        return {};
    // A client greeted is a daemon that has started; it leaves at once.
    const int client = connectClient(serverPort);
    if (client < 0)
        return {};
    ::close(client);
    if (output.greets) {
        const int peer = connectClient(port);
        if (peer < 0)
            return {};
        ::close(peer);
    }
    const QByteArray ready = output.ready(port);
    if (!ready.isEmpty() && !logHolds(rig.work.filePath(QStringLiteral("home")), ready, 30000))
        return {};
    QThread::msleep(statusPeriodMs + 500);
    return {rssKb(rig.daemon.processId()), rollupKb(rig.daemon.processId(), "Anonymous")};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("Idle ringtell-service on the modem simulator, median of %d daemons each\n", runs);
    std::printf("  machine load before: %s\n", qPrintable(loadText()));
    long offKb = -1;
    for (const Output& output : outputs) {
        std::vector<double> rss, anonymous;
        for (int run = 0; run < runs; ++run) {
            const Figure figure = idleDaemon(output);
            if (figure.rssKb < 0)
                break;
            rss.push_back(double(figure.rssKb));
            anonymous.push_back(double(figure.anonymousKb));
        }
        if (int(rss.size()) < runs) {
            std::printf("  %-36s did not come up\n", output.name);
            continue;
        }
        const long kb = long(median(rss));
        const long anonymousKb = long(median(anonymous));
        if (offKb < 0) {
            offKb = kb;
            std::printf("  %-36s %6.1f MB, anonymous %4.1f MB   (target %.1f MB: %s)\n",
                        output.name, mb(kb), mb(anonymousKb), targetMb,
                        mb(kb) <= targetMb ? "met" : "MISSED");
        } else {
            std::printf("  %-36s %6.1f MB, anonymous %4.1f MB   (%+.1f MB over all off)\n",
                        output.name, mb(kb), mb(anonymousKb), mb(kb - offKb));
        }
    }
    std::printf("  machine load after:  %s\n", qPrintable(loadText()));
    return 0;
}
