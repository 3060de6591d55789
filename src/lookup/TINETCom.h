#pragma once
/**
 * The web client of the directory lookup and of the directory list update: page fetches
 * over HTTP or HTTPS, and an FTP session that downloads one file.
 *
 * Every call is synchronous for its caller but keeps the event loop running while it
 * waits, so telephony events, sockets and timers are served meanwhile, and calls may be
 * entered again from what they dispatch (a call arriving during an update looks its
 * caller up). Each page fetch uses a network client of its own.
 *
 * Both protocols take the user's proxy (GetInternetProxy), except for hosts that
 * `no_proxy` names. Every fetch writes "RequestDone Error = N" to the log; debug mode adds
 * the proxy in use and the FTP events.
 *
 *     TINETCom inet(debugMode);
 *     const QString page = inet.HttpGet(QStringLiteral("directory.example/q?n=123"));
 *     if (inet.FtpConnect(host, QStringLiteral("21"), user, password) &&
 *         inet.FtpGetFile(QStringLiteral("Directories.DB"), localPath)) { ... }
 *     inet.FtpDisconnect();
 */
#include <QObject>
#include <QString>

class QHostAddress;

#include <atomic>
#include <functional>
#include <memory>

class TINETCom : public QObject
{
    Q_OBJECT

public:
    /** A page fetch that has not ended after this long is aborted and counts as failed. */
    static constexpr int HttpTimeLimitMs = 5000;
    /** Bytes of a page that are read; the rest is not fetched. */
    static constexpr qint64 HttpBodyLimit = 2 * 1024 * 1024;
    /** Redirections a page fetch follows. */
    static constexpr int HttpMaxRedirects = 10;
    /** An FTP session (log-in and download together) ends after this long. */
    static constexpr int FtpTimeLimitMs = 60000;
    /** A file larger than this is not downloaded. */
    static constexpr qint64 FtpFileLimit = 16 * 1024 * 1024;

    /** debugMode is read at each call (the controller's DebugMode). */
    explicit TINETCom(const bool& debugMode, QObject* parent = nullptr);
    ~TINETCom() override;

    /**
     * The body of the document at url ("http://" is put in front when the url does not
     * begin with "http" in any case), decoded to text by its character set (DecodePage),
     * at most HttpBodyLimit bytes of it. "ERROR : " and the error's text when the request
     * fails: no connection, the time limit, an answer with a status of 400 or above
     * (401 and 407 excepted, whose body is returned), or a redirection RedirectAllowed
     * refuses or one from HTTPS to HTTP.
     */
    QString HttpGet(const QString& url);
    /** As HttpGet; ok tells whether the request succeeded (then the text is the body). */
    QString HttpGet(const QString& url, bool* ok);

    /**
     * Opens an FTP session (connection and log-in; TLS when the server offers it) and
     * keeps it for FtpGetFile. True when the session was established. With a proxy the
     * connection goes to the proxy, which is asked for user@host (an FTP proxy).
     */
    bool FtpConnect(const QString& host, const QString& port, const QString& user,
                    const QString& password);
    /**
     * Downloads remoteName from the session's start folder in binary mode into localPath,
     * which is written only when the whole file arrived. True when it did.
     */
    bool FtpGetFile(const QString& remoteName, const QString& localPath);
    /** Ends the FTP session, if any. */
    void FtpDisconnect();

    /** Whether an FTP session is open. */
    bool Connected() const { return m_connected; }
    /** The result code of the last FTP request (0 when it succeeded). */
    qint32 LastResult() const { return m_lastResult; }

    /** The proxy ("host:port" or "host") for a request to host; empty for none. */
    static QString ProxyFor(const QString& host);

    /** Where an address leads, as a bit each, so that a host of several can have several. */
    enum HostKind
    {
        PublicHost = 1,
        /** A private network's, link-local or multicast: the user's own network. */
        LocalNetworkHost = 2,
        /** This machine. */
        LoopbackHost = 4,
    };
    static HostKind KindOf(const QHostAddress& address);
    /**
     * Whether a page fetch may follow a redirection to a host of the kinds to, when the
     * address the fetch was asked for leads to a host of the kinds from: always to public
     * hosts, and to the local network or this machine only when the address asked for
     * is of that kind already (a directory server in the house). A directory page
     * must not make the program read and show pages that only this machine or its
     * network can reach.
     */
    static bool RedirectAllowed(int from, int to);

private:
    struct FtpSession;
    /** Runs work on a thread of its own while the event loop keeps running here. */
    void runAside(const std::function<void()>& work, std::atomic<bool>& abort);
    void debugLog(const QString& text) const;

    const bool& m_debugMode;
    std::unique_ptr<FtpSession> m_ftp;
    bool m_connected = false;
    qint32 m_lastResult = 0;
};
