#pragma once
/**
 * One serial modem: opens the device, runs the AT dialogue that prepares it without
 * ever blocking (each command is answered through readyRead or ends on a timer), and
 * then passes on what the modem reports. A ModemLine uses one for its line and a
 * short-lived one to probe a line's capability.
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

Q_SIGNALS:
    /** The script finished; candidate is the index of the command the modem accepted. */
    void ready(int candidate);
    void failed(const QString& message);
    /** A report from the prepared modem. */
    void report(const CallerIdParser::Report& report);
    /** The prepared device failed or went away; it is closed already. */
    void fault(const QString& message);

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
    void dropPort();

    QPointer<QSerialPort> m_port;
    CallerIdParser m_parser;
    Script m_script;
    State m_state = State::Closed;
    OpenError m_openError = OpenError::None;
    int m_step = 0;
    bool m_anyCandidateAnswered = false;
    QTimer m_commandTimer;
};
