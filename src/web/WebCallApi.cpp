#include "web/WebCallApi.h"

#include "common/Rt_common.h"
#include "common/TCall.h"
#include "language/Clanguage.h"
#include "store/CallRules.h"
#include "store/CallerBook.h"
#include "web/TWebBackend.h"
#include "web/WebBlockApi.h"
#include "web/WebCallerApi.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtConcurrentRun>

#include <sys/stat.h>

namespace {

QJsonObject eventOf(const TCall& call, const QJsonArray& callers)
{
    return {
        {QStringLiteral("type"), QStringLiteral("call")},
        {QStringLiteral("number"), call.number},
        // "NO DATA" is the window's text for a call without a name, not a name.
        {QStringLiteral("name"), call.hasName() || call.known() ? call.sharedName() : QString()},
        {QStringLiteral("time"), call.time.toString(Qt::ISODate)},
        {QStringLiteral("known"), call.known()},
        {QStringLiteral("callers"), callers},
        // The picture of the caller the window and every other output name.
        {QStringLiteral("picture"), call.known() ? WebCallerApi::PictureUrl(call.storedName)
                                                 : QStringLiteral("/api/pictures/default")}};
}

} // namespace

WebCallApi::WebCallApi(TWebBackend& backend, QObject* parent) : QObject(parent), m_backend(backend)
{
    connect(&m_reading, &QFutureWatcher<TCallPage>::finished, this, &WebCallApi::historyRead);
}

WebCallApi::~WebCallApi()
{
    // The read uses the backend, which goes with the program.
    m_reading.waitForFinished();
}

WebReply WebCallApi::events()
{
    WebReply r = WebReply::error(426, LanguageText(QStringLiteral("msgWebRefused")));
    r.upgrade = true;
    return r;
}

WebReply WebCallApi::last() const
{
    if (m_lastCall.isEmpty())
        return WebReply::json({{QStringLiteral("call"), QJsonValue::Null}});
    return WebReply::json({{QStringLiteral("call"), m_lastCall}});
}

WebCallApi::FileIdentity WebCallApi::historyIdentity() const
{
    struct stat info;
    const QByteArray file = QFile::encodeName(m_backend.CallHistoryFile());
    if (::stat(file.constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void WebCallApi::readHistory()
{
    if (m_readRunning)
        return; // its end begins the next read when a page still waits for one
    // The identity is taken before the read, so a change during the read is read again
    // next time.
    m_readingIdentity = historyIdentity();
    ++m_readsBegun;
    m_readRunning = true;
    TWebBackend* backend = &m_backend;
    m_reading.setFuture(QtConcurrent::run([backend] { return backend->Calls(TCallQuery{}); }));
}

void WebCallApi::historyRead()
{
    const TCallPage page = m_reading.result();
    m_readRunning = false;
    const qint64 done = m_readsBegun;
    if (page.Ok)
        m_history = {true, m_readingIdentity, page};
    else
        WriteLog(LogPriority::Error, QStringLiteral("Web page: ") + page.Error);
    // Every page that asked before this read began, or while it ran on the file as it is
    // now, is answered; the others wait for the next read.
    const QList<WaitingPage> waiting = std::exchange(m_waiting, {});
    for (const WaitingPage& w : waiting) {
        if (w.read > done)
            m_waiting.append(w);
        else
            w.send(page.Ok ? pageReply(w.query) : WebReply::error(500, page.Error));
    }
    if (!m_waiting.isEmpty())
        readHistory();
}

WebReply WebCallApi::list(const QHttpServerRequest& request)
{
    // A page of the history: newest first, size calls from page * size on.
    constexpr int DefaultSize = 50;
    constexpr int MaxSize = 500;
    const QUrlQuery query = request.query();
    bool pageOk = true, sizeOk = true;
    const QString pageText = query.queryItemValue(QStringLiteral("page"));
    const QString sizeText = query.queryItemValue(QStringLiteral("size"));
    PageQuery asked;
    asked.page = pageText.isEmpty() ? 0 : pageText.toInt(&pageOk);
    asked.size = sizeText.isEmpty() ? DefaultSize : sizeText.toInt(&sizeOk);
    if (!pageOk || !sizeOk || asked.page < 0 || asked.size < 1 || asked.size > MaxSize)
        return WebReply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    asked.filter = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    asked.missedOnly = query.queryItemValue(QStringLiteral("missed")) == QLatin1String("1");

    const FileIdentity now = historyIdentity();
    if (m_history.read && m_history.identity == now)
        return pageReply(asked);
    // The read that shows the file as it is now: the running one if it began on it.
    const qint64 read = m_readRunning && m_readingIdentity == now ? m_readsBegun : m_readsBegun + 1;
    WebReply r;
    r.later = [this, asked, read](std::function<void(const WebReply&)> send) {
        m_waiting.append({asked, read, std::move(send)});
        readHistory();
    };
    return r;
}

WebReply WebCallApi::pageReply(const PageQuery& asked) const
{
    QJsonArray list;
    qsizetype matching = 0;
    const qsizetype first = qsizetype(asked.page) * asked.size;
    for (const TCallEntry& call : std::as_const(m_history.page.Calls)) {
        if (!call.Matches(asked.filter) ||
            (asked.missedOnly && call.Outcome != TCall::Outcome::Missed))
            continue;
        if (matching >= first && matching < first + asked.size)
            list.append(QJsonObject{
                {QStringLiteral("time"), call.Time.toString(Qt::ISODate)},
                {QStringLiteral("number"), call.Number},
                {QStringLiteral("name"), call.Name},
                {QStringLiteral("known"), call.Known},
                {QStringLiteral("outcome"), TCallEntry::OutcomeText(call.Outcome)},
                {QStringLiteral("duration"),
                 call.DurationSeconds < 0 ? QJsonValue() : QJsonValue(call.DurationSeconds)},
                {QStringLiteral("line"), call.Line},
                {QStringLiteral("blocked"),
                 WebBlockApi::blockedOf(m_backend.Rules(), call.Number)}});
        ++matching;
    }
    return WebReply::json(
        {{QStringLiteral("calls"), list},
         {QStringLiteral("page"), asked.page},
         {QStringLiteral("size"), asked.size},
         {QStringLiteral("total"), double(matching)},
         {QStringLiteral("pages"), double((matching + asked.size - 1) / asked.size)},
         {QStringLiteral("skipped"), double(m_history.page.Skipped)}});
}

QJsonObject WebCallApi::callEvent(const TCall& call)
{
    // "callers" lists every caller with the number; the one named is the call's own.
    QJsonArray matches;
    if (!call.number.isEmpty()) {
        for (const TCallerRecord& record : m_backend.Callers().FindAllByNumber(call.number))
            matches.append(QJsonObject{{QStringLiteral("name"), record.CallerName},
                                       {QStringLiteral("number"), record.CallerID}});
    }
    return eventOf(call, matches);
}

void WebCallApi::publish(const TCall& call)
{
    try {
        m_lastCall = callEvent(call);
    } catch (const std::exception& e) {
        // The list could not be read: the call still shows, as the call named it.
        WriteLog(LogPriority::Error, QStringLiteral("Web page: ") + QString::fromUtf8(e.what()));
        m_lastCall = eventOf(call, QJsonArray());
    }
    const QString text =
        QString::fromUtf8(QJsonDocument(m_lastCall).toJson(QJsonDocument::Compact));
    // Each page gets the event now, not when the event loop next comes round. A channel
    // closed here leaves the list at once, so the loop runs over a copy.
    const QList<QPointer<QWebSocket>> channels = m_channels;
    for (const QPointer<QWebSocket>& channel : channels) {
        if (channel) {
            channel->sendTextMessage(text);
            channel->flush();
            if (channel->bytesToWrite() > MaxUnsentBytes)
                channel->abort();
        }
    }
    // The controller has recorded the call: the history is read again a little later,
    // off the event's way, so that the next look at the history page finds it read.
    QTimer::singleShot(HistoryRefreshDelayMs, this, [this] {
        if (!m_history.read || m_history.identity != historyIdentity())
            readHistory();
    });
}

void WebCallApi::addPushChannel(std::unique_ptr<QWebSocket> owned)
{
    QWebSocket* channel = owned.release();
    channel->setParent(this);
    if (m_channels.size() >= MaxPushChannels) {
        channel->close(QWebSocketProtocol::CloseCodeTooMuchData);
        channel->deleteLater();
        return;
    }
    // The page only listens; whatever it sends is small and dropped.
    channel->setMaxAllowedIncomingFrameSize(4096);
    channel->setMaxAllowedIncomingMessageSize(4096);
    m_channels.append(channel);
    connect(channel, &QWebSocket::disconnected, this, [this, channel] {
        m_channels.removeAll(channel);
        channel->deleteLater();
    });
    QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")}};
    if (!m_lastCall.isEmpty())
        hello.insert(QStringLiteral("last"), m_lastCall);
    channel->sendTextMessage(
        QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
}
