/*
 * Keeps routes in the order they were added and matches a request by comparing its path segments
 * with each pattern's. The segments under "*" are collected for the handler.
 */
#include "web/WebRoutes.h"

void WebRoutes::add(Access access, QHttpServerRequest::Methods methods, const QString& pattern,
                    Handler handler)
{
    m_routes.append({access, methods, pattern.split(QLatin1Char('/')), std::move(handler)});
}

const WebRoutes::Handler* WebRoutes::find(Access access, QHttpServerRequest::Method method,
                                          const QStringList& path, QStringList& captured) const
{
    for (const Route& route : m_routes) {
        // Because the counts must be equal, a "*" stands for exactly one segment, never none and
        // never several.
        if (route.access != access || route.pattern.size() != path.size())
            continue;
        if (route.methods != AnyMethod && !route.methods.testFlag(method))
            continue;
        QStringList wild;
        bool fits = true;
        for (qsizetype i = 0; fits && i < path.size(); ++i) {
            if (route.pattern.at(i) == QLatin1String("*"))
                wild.append(path.at(i));
            else
                fits = route.pattern.at(i) == path.at(i);
        }
        if (fits) {
            // captured is written only on a match, so it keeps its old contents when nothing fits.
            captured = wild;
            return &route.handler;
        }
    }
    return nullptr;
}
