#pragma once
/**
 * One telephone line as the telephony control sees it, whatever carries it: a serial
 * caller-ID modem (ModemLine), a network caller-ID source (NetworkLine), and the kinds
 * still to come. create() makes the line object a line name calls for; adding a kind of
 * line means a class of its own and a branch there, nothing outside this folder.
 *
 * A line object opens its line, keeps it open until it is closed (reopening or
 * reconnecting it by itself after a fault) and tells what happens on it as Reports. When a
 * call is over is the line's to say: a modem guesses it from rings that stop, a network
 * source says so. The control keeps the call state that its users see.
 */
#include "common/TCall.h"

#include <QObject>
#include <QString>
#include <memory>

class TelephonyLine : public QObject
{
    Q_OBJECT

public:
    struct Report
    {
        enum Kind
        {
            /** A call is offered: it rings (again, with rings counted, when the line counts). */
            Offering,
            /** The caller of the call offered: number, name and flags as OnCallerID has them. */
            CallerId,
            /** The call was answered (a line that can tell). */
            Answered,
            /**
             * One call of a line that carries several at once is over; outcome and duration
             * tell how it went. Idle follows once no call is left.
             */
            Ended,
            /** No call is in progress any more; outcome and duration tell how the last ended. */
            Idle,
            /** The open line failed, or bringing it back failed; text says why. */
            Fault,
            /** A line that had failed is open again. */
            Restored
        };
        Kind kind = Idle;
        QString number;
        QString name;
        int flags = 0;
        /** CallerId: the report holds all the line will tell of this caller. */
        bool complete = false;
        QString text;
        /** The short label of the line the call is on; empty when the line has none. */
        QString line;
        /**
         * The line's own name for the call the report is about (a Fritz!Box's connection
         * id, an NCID server's line); empty on a line that carries one call at a time.
         */
        QString call;
        /** Offering: the rings counted so far (0 when not counted). */
        int rings = 0;
        /** Ended, Idle: how the call went, and for how long it was talked (-1: unknown). */
        TCall::Outcome outcome = TCall::Outcome::Unknown;
        int durationSeconds = -1;
    };

    /** How a line is timed; each kind uses what applies to it. */
    struct Timing
    {
        /** Without a ring for this long a call counts as over, on a line that cannot tell. */
        int ringTimeoutMs = 8000;
        /** Between attempts to reopen a failed line that does not back off by itself. */
        int reopenIntervalMs = 2000;
    };

    /** The line object for lineName: a SIP account gives a SipLine, a network source's URL a
     * NetworkLine, any other name a ModemLine. */
    static std::unique_ptr<TelephonyLine> create(const QString& lineName);

    /** What stands in the way of opening a line, as far as it shows without opening it. */
    enum class NameProblem
    {
        None,
        /** A modem's device that is not there (a typing error, a modem unplugged). */
        NoDevice,
        /** The name is that of a file or folder, not of a device. */
        NotADevice,
        /** The device is there, but this user may not read and write it. */
        NoAccess
    };
    /**
     * Checks lineName without opening it, fast enough for each key press: only what the
     * file system tells of a modem's device. A network source's URL has nothing to check
     * before it is tried; neither has an empty name, which leaves the choice to the start-up.
     */
    static NameProblem problemOf(const QString& lineName);

    using QObject::QObject;

    /**
     * Opens lineName and returns once it is ready; events keep being dispatched meanwhile.
     * Throws ETapiError with the reason when it does not open. A kind of line that can wait
     * for its source (a network one) keeps looking for it in the background after that,
     * until close().
     */
    virtual void open(const QString& lineName) = 0;
    /** Closes the line and stops bringing it back; a call in progress is forgotten. */
    virtual void close() = 0;
    /** True while the line is open and ready to report calls. */
    virtual bool isOpen() const = 0;
    /** True when the line is open and lineName names it, however it is spelt. */
    virtual bool isOpenOn(const QString& lineName) const = 0;
    /** The open line's capability (above 0). */
    virtual int capability() const = 0;
    /**
     * Tries lineName without keeping it, on an object that holds no line: its capability
     * above 0, or 0 with the reason in refusal().
     */
    virtual int probe(const QString& lineName) = 0;
    /**
     * True when the line can answer a call and hang it up again (a modem); a call monitor
     * only watches calls that the telephone system handles.
     */
    virtual bool canHangUp() const { return false; }
    /**
     * Answers the call in progress named call (empty on a line of one call at a time) and
     * hangs it up after a short pause, so that the caller hears the call end; the call
     * then ends as a call on that line ends. False when the line cannot hang up, or has no
     * such call ringing.
     */
    virtual bool rejectCall(const QString& /*call*/) { return false; }
    /** While paused, a line that can hold its source back reads nothing more. */
    virtual void setPaused(bool /*paused*/) {}
    virtual void setTiming(const Timing& /*timing*/) {}

    /** The name the line was opened with, kept while it is brought back; for messages. */
    QString name() const { return m_name; }
    /** Why the last probe() refused its line. */
    QString refusal() const { return m_refusal; }
    /** True when that reason is another program holding the line. */
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void report(const TelephonyLine::Report& report);

protected:
    /** Marks the probed line unusable for reason; returns the capability 0. */
    int refuse(const QString& reason, bool busy = false)
    {
        m_refusal = reason;
        m_busy = busy;
        return 0;
    }
    void tell(Report::Kind kind, const QString& text = QString())
    {
        Report r;
        r.kind = kind;
        r.text = text;
        Q_EMIT report(r);
    }

    QString m_name;

private:
    QString m_refusal;
    bool m_busy = false;
};
