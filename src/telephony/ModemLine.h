#pragma once
/**
 * A telephone line behind a serial caller-ID modem. Its name is a device path (a
 * pseudo-terminal too; a name without a leading "/" is under /dev/), optionally ending
 * in ":BAUD" for another speed than 9600 (always 8N1).
 *
 * Opening resets the modem and switches caller ID on with the first of CallerIdCommands
 * it accepts. A modem has no notion of a call's end other than NO CARRIER, so a call also
 * ends when no ring came for the ring timeout. A caller-ID block that comes after a ring
 * that followed the call's own block is a new call; only the "+CLIP:" repeats GSM modems
 * send with every ring are merged. A line that fails is reopened on a timer once its
 * device is back.
 *
 * A call can be rejected: the modem answers it and hangs up after the BlockHangupPause
 * setting (ModemHangUp), and the call is over then.
 */
#include "telephony/CallerIdParser.h"
#include "telephony/ModemHangUp.h"
#include "telephony/ModemPort.h"
#include "telephony/TelephonyLine.h"

#include <QByteArrayList>
#include <QList>
#include <QTimer>

class ModemLine : public TelephonyLine
{
    Q_OBJECT

public:
    /** The caller-ID commands tried in turn; the capability is 1 + the index of the one
     * accepted. */
    static const QByteArrayList CallerIdCommands;
    static constexpr int DefaultBaud = 9600;
    /** Commands must be answered within this many milliseconds while a line is probed. */
    static constexpr int ProbeCommandTimeoutMs = 500;
    /** The longest pause between answering a rejected call and hanging up. */
    static constexpr int MaxHangUpPauseMs = 30000;

    struct Target
    {
        QString path;
        int baud = DefaultBaud;
    };
    /** The device and speed a line name stands for. */
    static Target targetOf(const QString& lineName);
    /** What the file system says against opening lineName's device (see TelephonyLine). */
    static NameProblem problemOf(const QString& lineName);
    /** A modem line's short name for its calls: the LineLabel setting, else the device's base name.
     */
    static QString labelOf(const QString& lineName);

    explicit ModemLine(QObject* parent = nullptr);
    ~ModemLine() override;

    void open(const QString& lineName) override;
    void close() override;
    bool isOpen() const override { return m_port->isReady(); }
    bool isOpenOn(const QString& lineName) const override;
    int capability() const override { return m_capability; }
    int probe(const QString& lineName) override;
    void setTiming(const Timing& timing) override;
    bool canHangUp() const override { return true; }
    bool rejectCall(const QString& call) override;

private:
    static ModemPort::Script openScript();
    void onReady(int candidate);
    void onFailed(const QString& message);
    void onFault(const QString& message);
    void onPortReport(const CallerIdParser::Report& report);
    void tryReopen();
    void onHungUp(bool onHook);
    void endCall();
    void forgetCall();
    bool inCall() const { return m_rings > 0 || m_blockThisCall; }

    ModemPort* m_port;
    ModemHangUp* m_hangUp;
    /** The BlockHangupPause setting, read when the line is opened. */
    int m_hangUpPauseMs = 0;
    Timing m_timing;
    QString m_path;
    /** The short name of the line that its reports carry. */
    QString m_label;
    int m_capability = 0;
    /** The line was open and is to be reopened when it fails. */
    bool m_keepOpen = false;
    QTimer m_reopenTimer;
    QTimer m_ringTimer;
    /** The reports of this call that the modem repeats with every ring, each told once. */
    QList<CallerIdParser::Report> m_repeatedThisCall;
    /** This call had a caller-ID block, and a ring came after it. */
    bool m_blockThisCall = false;
    bool m_ringAfterBlock = false;
    /** Rings of this call so far. */
    int m_rings = 0;
};
