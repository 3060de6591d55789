#pragma once
/**
 * The calls a line has reported and the call handler has not finished with.
 *
 * A line tells a call in pieces: a number, a name that may follow it a moment later, the
 * end of the call. The handler gathers for a short while before it hands a call on, and
 * while it waits (or looks the caller up, or speaks) more reports arrive. Each report
 * goes into the call it continues; one that names another caller opens a call of its
 * own, which waits for its turn behind the one in hand. An end that arrives while a call
 * is in hand ends that call after it has been handed on, so that a call and its hang-up
 * in one packet still reach everyone with their number and name.
 *
 *     gather.add(report, handling);   // a line event: the id of the call it went into
 *     gather.end(handling);           // the line is idle
 *     ... handle gather.current() ...
 *     gather.finishCurrent();         // the values become "NO DATA" if it ended meanwhile
 *     if (gather.next()) ... handle the next call ...
 *
 * How each call goes on after its caller (rings, answer, end) is CallProgress's.
 */
#include "common/TCall.h"

#include <QDeadlineTimer>
#include <QList>

class CallGather
{
public:
    /**
     * What one report of the line says about its call: its number (number, digits and
     * withheld) when hasNumber, its name (name and lineName) when hasName, the label of
     * its line when call.lineLabel is not empty, and the rings counted so far.
     */
    struct Report
    {
        TCall call;
        bool hasNumber = false;
        bool hasName = false;
        /** The line tells nothing more of this caller (a whole caller-ID message). */
        bool complete = false;
    };

    /** The report of a line event: the number as reported, or withheld, and the name. */
    static Report lineReport(const QString& number, bool hasNumber, bool withheld,
                             const QString& name, bool hasName);

    /**
     * How long a call's reports are gathered at most before it is handed on. A call whose
     * caller is complete (a whole message, or its number and its name) goes at once.
     */
    static constexpr int GatherMs = 500;
    /** Calls beyond this many waiting are dropped, oldest first (a line flooding reports). */
    static constexpr int MaxWaiting = 64;

    /**
     * The call in hand, or the last one handed on. Its number and name are the current
     * caller's values: "NO DATA" once a call has ended, empty before the first call.
     */
    const TCall& current() const { return m_current; }
    TCall& current() { return m_current; }
    /** The call with this id while it is current or waits; null once it is gone from here. */
    TCall* find(quint64 id);

    /**
     * Takes one report. While a call is in hand (handling) it goes into the newest call
     * that it continues, else it opens a waiting call. Otherwise it continues the current
     * call or starts a new one; either way current() is then the call to handle.
     * Returns the id of the call the report went into.
     */
    quint64 add(const Report& report, bool handling);
    /**
     * The line has no call any more. While a call is in hand the newest call is marked to
     * end once handed on, and false is returned; otherwise the current call ends now and
     * true is returned.
     */
    bool end(bool handling);
    /** The call in hand has been handed on: true when its end was due (it has now ended). */
    bool finishCurrent();
    /** Makes the next waiting call current; false when none waits. */
    bool next();
    /** Milliseconds left of the current call's gathering; 0 once its caller is complete. */
    int gatherLeftMs() const
    {
        return m_currentPieces.complete() ? 0 : int(m_currentGather.remainingTime());
    }
    int waitingCount() const { return int(m_waiting.size()); }

private:
    /** What a call's reports have brought so far. */
    struct Pieces
    {
        bool number = false;
        bool name = false;
        bool whole = false;
        bool complete() const { return whole || (number && name); }
        void add(const Report& report)
        {
            number = number || report.hasNumber;
            name = name || report.hasName;
            whole = whole || report.complete;
        }
    };
    struct Waiting
    {
        TCall call;
        QDeadlineTimer gather;
        Pieces pieces;
        bool ended = false;
    };

    /**
     * A new call: no number, no name, as the values stand between calls ("NO DATA" once a
     * call has ended, or will have ended when this one comes: afterEnd).
     */
    TCall freshCall(bool afterEnd);
    static bool continues(const TCall& call, const Report& report);
    static void apply(TCall& call, const Report& report);
    void endCurrent();

    TCall m_current;
    quint64 m_lastId = 0;
    QDeadlineTimer m_currentGather;
    Pieces m_currentPieces;
    /** The current call is live: reports may still continue it. */
    bool m_currentOpen = false;
    /** The line ended the call in hand; its end is due once it has been handed on. */
    bool m_currentEnded = false;
    /** The values between calls: empty at first, "NO DATA" once a call has ended. */
    bool m_anyEnded = false;
    QList<Waiting> m_waiting;
};
