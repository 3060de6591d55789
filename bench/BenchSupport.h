#pragma once
/**
 * What the benchmarks share: free loopback ports, a client of the call sharing, the
 * daemon's resident memory, and a ringtell-service started on settings of the
 * benchmark's choosing in a folder of its own.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        const sockaddr_in a = loopback(port);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            QByteArray greeting;
            char buffer[256];
            ssize_t n = 0;
            while (!greeting.endsWith(greetingEnd) && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0)
                greeting.append(buffer, n);
            if (greeting.endsWith(greetingEnd))
                return s;
        }
        ::close(s);
        QThread::msleep(50);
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
 * ringtell-service with its own data folder and the [Settings] lines given; no serial
 * ports are looked at. Ended (and reaped) with the object.
 */
class Daemon
{
public:
    Daemon(const QString& bin, const QTemporaryDir& work, const QByteArray& settingsLines)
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
