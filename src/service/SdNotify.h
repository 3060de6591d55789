#pragma once
/**
 * Status messages to systemd for a Type=notify service, sent to $NOTIFY_SOCKET. Without
 * that variable (run from a shell) every call does nothing and returns false.
 */
#include <QByteArray>
#include <QString>

/** Sends newline-separated assignments as one datagram. */
bool SdNotify(const QByteArray& assignments);
/**
 * The datagram protocol itself, which systemd keeps stable. It is spoken here rather than
 * through libsystemd's sd_notify(): that library brings libgcrypt, liblzma and liblz4 into
 * the daemon for one sendto().
 */
bool SendNotifyDatagram(const QByteArray& assignments);
/** READY=1 with the status text. */
bool NotifyReady(const QString& status);
bool NotifyStatus(const QString& status);
bool NotifyWatchdog();
bool NotifyStopping();
/** "STATUS=" + text with line breaks turned to spaces, so the text cannot add assignments. */
QByteArray StatusAssignment(const QString& status);
