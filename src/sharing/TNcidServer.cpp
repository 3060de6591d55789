/*
 * Serves NCID clients, first finishing each client's start-up and then relaying calls. After a
 * client is greeted, its HELLO lines are collected until another line arrives or a quiet period
 * passes; then the start-up end is sent, with or without the call log. Calls go out as CID or BLK
 * lines, and later as info lines for rings, answering and the end. A small list per call keeps
 * each change from being told twice. The call log is cached and reread only when the history file
 * or the log size changes.
 */
#include "sharing/TNcidServer.h"

#include "history/TCallHistory.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QFile>

#include <sys/stat.h>

TNcidServer::TNcidServer(QObject* parent) : TLineServer(parent)
{
    setGreeting(NcidGreeting());
    // Checking at a third of the quiet period finishes each start-up at most about HelloQuietMs/3
    // after its deadline.
    m_startupTimer.setInterval(HelloQuietMs / 3);
    connect(&m_startupTimer, &QTimer::timeout, this, &TNcidServer::finishStartups);
}

void TNcidServer::clientGreeted(TTcpSrvClient* client)
{
    // Each greeting sets a fresh deadline; the shared timer runs only while some client is
    // waiting.
    m_starting[client] = Startup{QDeadlineTimer(HelloQuietMs), false};
    if (!m_startupTimer.isActive())
        m_startupTimer.start();
}

void TNcidServer::clientClosed(TTcpSrvClient* client)
{
    // A client that closes during start-up is forgotten, so nothing is sent to it.
    m_starting.erase(client);
}

void TNcidServer::ProcessClientRequest(TTcpSrvClient* client)
{
    const auto it = m_starting.find(client);
    if (it == m_starting.end())
        return; // after the start-up, what clients send changes nothing
    const QString line = client->LastLine.trimmed();
    // The first line that is not HELLO ends the start-up at once.
    if (!line.startsWith(QLatin1String("HELLO:"))) {
        // The HELLO lines are over.
        const Startup startup = it->second;
        m_starting.erase(it);
        finishStartup(client, startup);
        return;
    }
    const QString hello = line.mid(6).trimmed();
    // "HELLO: CMD: no_log", in any case, asks for the start-up without the call log.
    if (hello.startsWith(QLatin1String("CMD:")) &&
        hello.mid(4).trimmed().compare(QLatin1String("no_log"), Qt::CaseInsensitive) == 0)
        it->second.noLog = true;
    // Each HELLO line pushes the deadline back by the full quiet period.
    it->second.quiet.setRemainingTime(HelloQuietMs);
}

void TNcidServer::finishStartups()
{
    // Due clients are collected first, because erasing while iterating m_starting would break the
    // loop.
    std::vector<std::pair<TTcpSrvClient*, Startup>> due;
    for (const auto& [client, startup] : m_starting)
        if (startup.quiet.hasExpired())
            due.emplace_back(client, startup);
    for (const auto& [client, startup] : due) {
        m_starting.erase(client);
        finishStartup(client, startup);
    }
    if (m_starting.empty())
        m_startupTimer.stop();
}

void TNcidServer::finishStartup(TTcpSrvClient* client, const Startup& startup)
{
    // A log size of 0 tells the client the log is off.
    if (m_callLogSize == 0) {
        SendTo(client, NcidStartupEnd(NcidCallLog::Off, {}));
        return;
    }
    if (startup.noLog) {
        SendTo(client, NcidStartupEnd(NcidCallLog::NotWanted, {}));
        return;
    }
    SendTo(client, callLog());
}

QByteArray TNcidServer::callLog()
{
    // Read once for every client that connects while the history stays as it is: a crowd
    // of clients at a restart must not read the file once each.
    CallLogKey key;
    struct stat info;
    // Device, inode, size and nanosecond mtime, with the limit, form the key, so any rewrite or a
    // new limit forces a reread; if stat fails, only the limit is set.
    if (m_history && ::stat(QFile::encodeName(m_history->FileName()).constData(), &info) == 0)
        key = {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
               qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, m_callLogSize};
    else
        key.calls = m_callLogSize;
    if (m_callLogValid && key == m_callLogKey)
        return m_callLog;
    QList<TCallEntry> calls;
    if (m_history && key.size >= 0) {
        TCallQuery query;
        query.Limit = m_callLogSize;
        // Read returns the newest first; the loop reverses it so the log goes out oldest first.
        const QList<TCallEntry> newestFirst = m_history->Read(query).Calls;
        for (auto call = newestFirst.crbegin(); call != newestFirst.crend(); ++call)
            calls << *call;
    }
    m_callLog = NcidStartupEnd(NcidCallLog::Send, calls);
    m_callLogKey = key;
    m_callLogValid = true;
    return m_callLog;
}

QString TNcidServer::start(TAppSettings& settings)
{
    settings.Load({Setting::NCIDPort});
    setCallLogSize(Settings::number(Setting::NCIDCallLog));
    setAllowedClients(Settings::text(Setting::AllowedClients));
    const TPortSetting port = Settings::port(Setting::NCIDPort);
    // An off port, or a successful listen, reports no error.
    if (port.off || listen(port.text))
        return {};
    return LanguageText(QStringLiteral("msgNCIDListenFailed")) + errorString();
}

void TNcidServer::sendCall(const TCall& call)
{
    // The rings before the caller was known are not told again.
    if (call.blocked) {
        // Its clients learn of it as a blocked call, with the fields of a CID line.
        SendToAll(QByteArrayLiteral("BLK:") + BuildNcidCidLine(call).mid(4));
        return;
    }
    // Records the rings already told so sendCallChanged only sends higher counts.
    told(call) = {call.id, call.rings, false};
    SendToAll(BuildNcidCidLine(call));
}

void TNcidServer::sendCallChanged(const TCall& call)
{
    if (call.blocked)
        return;
    // Each change is told with the time it happened, not the time the call came.
    CallTold& sent = told(call);
    // Answering is told once per call, and ring counts only when they grow.
    if (call.state == TCall::State::Answered && !sent.answered) {
        sent.answered = true;
        SendToAll(
            BuildNcidInfoLine(call.lineLabel, NcidRingAnswered, QDateTime::currentDateTime()));
    } else if (call.state == TCall::State::Ringing && call.rings > sent.rings) {
        sent.rings = call.rings;
        SendToAll(BuildNcidInfoLine(call.lineLabel, call.rings, QDateTime::currentDateTime()));
    }
}

void TNcidServer::sendCallEnded(const TCall& call)
{
    if (call.blocked)
        return;
    m_callsTold.removeIf([&](const CallTold& t) { return t.id == call.id; });
    SendToAll(BuildNcidInfoLine(call.lineLabel, NcidEndRing(call), QDateTime::currentDateTime()));
}

TNcidServer::CallTold& TNcidServer::told(const TCall& call)
{
    for (CallTold& t : m_callsTold) {
        if (t.id == call.id)
            return t;
    }
    // At most MaxCallsTold calls are kept; the oldest is dropped to make room.
    if (m_callsTold.size() >= MaxCallsTold)
        m_callsTold.removeFirst();
    m_callsTold.append({call.id, 0, false});
    return m_callsTold.last();
}

QString TNcidServer::status() const
{
    return isListening() ? QStringLiteral("NCID port %1").arg(serverPort()) : QString();
}
