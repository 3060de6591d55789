#pragma once
/**
 * What the benchmarks share: free loopback ports, a client of the call sharing, the
 * daemon's resident memory, the wait for a client's line, a Fritz!Box or NCID source played over
 * TCP, and a ringtell-service started on settings of the benchmark's choosing in a folder of its
 * own.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline quint16 freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

/**
 * Connects one client and reads its greeting up to the end greetingEnd; -1 on failure.
 * The call server greets with one line, the NCID server with three.
 */
inline int connectClient(quint16 port, const QByteArray& greetingEnd = "\n")
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // A server that takes the connection but never greets must not hold the caller up.
        timeval limit{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in a = loopback(port);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            QByteArray greeting;
            char buffer[256];
            ssize_t n = 0;
            while (!greeting.endsWith(greetingEnd) && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0)
                greeting.append(buffer, n);
            if (greeting.endsWith(greetingEnd))
                return s;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                ::close(s);
                return -1;
            }
        }
        ::close(s);
        QThread::msleep(50);
    }
    return -1;
}

/**
 * Milliseconds on since until client has a whole line (read and thrown away); -1 when none
 * came within ms, or the connection closed.
 */
inline double clientLine(int client, const QElapsedTimer& since, int ms)
{
    char buffer[512];
    while (since.elapsed() < ms) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r > 0 && std::find(buffer, buffer + r, '\n') != buffer + r)
            return double(since.nsecsElapsed()) / 1e6;
        if (r == 0)
            return -1;
    }
    return -1;
}

/** The resident memory of process pid in KB; -1 when it cannot be read. */
inline long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

/**
 * A network caller-ID source that ringtell-service connects to: a Fritz!Box call monitor,
 * or an NCID server when ncid is set. Every connection is taken at once (an NCID server
 * greets it): the daemon probes the source before it opens it, so the connection it keeps
 * is the last one made.
 */
class NetworkSource
{
public:
    explicit NetworkSource(bool ncid) : m_ncid(ncid)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { accept(); });
    }
    ~NetworkSource()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (const int fd : m_accepted)
            ::close(fd);
    }
    NetworkSource(const NetworkSource&) = delete;
    NetworkSource& operator=(const NetworkSource&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_count; }
    /** The connection made last: the one the daemon reads; -1 before any. */
    int line()
    {
        const std::lock_guard lock(m_mutex);
        return m_accepted.empty() ? -1 : m_accepted.back();
    }

private:
    void accept()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            if (m_ncid) {
                const char greeting[] = "200 Server: bench\r\n300 End of connection startup\r\n";
                ::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
            }
            const std::lock_guard lock(m_mutex);
            m_accepted.push_back(fd);
            ++m_count;
        }
    }

    bool m_ncid;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::mutex m_mutex;
    std::vector<int> m_accepted;
};

/**
 * ringtell-service with its own data folder and the [Settings] lines given; no serial
 * ports are looked at. It runs on the processors cpus when given. Ended (and reaped) with
 * the object.
 */
class Daemon
{
public:
    Daemon(const QString& bin, const QTemporaryDir& work, const QByteArray& settingsLines,
           const cpu_set_t* cpus = nullptr)
    {
        const QString home = work.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        QFile::copy(bin + QStringLiteral("/language.csv"), home + QStringLiteral("/language.csv"));
        QFile settings(work.filePath(QStringLiteral("Ringtell.conf")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[Settings]\n" + settingsLines);
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RINGTELL_HOME"), home);
        env.insert(QStringLiteral("RINGTELL_SETTINGS"), settings.fileName());
        env.insert(QStringLiteral("RINGTELL_LINES"), QString());
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        m_process.setProcessEnvironment(env);
        // A benchmark that dies leaves no daemon behind.
        m_process.setChildProcessModifier(
            [cpus = cpus ? std::optional<cpu_set_t>(*cpus) : std::nullopt] {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (cpus)
                    ::sched_setaffinity(0, sizeof *cpus, &*cpus);
            });
        m_process.setProgram(bin + QStringLiteral("/ringtell-service"));
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~Daemon()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    qint64 processId() const { return m_process.processId(); }

    /** Waits until the daemon greets a client, so that what follows meets a serving daemon. */
    bool waitUntilServing(quint16 port)
    {
        const sockaddr_in a = loopback(port);
        for (int attempt = 0; attempt < 300; ++attempt) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            timeval limit{5, 0};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[64];
            const bool greeted =
                ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                ::recv(s, buffer, sizeof buffer, MSG_WAITALL) > 0;
            ::close(s);
            if (greeted)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    QProcess m_process;
};

} // namespace bench
