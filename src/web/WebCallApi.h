#pragma once
/**
 * The calls on the web page: the history (paged and filtered), the last call, and the push
 * channel /api/events that brings every open live page each call as it comes.
 *
 * The history is read through the program's own call history, and read again only when
 * its file changed: paging through 10,000 calls must not parse the file for every page.
 * The reading runs off the event loop, so that a call arriving meanwhile goes out at once
 * however large the file is; a page asked for while the history is read is answered when
 * the read ends.
 */
#include "history/TCallHistory.h"
#include "web/WebReply.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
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
    ~WebCallApi() override;

    /**
     * GET /api/calls?page=&size=&q=: a page of the history, newest first, each call saying
     * whether the block list holds its number (WebBlockApi::blockedOf); an answer that
     * comes later (WebReply::later) when the file changed since it was last read.
     */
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
    struct PageQuery
    {
        int page = 0;
        int size = 0;
        QString filter;
        /** Only the calls nobody answered ("missed=1"). */
        bool missedOnly = false;
    };
    /** What tells a changed history file: device, inode, size and time. */
    struct FileIdentity
    {
        quint64 device = 0, inode = 0;
        qint64 size = -1, modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity historyIdentity() const;
    /** Starts reading the history off the event loop, unless a read is running already. */
    void readHistory();
    void historyRead();
    WebReply pageReply(const PageQuery& query) const;
    QJsonObject callEvent(const TCall& call);

    TWebBackend& m_backend;
    QList<QPointer<QWebSocket>> m_channels;
    /** Every call of the history as last read, with the file's identity then. */
    struct HistoryCache
    {
        bool read = false;
        FileIdentity identity;
        TCallPage page;
    } m_history;
    /**
     * The read, whether it still runs (until its end is handled here), the file's identity
     * when it began, and the reads begun so far.
     */
    QFutureWatcher<TCallPage> m_reading;
    bool m_readRunning = false;
    FileIdentity m_readingIdentity;
    qint64 m_readsBegun = 0;
    /** Pages asked for before the read that can answer them (by number) has ended. */
    struct WaitingPage
    {
        PageQuery query;
        qint64 read = 0;
        std::function<void(const WebReply&)> send;
    };
    QList<WaitingPage> m_waiting;
    QJsonObject m_lastCall;
};
