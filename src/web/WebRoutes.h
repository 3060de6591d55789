#pragma once
/**
 * The web API's table of routes: a method and a path pattern lead to a handler. A pattern
 * is the path below /api/ with "*" for a segment of any text (a caller's name), which the
 * handler gets as it was percent-decoded. The first route that fits wins, so a route for
 * any method placed after the real ones answers the methods a path does not take.
 *
 * Routes are either open (reached before the session is checked: the texts, the session
 * and the sign-in) or for signed-in pages only; TWebServer checks the session and the
 * CSRF token between the two.
 */
#include "web/TWebSessions.h"
#include "web/WebReply.h"

#include <QHttpServerRequest>
#include <QStringList>

#include <functional>

class QTcpSocket;

class WebRoutes
{
public:
    enum class Access
    {
        Open,
        SignedIn,
    };

    /** What a handler is given: the request, the "*" segments in order, the session. */
    struct Call
    {
        const QHttpServerRequest& request;
        QStringList captured;
        /** The page's session; nullptr on open routes. */
        const TWebSessions::Session* session = nullptr;
        /** The connection the answer goes to, for a handler that answers later. */
        QTcpSocket* socket = nullptr;
    };
    using Handler = std::function<WebReply(const Call&)>;

    /** Every method, also one Qt does not know by name. */
    static constexpr QHttpServerRequest::Method AnyMethod = QHttpServerRequest::Method::AnyKnown;

    void add(Access access, QHttpServerRequest::Methods methods, const QString& pattern,
             Handler handler);
    /**
     * The handler of the first route of access that fits method and path (the segments
     * below /api/), with captured filled; nullptr when none fits.
     */
    const Handler* find(Access access, QHttpServerRequest::Method method, const QStringList& path,
                        QStringList& captured) const;

private:
    struct Route
    {
        Access access;
        QHttpServerRequest::Methods methods;
        QStringList pattern;
        Handler handler;
    };
    QList<Route> m_routes;
};
