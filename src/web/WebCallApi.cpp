#include "web/WebCallApi.h"

#include "common/Rt_common.h"
#include "common/TCall.h"
#include "language/Clanguage.h"
#include "store/CallerBook.h"
#include "web/TWebBackend.h"
#include "web/WebCallerApi.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <sys/stat.h>

namespace {

QJsonObject eventOf(const TCall& call, const QJsonArray& callers)
{
    return {{QStringLiteral("type"), QStringLiteral("call")},
            {QStringLiteral("number"), call.number},
            {QStringLiteral("name"), call.sharedName()},
            {QStringLiteral("time"), call.time.toString(Qt::ISODate)},
            {QStringLiteral("known"), call.known()},
            {QStringLiteral("callers"), callers},
            // The picture of the caller the window and every other output name.
            {QStringLiteral("picture"), call.known() ? WebCallerApi::PictureUrl(call.storedName)
                                                     : QStringLiteral("/api/pictures/default")}};
}

} // namespace

WebCallApi::WebCallApi(TWebBackend& backend, QObject* parent) : QObject(parent), m_backend(backend)
{}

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

bool WebCallApi::refreshHistory(QString& error)
{
    // The whole history is read again only when its file changed (a call appended, a
    // trim, an edit); the identity is taken before the read, so a change during the read
    // is read again next time.
    struct stat info;
    const QByteArray file = QFile::encodeName(m_backend.CallHistoryFile());
    const bool exists = ::stat(file.constData(), &info) == 0;
    const qint64 modifiedNs =
        exists ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    if (!exists || quint64(info.st_dev) != m_history.device ||
        quint64(info.st_ino) != m_history.inode || qint64(info.st_size) != m_history.size ||
        modifiedNs != m_history.modifiedNs) {
        TCallPage all = m_backend.Calls(TCallQuery{});
        if (!all.Ok) {
            error = all.Error;
            return false;
        }
        m_history = {exists ? quint64(info.st_dev) : 0, exists ? quint64(info.st_ino) : 0,
                     exists ? qint64(info.st_size) : -1, modifiedNs, std::move(all)};
    }
    return true;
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
    const int page = pageText.isEmpty() ? 0 : pageText.toInt(&pageOk);
    const int size = sizeText.isEmpty() ? DefaultSize : sizeText.toInt(&sizeOk);
    if (!pageOk || !sizeOk || page < 0 || size < 1 || size > MaxSize)
        return WebReply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    const QString filter = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();

    QString error;
    if (!refreshHistory(error))
        return WebReply::error(500, error);
    QJsonArray list;
    qsizetype matching = 0;
    const qsizetype first = qsizetype(page) * size;
    for (const TCallEntry& call : std::as_const(m_history.page.Calls)) {
        if (!call.Matches(filter))
            continue;
        if (matching >= first && matching < first + size)
            list.append(QJsonObject{{QStringLiteral("time"), call.Time.toString(Qt::ISODate)},
                                    {QStringLiteral("number"), call.Number},
                                    {QStringLiteral("name"), call.Name},
                                    {QStringLiteral("known"), call.Known}});
        ++matching;
    }
    return WebReply::json({{QStringLiteral("calls"), list},
                           {QStringLiteral("page"), page},
                           {QStringLiteral("size"), size},
                           {QStringLiteral("total"), double(matching)},
                           {QStringLiteral("pages"), double((matching + size - 1) / size)},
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
        WriteLog(QStringLiteral("Web page: ") + QString::fromUtf8(e.what()));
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
        QString error;
        if (!refreshHistory(error))
            WriteLog(QStringLiteral("Web page: ") + error);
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
