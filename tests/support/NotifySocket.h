#pragma once
/**
 * The socket systemd gives a Type=notify service, for a test that starts the daemon itself:
 * its path goes into the daemon's NOTIFY_SOCKET. The daemon says READY=1 once it listens for
 * clients and its line is open, with a STATUS= that tells how ("serving port 50134, line
 * /dev/pts/4 open"); a test waits for that instead of for a port that answers, which the
 * daemon opens before its line is ready for a call.
 *
 *     NotifySocket notify;
 *     QVERIFY2(notify.open(), qPrintable(notify.error()));
 *     environment.insert("NOTIFY_SOCKET", notify.path());
 *     const int before = notify.readyCount();
 *     ... start the daemon ...
 *     QTRY_VERIFY_WITH_TIMEOUT(notify.readyCount() > before, 120000);
 *     const QString status = notify.lastReadyStatus();
 */
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifySocket
{
public:
    NotifySocket() = default;
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open()
    {
        m_path = m_dir.filePath(QStringLiteral("notify.sock"));
        const QByteArray path = m_path.toLocal8Bit();
        sockaddr_un address{};
        if (!m_dir.isValid() || size_t(path.size()) >= sizeof address.sun_path) {
            m_error = QStringLiteral("no short folder for the socket");
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    QString path() const { return m_path; }
    QString error() const { return m_error; }

    /** How many READY=1 have come so far: a daemon started again says it again. */
    int readyCount()
    {
        receive();
        return int(m_readyStatuses.size());
    }
    /** The STATUS= text that came with the last READY=1. */
    QString lastReadyStatus()
    {
        receive();
        return m_readyStatuses.value(m_readyStatuses.size() - 1);
    }

private:
    void receive()
    {
        char buffer[4096];
        ssize_t n;
        while (m_fd >= 0 && (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0) {
            const QList<QByteArray> assignments = QByteArray(buffer, int(n)).split('\n');
            if (!assignments.contains("READY=1"))
                continue;
            QString status;
            for (const QByteArray& a : assignments)
                if (a.startsWith("STATUS="))
                    status = QString::fromUtf8(a.mid(7));
            m_readyStatuses << status;
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
    int m_fd = -1;
    QStringList m_readyStatuses;
};
