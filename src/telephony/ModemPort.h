#pragma once
/**
 * One serial modem: opens the device, runs the AT dialogue that prepares it without
 * ever blocking (each command is answered through readyRead or ends on a timer), and
 * then passes on what the modem reports. A ModemLine uses one for its line and a
 * short-lived one to probe a line's capability.
 *
 * The prepared modem takes one command at a time (command()), answered by
 * commandDone(). A modem taken off hook by a command (ATA, ATD) is sent ATH before the
 * device is closed, on close() and on a fault while it can still be written to.
 */
#include "telephony/CallerIdParser.h"

#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSerialPort;

class ModemPort : public QObject
{
    Q_OBJECT

public:
    /** What to send: every setup command must be answered; the first candidate answered OK wins. */
    struct Script
    {
        QByteArrayList setup;
        QByteArrayList candidates;
        int commandTimeoutMs = 2000;
    };

    /** How a command() ended. */
    enum class Result
    {
        Ok,
        Error,
        NoCarrier,
        /** Online after an answer or a dial: "CONNECT ..." (a voice modem's VCON is Ok). */
        Connect,
        /** No result code came within the command's time. */
        Timeout,
        /** The device was closed or failed first. */
        Closed
    };

    /** Why the last start() could not open the device. */
    enum class OpenError
    {
        None,
        NotFound,
        /** Another program has the device open (its lock file or exclusive mode). */
        Busy,
        PermissionDenied,
        Other
    };

    explicit ModemPort(QObject* parent = nullptr);
    ~ModemPort() override;

    /**
     * Opens path at baud and starts the script. Returns an error text when the device
     * cannot be opened at all; otherwise ready() or failed() follows.
     */
    QString start(const QString& path, int baud, const Script& script);
    OpenError openError() const { return m_openError; }
    /** Closes the device; an unfinished script ends with failed(). */
    void close();

    bool isOpen() const;
    bool isReady() const { return m_state == State::Ready; }
    bool isRunning() const { return m_state == State::Setup || m_state == State::Candidates; }

    /**
     * Sends command (without its CR) to the prepared modem; commandDone() follows once,
     * with its result code or Timeout after timeoutMs. While it waits, OK (or VCON),
     * ERROR, NO CARRIER and CONNECT are its answer; rings and callers are still reported. With cr
     * false the bytes go as they are (the escape "+++"). False when the modem is not
     * prepared or another command waits.
     */
    bool command(const QByteArray& command, int timeoutMs, bool cr = true);
    /**
     * Breaks off the command that waits, as a modem allows for an answer or a dial in
     * progress: any character ends it (with NO CARRIER). Its commandDone() still follows,
     * within timeoutMs.
     */
    void abortCommand(int timeoutMs);
    bool isCommandPending() const { return m_commandPending; }
    /** A command took the modem off hook and no ATH has put it back yet. */
    bool isOffHook() const { return m_offHook; }

Q_SIGNALS:
    /** The script finished; candidate is the index of the command the modem accepted. */
    void ready(int candidate);
    void failed(const QString& message);
    /** A report from the prepared modem. */
    void report(const CallerIdParser::Report& report);
    /** The prepared device failed or went away; it is closed already. */
    void fault(const QString& message);
    /** The command sent by command() is done. */
    void commandDone(ModemPort::Result result);

private:
    enum class State
    {
        Closed,
        Setup,
        Candidates,
        Ready
    };

    void sendCurrent();
    void onReadyRead();
    void onAnswer(bool ok);
    void onTimeout();
    void onPortError();
    void finishFailed(const QString& message);
    void finishCommand(Result result);
    void dropPort();

    QPointer<QSerialPort> m_port;
    CallerIdParser m_parser;
    Script m_script;
    State m_state = State::Closed;
    OpenError m_openError = OpenError::None;
    int m_step = 0;
    bool m_anyCandidateAnswered = false;
    QTimer m_commandTimer;
    bool m_commandPending = false;
    QByteArray m_command;
    bool m_offHook = false;
};
