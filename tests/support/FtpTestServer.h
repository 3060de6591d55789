#pragma once
/**
 * The local FTP server of the tests (tests/support/ftp_server.py on Debian's
 * python3-pyftpdlib) as a child process serving one folder; always ended when the object
 * goes.
 *
 *     FtpTestServer ftp(folder, {"demo:secret"});
 *     QVERIFY2(ftp.start(), qPrintable(ftp.error()));
 *     inet.FtpConnect("127.0.0.1", QString::number(ftp.port()), "demo", "secret");
 */
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

class FtpTestServer
{
public:
    FtpTestServer(const QString& root, const QStringList& users, bool cut = false)
    {
        QStringList arguments{QStringLiteral(RINGTELL_SOURCE_DIR "/tests/support/ftp_server.py"),
                              QStringLiteral("--root"), root};
        for (const QString& user : users)
            arguments << QStringLiteral("--user") << user;
        if (cut)
            arguments << QStringLiteral("--cut");
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(arguments);
    }
    ~FtpTestServer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool start()
    {
        m_process.start();
        const QDeadlineTimer deadline(30000);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        m_port = m_process.readLine().trimmed().toUShort();
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    QString error() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};
