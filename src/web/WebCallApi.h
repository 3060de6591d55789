#pragma once
/**
 * The calls on the web page: the history (paged and filtered), the last call, and the push
 * channel /api/events that brings every open live page each call as it comes.
 *
 * The history is read through the program's own call history, and read again only when
 * its file changed: paging through 10,000 calls must not parse the file for every page.
 */
#include "history/TCallHistory.h"
#include "web/WebReply.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class CallerBook;
class QHttpServerRequest;
class QWebSocket;
class TWebBackend;
struct TCall;

class WebCallApi : public QObject
{
    Q_OBJECT
public:
    /** How long after a call the history is read again for the history page. */
    static constexpr int HistoryRefreshDelayMs = 100;
    /** Push channels open at once; one more is closed at once. */
    static constexpr int MaxPushChannels = 400;
    /**
     * Output a push channel may have waiting that its page has not taken, as for the call
     * sharing's clients: a few hundred calls' events. A page that lets more pile up is not
     * reading, and its channel is closed.
     */
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;

    explicit WebCallApi(TWebBackend& backend, QObject* parent = nullptr);

    /** GET /api/calls?page=&size=&q=: a page of the history, newest first. */
    WebReply list(const QHttpServerRequest& request);
    /** GET /api/calls/last: the last call since the daemon started, or null. */
    WebReply last() const;
    /**
     * GET /api/events: the request may become a push channel. A request that is no
     * WebSocket upgrade is answered 426.
     */
    static WebReply events();

    /** Takes an upgraded connection as a push channel and greets it with the last call. */
    void addPushChannel(std::unique_ptr<QWebSocket> channel);
    int pushChannelCount() const { return int(m_channels.size()); }
    /** A handled call: its event goes to every push channel now. */
    void publish(const TCall& call);

private:
    /** Reads the history again when its file changed since the last read. */
    bool refreshHistory(QString& error);
    QJsonObject callEvent(const TCall& call);

    TWebBackend& m_backend;
    QList<QPointer<QWebSocket>> m_channels;
    /** Every call of the history as last read, with the file's identity then. */
    struct HistoryCache
    {
        quint64 device = 0, inode = 0;
        qint64 size = -1, modifiedNs = 0;
        TCallPage page;
    } m_history;
    QJsonObject m_lastCall;
};
