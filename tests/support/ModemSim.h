/*
 * Starts ringtell-modem-sim with the given arguments and takes the pty path from the first line it
 * prints; command() then writes lines to its standard input. stop() sends quit and closes input,
 * killing the process if it has not ended within ten seconds.
 */
#pragma once
/**
 * The modem simulator as a child process: its pty is the telephone line of a test.
 * The process is always ended and reaped when the object goes.
 */
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

class ModemSim
{
public:
    explicit ModemSim(QStringList arguments = {}) : m_arguments(std::move(arguments)) {}
    ~ModemSim() { stop(); }

    bool start()
    {
        m_process.setProgram(QStringLiteral(RINGTELL_BIN_DIR "/ringtell-modem-sim"));
        m_process.setArguments(m_arguments);
        // Standard error stays apart, so the first line on stdout is only the pty path and
        // standard error can be quoted in m_error.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(30000)) {
            m_error = m_process.errorString();
            return false;
        }
        // The first line on stdout names the pty.
        const QDeadlineTimer deadline(30000);
        // Waits, each time for the remaining time, until a whole line has arrived or the 30
        // seconds are gone.
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_path = QString::fromUtf8(m_process.readLine()).trimmed();
        if (m_path.isEmpty())
            m_error = QStringLiteral("the simulator named no pty: ") +
                      QString::fromUtf8(m_process.readAllStandardError());
        return !m_path.isEmpty();
    }

    void command(const char* line)
    {
        m_process.write(QByteArray(line) + '\n');
        m_process.waitForBytesWritten(30000);
    }

    void stop()
    {
        // Nothing to do for a process never started or already ended, so the destructor after
        // kill() does nothing.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    QString path() const { return m_path; }
    QString error() const { return m_error; }
    QProcess& process() { return m_process; }

private:
    QStringList m_arguments;
    QProcess m_process;
    QString m_path;
    QString m_error;
};
