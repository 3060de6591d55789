#pragma once
/**
 * The telephony control: watches one telephone line and reports callers and the end of
 * calls.
 *
 * Lines are the machine's serial devices plus the line named by the "Modem" setting. A
 * line name is a device path of a serial caller-ID modem (a pseudo-terminal too; see
 * ModemLine) or the URL of a network source, a Fritz!Box call monitor
 * ("fritzbox://HOST[:PORT]") or an NCID server ("ncid://HOST[:PORT]"; see NetworkLine), or
 * a SIP account the line registers at ("sip:USER@REGISTRAR"; see SipLine).
 * The control holds one line object (TelephonyLine) made for the name, and every kind of
 * line behaves the same to its users.
 *
 * Setting LineOpen to true returns when the line is ready or throws ETapiError; while it
 * waits, events keep being dispatched. Everything after that is asynchronous: a line that
 * fails is reported by lineFault, ends the call in progress with "IDLE" and is brought
 * back by the line itself (a modem once its device is back, a network source with
 * back-off); lineRestored tells when it is open again. A network source that cannot be
 * reached when LineOpen is set throws as a modem would, and is then looked for in the
 * background until LineOpen is set to false.
 */
#include "telephony/CallerIdParser.h"
#include "telephony/ETapiError.h"
#include "telephony/NetworkLine.h"
#include "telephony/TelephonyLine.h"

#include <QObject>
#include <QQueue>
#include <QStringList>
#include <memory>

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
    /** The media mode of a line that carries a data modem's calls. */
    static constexpr int MediaModeDataModem = 16;
    /** Call privileges: the calls of the line may be answered (owner) and watched (monitor). */
    static constexpr int PrivilegeMonitor = 2;
    static constexpr int PrivilegeOwner = 4;
    static constexpr int PrivilegeOwnerMonitor = PrivilegeOwner | PrivilegeMonitor;

    explicit TamTapiPro(QObject* parent = nullptr);
    ~TamTapiPro() override;

    QString LineName() const { return m_lineName; }
    void setLineName(const QString& name);
    int MediaMode() const { return m_mediaMode; }
    void setMediaMode(int mode) { m_mediaMode = mode; }
    int CallPrivilege() const { return m_callPrivilege; }
    void setCallPrivilege(int privilege) { m_callPrivilege = privilege; }

    /** True while the line is open and ready to report calls. */
    bool LineOpen() const { return m_line && m_line->isOpen(); }
    /** true opens and prepares the selected line (throws ETapiError); false closes it. */
    void setLineOpen(bool open);

    /** True when the open line can answer and hang up a call (see TelephonyLine). */
    bool canHangUp() const { return m_line && m_line->isOpen() && m_line->canHangUp(); }
    /**
     * Answers the call named call (TCall::lineCall) and hangs it up after a pause, on a
     * line that can; false when the line cannot or the call is not ringing any more.
     */
    bool rejectCall(const QString& call) { return canHangUp() && m_line->rejectCall(call); }
    /**
     * Does with a blocked call what BlockAction says: "hangup" rejects it (rejectCall),
     * "ignore" (the default, and any other text) lets it ring. True when it is hung up.
     */
    bool rejectBlocked(const QString& call);

    /** Enumerates the lines afresh; GetLineName reads from that enumeration. */
    int LineDeviceCount();
    Q_INVOKABLE QString GetLineName(int lineId);
    /**
     * Above 0 when the selected line can report callers: for a modem, 1 + the index in
     * ModemLine::CallerIdCommands of the command it accepts, for a network source 1 when it
     * answers. 0 when the line is missing, cannot be opened, stays silent or refuses them
     * all. Probing a modem takes at most about half a second per silent command.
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

    /** Milliseconds without a ring after which a modem's call counts as over (default 8000). */
    int ringTimeout() const { return m_timing.ringTimeoutMs; }
    void setRingTimeout(int ms);
    /** Milliseconds between attempts to reopen a failed modem (default 2000). */
    int reopenInterval() const { return m_timing.reopenIntervalMs; }
    void setReopenInterval(int ms);
    /**
     * The network line underneath, for its back-off settings and reconnection signals;
     * null while a line of another kind is held. Asked for before any line was opened, it
     * is made then, and the first network line opened is this one.
     */
    NetworkLine* networkLine();

Q_SIGNALS:
    /** flags: 8 number valid, 4 name valid, 1 number withheld. */
    void OnCallerID(const QString& number, const QString& name, int flags);
    /**
     * "OFFERING" when a call starts, "CONNECTED" when a line that can tell says it was
     * answered, "IDLE" when it is over.
     */
    void OnCallState(const QString& state);
    /**
     * What the line tells of the call besides its caller, just before the matching
     * OnCallerID or OnCallState: its line label (caller and rings), the rings counted, the
     * answer, and at the end how it went and how long it was talked. Report::call tells
     * the overlapping calls of a network source apart; each of them ends with Ended, and
     * the line with Idle once none is left.
     */
    void OnCallReport(const TelephonyLine::Report& report);
    /** The open line failed, or bringing it back failed for a new reason; for the log. */
    void lineFault(const QString& message);
    /** A line that had failed is open and prepared again. */
    void lineRestored();

private:
    /** Makes line the one held, told the timing and heard from. */
    void hold(std::unique_ptr<TelephonyLine> line);
    void onLineReport(const TelephonyLine::Report& report);
    void enqueue(const TelephonyLine::Report& report);
    void deliverReport();
    void startCall();
    void endCall();

    QString m_lineName;
    int m_mediaMode = 0;
    int m_callPrivilege = 0;
    int m_capability = -1;
    QString m_refusal;
    bool m_busy = false;
    bool m_opening = false;
    QString m_lastFault;
    QStringList m_lines;
    TelephonyLine::Timing m_timing;

    std::unique_ptr<TelephonyLine> m_line;
    bool m_inCall = false;
    QQueue<TelephonyLine::Report> m_pendingReports;
};
