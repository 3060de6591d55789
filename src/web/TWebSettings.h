#pragma once
/**
 * The settings of the daemon's web page, read from the [Settings] section at start:
 *   WebPort          TCP port of the page; 0 (the default) keeps it off
 *   WebAddress       address to listen on, default 127.0.0.1 (this machine only)
 *   WebPassword      salted digest of the password (ringtell-service --set-web-password)
 *   WebCertificate   PEM certificate file: with WebKey, the page is served over HTTPS
 *   WebKey           PEM private key file of that certificate
 *   WebRequestLimit  requests per minute and client address, default 600
 *   AllowedClients   the call sharing's list of addresses and ranges; applies here too
 */
#include <QHostAddress>
#include <QString>

struct TWebSettings
{
    static constexpr int DefaultRequestLimit = 600;

    int Port = 0;
    QString Address = QStringLiteral("127.0.0.1");
    QString PasswordDigest;
    QString Certificate;
    QString Key;
    int RequestLimit = DefaultRequestLimit;
    QString AllowedClients;

    /** Reads every value from the settings store. */
    static TWebSettings Read();

    /** WebPort as stored: the text, which Port only holds when it is a valid number. */
    QString PortText;
};

/** Whether address reaches only this machine (127.0.0.0/8, ::1). */
bool IsLoopback(const QHostAddress& address);
