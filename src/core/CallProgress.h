#pragma once
/**
 * How each call on the line goes on besides its caller: the short label of its line, the
 * rings, the answer, and how and when it ended, kept per call of the line.
 *
 * A line tells these facts before its caller (an NCID server's rings, a Fritz!Box's
 * called number), while the call is gathered and handled, and after it has gone out. A
 * source with overlapping calls (a Fritz!Box, an NCID server with several lines) tells
 * them per call, and each call ends on its own: its outcome reaches the outputs and the
 * history when that call ends, not when the last call on the box does.
 *
 *     progress.lineReport(report);           // every report of the line but its faults
 *     progress.takeFacts(callerReport);      // before a caller is gathered
 *     progress.gathered(gather.add(...));    // the call the caller went into
 *     progress.handedOn(call);               // the call went out to everyone
 *
 * Facts that come while a call is still gathered or handled go into that call in the
 * gather; once it has gone out, each change is told to onChanged, and its end to onEnded
 * (an end that came earlier is told as soon as the call has gone out).
 */
#include "common/TCall.h"
#include "core/CallGather.h"
#include "telephony/TelephonyLine.h"

#include <QList>

#include <functional>

class CallProgress
{
public:
    /** Calls kept at most; a source that never ends its calls loses the oldest. */
    static constexpr int MaxCalls = 16;

    explicit CallProgress(CallGather& gather) : m_gather(gather) {}

    /** A call that has gone out moved on: it rang again, was answered, or got its label. */
    void setOnChanged(std::function<void(const TCall&)> onChanged)
    {
        m_onChanged = std::move(onChanged);
    }
    /** A call that has gone out ended; its outcome and duration are set as the line told. */
    void setOnEnded(std::function<void(const TCall&)> onEnded) { m_onEnded = std::move(onEnded); }

    /** What the line told: rings, the caller's line, an answer, a call's or the line's end. */
    void lineReport(const TelephonyLine::Report& report);
    /**
     * The caller about to be gathered gets what its line told of its call so far, and
     * whether the line tells all of the caller in it.
     */
    void takeFacts(CallGather::Report& callerReport);
    /** The caller went into the gathered call with this id. */
    void gathered(quint64 callId);
    /** The call has gone out to everyone, as call. */
    void handedOn(const TCall& call);

    /** The calls followed now (those the line has not ended, and ended ones still in hand). */
    int count() const { return int(m_calls.size()); }

private:
    struct LineCall
    {
        /** The line's name for the call (TCall::lineCall). */
        QString key;
        QString label;
        int rings = 0;
        bool answered = false;
        /** The gathered call; 0 until its caller came. */
        quint64 callId = 0;
        /** The line ended it; told once it has gone out. */
        bool ended = false;
        TCall::Outcome outcome = TCall::Outcome::Unknown;
        int durationSeconds = -1;
        /** The call as it went out, with what came after; valid once handedOn. */
        TCall sent;
        bool handedOn = false;
    };

    /** The call the line names key, which has not ended; made when there is none. */
    LineCall& live(const QString& key);
    LineCall* byCallId(quint64 callId);
    /** Writes the line's facts into the call, wherever it is now, and tells a change. */
    void update(LineCall& lineCall);
    /** The line ended the call; told now when it has gone out, else once it has. */
    void end(qsizetype index, TCall::Outcome outcome, int durationSeconds);
    static void applyFacts(const LineCall& from, TCall& call);

    CallGather& m_gather;
    QList<LineCall> m_calls;
    /** The line's name for the call whose caller comes next, and whether it is all of it. */
    QString m_callerKey;
    bool m_callerComplete = false;
    std::function<void(const TCall&)> m_onChanged;
    std::function<void(const TCall&)> m_onEnded;
};
