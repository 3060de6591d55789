#pragma once
/**
 * The daemon's link to systemd while it runs: READY when the start-up is done, and every
 * 5 seconds from StatusTimer a watchdog ping with the current status text. A main loop
 * that hangs stops the pings, and systemd (WatchdogSec) restarts the service.
 */
#include <QObject>
#include <QString>

class QTimer;

class TRingtellService : public QObject
{
    Q_OBJECT
public:
    static constexpr int StatusInterval = 5000;

    /** Starts StatusTimer at once, so a long start-up is covered by the watchdog too. */
    explicit TRingtellService(QObject* parent = nullptr);

    /** Sends READY=1 with the status text; call it when StartApplication has returned. */
    void ReportRunning(const QString& status);
    /** Changes the status text and sends it now. */
    void setStatusText(const QString& status);
    QString statusText() const { return m_status; }
    /** Sends STOPPING=1 and stops the pings. */
    void ReportStopping();

    QTimer* StatusTimer = nullptr;

public Q_SLOTS:
    /** WATCHDOG=1 and the status text again. */
    void StatusTimerTimer();

private:
    QString m_status;
};
