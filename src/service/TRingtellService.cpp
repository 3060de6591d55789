/*
 * Keeps the status text systemd shows for the daemon and sends it. It goes out at once from
 * ReportRunning and setStatusText, and again with every timer ping until ReportStopping stops the
 * timer.
 */
#include "service/TRingtellService.h"

#include "service/SdNotify.h"

#include <QTimer>

TRingtellService::TRingtellService(QObject* parent)
    : QObject(parent), StatusTimer(new QTimer(this)), m_status(QStringLiteral("Starting"))
{
    StatusTimer->setInterval(StatusInterval);
    connect(StatusTimer, &QTimer::timeout, this, &TRingtellService::StatusTimerTimer);
    StatusTimer->start();
}

void TRingtellService::ReportRunning(const QString& status)
{
    m_status = status;
    NotifyReady(m_status);
}

void TRingtellService::setStatusText(const QString& status)
{
    m_status = status;
    NotifyStatus(m_status);
}

void TRingtellService::ReportStopping()
{
    StatusTimer->stop();
    NotifyStopping();
}

void TRingtellService::StatusTimerTimer()
{
    // Watchdog and status travel in one datagram, so each ping also repeats the latest text.
    SdNotify("WATCHDOG=1\n" + StatusAssignment(m_status));
}
