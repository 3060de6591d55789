#pragma once
/**
 * The settings of the daemon's web page, read from the [Settings] section at start:
 *   WebPort          TCP port of the page; 0 (the default) keeps it off
 *   WebAddress       address to listen on, default 127.0.0.1 (this machine only)
 *   WebPassword      salted digest of the password (ringtell-service --set-web-password)
 *   WebCertificate   PEM certificate file: with WebKey, the page is served over HTTPS
 *   WebKey           PEM private key file of that certificate
 *   WebRequestLimit  requests per minute and client address, default 600
 *   WebConnectionsPerAddress  connections open at once from one client address, default 32
 *   WebHeaderTimeout seconds a request's header may take to arrive, default 10
 *   AllowedClients   the call sharing's list of addresses and ranges; applies here too
 */
#include <QHostAddress>
#include <QString>

struct TWebSettings
{
    static constexpr int DefaultRequestLimit = 600;
    /**
     * A browser opens up to six connections to a page and keeps one push channel per open
     * live page, so this serves a few tabs of one device at full speed, while one address
     * alone can hold no more than a sixteenth of the page's 512 connections. Behind a
     * reverse proxy every client has the proxy's address: raise it there.
     */
    static constexpr int DefaultConnectionsPerAddress = 32;
    /** Ample for any browser; a client that needs longer is feeding the header slowly. */
    static constexpr int DefaultHeaderTimeoutSeconds = 10;
    static constexpr int MaxHeaderTimeoutSeconds = 3600;

    int Port = 0;
    QString Address = QStringLiteral("127.0.0.1");
    QString PasswordDigest;
    QString Certificate;
    QString Key;
    int RequestLimit = DefaultRequestLimit;
    int ConnectionsPerAddress = DefaultConnectionsPerAddress;
    int HeaderTimeoutSeconds = DefaultHeaderTimeoutSeconds;
    QString AllowedClients;

    /** Reads every value from the settings store. */
    static TWebSettings Read();

    /** WebPort as stored: the text, which Port only holds when it is a valid number. */
    QString PortText;
};

/** Whether address reaches only this machine (127.0.0.0/8, ::1). */
bool IsLoopback(const QHostAddress& address);
