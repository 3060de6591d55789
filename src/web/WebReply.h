#pragma once
/**
 * One answer of the web page as its handlers build it: status, content type, body and the
 * headers of its own. TWebServer adds the headers every answer carries and writes it.
 */
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

struct WebReply
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    /** The request is a WebSocket upgrade that may go ahead. */
    bool upgrade = false;
    /** Nothing is sent now: the handler sends the answer itself once it has it. */
    bool later = false;

    static WebReply json(const QJsonObject& object, int status = 200)
    {
        WebReply r;
        r.status = status;
        r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return r;
    }
    /** The page shows the text as it is: {"error": text}. */
    static WebReply error(int status, const QString& text)
    {
        return json(QJsonObject{{QStringLiteral("error"), text}}, status);
    }
    static WebReply noContent()
    {
        WebReply r;
        r.status = 204;
        r.contentType.clear();
        return r;
    }
};
