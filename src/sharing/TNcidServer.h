#pragma once
/**
 * Serves calls in the NCID protocol, so that the caller-ID clients people already have on
 * phones, TVs and desktops show Ringtell's calls. A second listener beside the call server
 * (setting "NCIDPort", 0 = off), with the same connection handling and bounds.
 *
 * A connection starts as the NCID API has it: the greeting (200 and 210), then the client's
 * HELLO lines, then the call log and 300. A client says all it has to say in its HELLO lines
 * at once, so the start-up ends HelloQuietMs after the last of them (or the greeting), or at
 * once when the client sends another line. "HELLO: CMD: no_log" keeps the call log from that
 * client. The call log is the last NCIDCallLog calls of the call history, oldest first.
 */
#include "sharing/CallOutput.h"
#include "sharing/NcidLine.h"
#include "sharing/TLineServer.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <unordered_map>

class TCallHistory;

class TNcidServer : public TLineServer, public CallOutput
{
    Q_OBJECT
public:
    /** How long a new client has to begin or go on with its HELLO lines. */
    static constexpr int HelloQuietMs = 300;

    explicit TNcidServer(QObject* parent = nullptr);

    /** Listens on NCIDPort (0 leaves it off) for the clients AllowedClients lets in. */
    QString start(TAppSettings& settings) override;
    /** Sends the CID line of call to every client. */
    void sendCall(const TCall& call) override;
    /** Tells every client a further ring, or the answer, as a CIDINFO line. */
    void sendCallChanged(const TCall& call) override;
    /** Tells every client that the call ended: RING -2 after an answer, else -1. */
    void sendCallEnded(const TCall& call) override;
    /** "NCID port 3333" while it listens. */
    QString status() const override;

    /** Where the call log comes from; none sends an empty one. The history must outlive this. */
    void setCallHistory(const TCallHistory* history) { m_history = history; }
    /** Calls in the call log sent to each client; 0 sends none (253). */
    void setCallLogSize(int calls) { m_callLogSize = qMax(0, calls); }

protected:
    void ProcessClientRequest(TTcpSrvClient* client) override;
    void clientGreeted(TTcpSrvClient* client) override;
    void clientClosed(TTcpSrvClient* client) override;

private:
    struct Startup
    {
        QDeadlineTimer quiet;
        bool noLog = false;
    };
    void finishStartups();
    void finishStartup(TTcpSrvClient* client, const Startup& startup);
    /** The call log and the end of the start-up, for a client that wants the log. */
    QByteArray callLog();

    /** Clients still in their start-up, and when each is done with its HELLO lines. */
    std::unordered_map<TTcpSrvClient*, Startup> m_starting;
    QTimer m_startupTimer;
    const TCallHistory* m_history = nullptr;
    int m_callLogSize = 0;
    /** The history file and log size the cached call log was made of. */
    struct CallLogKey
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        int calls = 0;
        bool operator==(const CallLogKey&) const = default;
    } m_callLogKey;
    QByteArray m_callLog;
    bool m_callLogValid = false;
    /** What the clients were told of each call in progress. */
    struct CallTold
    {
        quint64 id = 0;
        int rings = 0;
        bool answered = false;
    };
    static constexpr int MaxCallsTold = 16;
    CallTold& told(const TCall& call);
    QList<CallTold> m_callsTold;
};
