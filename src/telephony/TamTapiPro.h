#pragma once
/**
 * The telephony control: watches one telephone line through a serial caller-ID modem
 * and reports callers and the end of calls.
 *
 * Lines are the machine's serial devices plus the device named by the "Modem" setting;
 * any device path (a pseudo-terminal too) is accepted as a line name. A name may end in
 * ":BAUD" to use another speed than 9600 (always 8N1).
 *
 * Setting LineOpen to true returns when the modem is ready or throws ETapiError; while
 * it waits, events keep being dispatched. Everything after that is asynchronous: a line
 * that fails is reported by lineFault, ends the call in progress with "IDLE" and is
 * reopened by a timer once its device is back.
 *
 * A call ends with NO CARRIER or when no ring came for RingTimeout. A caller-ID block
 * that comes after a ring that followed the call's own block is a new call ("IDLE", then
 * "OFFERING"); only the "+CLIP:" repeats GSM modems send with every ring are merged.
 *
 * A line name may also be the URL of a network source, a Fritz!Box call monitor
 * ("fritzbox://HOST[:PORT]") or an NCID server ("ncid://HOST[:PORT]"); see NetworkLine.
 * Such a line behaves the same to its users: its calls end when the source says so, and a
 * lost connection is reported by lineFault and made again by the line itself. A source
 * that cannot be reached when LineOpen is set throws as a modem would, and is then tried
 * again in the background until LineOpen is set to false; lineRestored tells when it is
 * open.
 */
#include "telephony/CallerIdParser.h"
#include "telephony/ETapiError.h"
#include "telephony/ModemLine.h"
#include "telephony/NetworkLine.h"

#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTimer>

class TamTapiPro : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString LineName READ LineName WRITE setLineName)
    Q_PROPERTY(int MediaMode READ MediaMode WRITE setMediaMode)
    Q_PROPERTY(int CallPrivilege READ CallPrivilege WRITE setCallPrivilege)
    Q_PROPERTY(bool LineOpen READ LineOpen WRITE setLineOpen)
    Q_PROPERTY(int LineDeviceCount READ LineDeviceCount)
    Q_PROPERTY(int LineCapability READ LineCapability)
    Q_PROPERTY(int RingTimeout READ ringTimeout WRITE setRingTimeout)
    Q_PROPERTY(int ReopenInterval READ reopenInterval WRITE setReopenInterval)

public:
    /** The caller-ID commands tried in turn; LineCapability is 1 + the index of the one accepted.
     */
    static const QByteArrayList CallerIdCommands;
    static constexpr int DefaultBaud = 9600;
    /** How long LineOpen waits for a network source, and LineCapability probes one. */
    static constexpr int NetworkOpenTimeoutMs = 5000;
    static constexpr int NetworkProbeTimeoutMs = 1000;

    explicit TamTapiPro(QObject* parent = nullptr);
    ~TamTapiPro() override;

    QString LineName() const { return m_lineName; }
    void setLineName(const QString& name);
    int MediaMode() const { return m_mediaMode; }
    void setMediaMode(int mode) { m_mediaMode = mode; }
    int CallPrivilege() const { return m_callPrivilege; }
    void setCallPrivilege(int privilege) { m_callPrivilege = privilege; }

    /** True while the line is open and its modem prepared. */
    bool LineOpen() const { return m_open; }
    /** true opens and prepares the selected line (throws ETapiError); false closes it. */
    void setLineOpen(bool open);

    /** Enumerates the lines afresh; GetLineName reads from that enumeration. */
    int LineDeviceCount();
    Q_INVOKABLE QString GetLineName(int lineId);
    /**
     * Above 0 when the selected line's modem accepts a caller-ID command (1 + its index
     * in CallerIdCommands); 0 when the device is missing, cannot be opened, stays silent
     * or refuses them all. Probing takes at most about half a second per silent command.
     */
    int LineCapability();
    /**
     * Why LineCapability() found the selected line unusable ("the device ... does not
     * exist", "line busy: ...", "no answer from the modem to ..."); empty when it is usable
     * or has not been probed.
     */
    QString LineRefusal() const { return m_refusal; }
    /** True when that reason is another program holding the device. */
    bool LineBusy() const { return m_busy; }

    /** Milliseconds without a ring after which a call counts as over (default 8000). */
    int ringTimeout() const { return m_ringTimeoutMs; }
    void setRingTimeout(int ms);
    /** Milliseconds between attempts to reopen a failed line (default 2000). */
    int reopenInterval() const { return m_reopenTimer.interval(); }
    void setReopenInterval(int ms) { m_reopenTimer.setInterval(qMax(10, ms)); }
    /** The network line underneath, for its back-off settings and reconnection signals. */
    NetworkLine* networkLine() const { return m_net; }

Q_SIGNALS:
    /** flags: 8 number valid, 4 name valid, 1 number withheld. */
    void OnCallerID(const QString& number, const QString& name, int flags);
    /** "OFFERING" when a call starts, "IDLE" when it is over. */
    void OnCallState(const QString& state);
    /** The open line failed, or reopening it failed for a new reason; for the log. */
    void lineFault(const QString& message);
    /** A line that had failed is open and prepared again. */
    void lineRestored();

private:
    struct Target
    {
        QString path;
        int baud = DefaultBaud;
    };
    static Target targetOf(const QString& lineName);
    ModemLine::Script openScript() const;
    /** Marks the selected line unusable for reason; returns the capability 0. */
    int refuse(const QString& reason);

    void onReady(int candidate);
    void onFailed(const QString& message);
    void onReport(const CallerIdParser::Report& report);
    void deliverReport();
    void processReport(const CallerIdParser::Report& report);
    void onFault(const QString& message);
    void tryReopen();
    void processNetworkReport(const CallerIdParser::Report& report);
    void openNetworkLine();
    int networkCapability();
    void onNetworkFault(const QString& message);
    void onNetworkRestored();
    void startCall();
    void endCall();

    QString m_lineName;
    int m_mediaMode = 0;
    int m_callPrivilege = 0;
    int m_capability = -1;
    QString m_refusal;
    bool m_busy = false;
    int m_openCapability = 0;
    bool m_open = false;
    bool m_wantOpen = false;
    bool m_opening = false;
    /** Counts the closings asked for, so that an opening can tell it was called off. */
    int m_closings = 0;
    QString m_openPath;
    QString m_lastFault;
    QStringList m_lines;

    ModemLine* m_modem = nullptr;
    NetworkLine* m_net = nullptr;
    /** The open (or reconnecting) line is a network source, not a modem. */
    bool m_network = false;
    bool m_inCall = false;
    QQueue<CallerIdParser::Report> m_pendingReports;
    /** The reports of this call that the modem repeats with every ring, each told once. */
    QList<CallerIdParser::Report> m_repeatedThisCall;
    /** This call had a caller-ID block, and a ring came after it. */
    bool m_blockThisCall = false;
    bool m_ringAfterBlock = false;
    int m_ringTimeoutMs = 8000;
    QTimer m_ringTimer;
    QTimer m_reopenTimer;
};
