#pragma once
/**
 * A private session bus for a test: a dbus-daemon of its own, with its own configuration
 * and service folder, whose address becomes DBUS_SESSION_BUS_ADDRESS of the test process
 * (before anything in it has used the session bus). TestPeer runs the recording peer
 * application (tests/links/peer) on it. Both processes end when their objects go.
 *
 *     PrivateBus bus;
 *     bus.addActivatable("org.ringtell.Activated", peerLog);  // optional, before start()
 *     QVERIFY2(bus.start(), qPrintable(bus.error()));
 *     TestPeer peer;
 *     QVERIFY2(peer.start({"org.ringtell.TestPeer"}, peerLog), qPrintable(peer.error()));
 *     ... QTRY_COMPARE(TestPeer::records(peerLog).size(), 2) ...
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

inline QString peerScript()
{
    return QStringLiteral(RINGTELL_SOURCE_DIR "/tests/links/peer/ringtell-test-peer.py");
}

inline QString debianPython()
{
    return QStringLiteral("/usr/bin/python3");
}

/** Waits, with a deadline, for the first line a process writes to standard output. */
inline QString firstLine(QProcess& process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning)
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return QString::fromUtf8(process.readLine()).trimmed();
}

class PrivateBus
{
public:
    PrivateBus() { m_dir.setAutoRemove(true); }
    ~PrivateBus() { stop(); }

    /** A service file that starts the peer as name when something asks for it. */
    void addActivatable(const QString& name, const QString& peerLog)
    {
        QDir().mkpath(serviceDir());
        QFile file(serviceDir() + QLatin1Char('/') + name + QStringLiteral(".service"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=\"" +
                   debianPython().toUtf8() + "\" \"" + peerScript().toUtf8() + "\" --name " +
                   name.toUtf8() + " --log \"" + peerLog.toUtf8() + "\"\n");
    }

    bool start()
    {
        QDir().mkpath(serviceDir());
        const QString config = m_dir.path() + QStringLiteral("/session.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = file.errorString();
            return false;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                   m_dir.path().toUtf8() + "/bus</listen>\n  <servicedir>" + serviceDir().toUtf8() +
                   "</servicedir>\n  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                   "  </policy>\n</busconfig>\n");
        file.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=") + config,
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start();
        if (!m_daemon.waitForStarted(30000)) {
            m_error = QStringLiteral("dbus-daemon: ") + m_daemon.errorString();
            return false;
        }
        m_address = firstLine(m_daemon, 30000);
        if (m_address.isEmpty()) {
            m_error = QStringLiteral("dbus-daemon gave no address");
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        return true;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
    }

    QString address() const { return m_address; }
    QString error() const { return m_error; }
    QString folder() const { return m_dir.path(); }

private:
    QString serviceDir() const { return m_dir.path() + QStringLiteral("/services"); }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

class TestPeer
{
public:
    ~TestPeer() { stop(); }

    /**
     * Starts the peer with the bus names and waits until it owns them all; options go to
     * the peer as they are (--invoke-default: its notification server clicks each
     * notification that has a default action).
     */
    bool start(const QStringList& names, const QString& log, const QStringList& options = {})
    {
        QStringList arguments{peerScript(), QStringLiteral("--log"), log};
        arguments << options;
        for (const QString& name : names)
            arguments << QStringLiteral("--name") << name;
        m_process.setProgram(debianPython());
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30000)) {
            m_error = m_process.errorString();
            return false;
        }
        if (firstLine(m_process, 60000) != QLatin1String("ready")) {
            m_error = QStringLiteral("the peer did not come up");
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString error() const { return m_error; }

    /** What the peer has recorded so far, one object per call or property set. */
    static QList<QJsonObject> records(const QString& log)
    {
        QList<QJsonObject> list;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return list;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.trimmed().isEmpty())
                list << QJsonDocument::fromJson(line).object();
        }
        return list;
    }

private:
    QProcess m_process;
    QString m_error;
};
