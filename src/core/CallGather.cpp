/*
 * Gathers line reports into calls. With no call in hand, a report continues m_current or replaces
 * it. With one in hand, it extends the newest waiting call (or the current one when none waits),
 * or it queues a new waiting call. Each call gets a rising id from m_lastId, which find uses to
 * reach it while it is current or waiting. Ends that arrive while handling are deferred through
 * the ended flags, and next moves the oldest waiting call, with its own deadline and pieces, into
 * current.
 */
#include "core/CallGather.h"

#include "common/CallerNumber.h"
#include "common/Rt_common.h"

quint64 CallGather::add(const Report& report, bool handling)
{
    if (handling) {
        // Only the newest call is tried; once a later call is queued, older waiting calls are
        // never continued.
        Waiting* newest = m_waiting.isEmpty() ? nullptr : &m_waiting.last();
        TCall& call = newest ? newest->call : m_current;
        const bool ended = newest ? newest->ended : m_currentEnded;
        // An ended call takes no more pieces, so a report after a deferred end opens a waiting
        // call even when it matches.
        if (!ended && continues(call, report)) {
            apply(call, report);
            (newest ? newest->pieces : m_currentPieces).add(report);
            return call.id;
        }
        // With 64 calls already waiting, the oldest is dropped and the new one brings the count
        // back to 64.
        if (m_waiting.size() >= MaxWaiting) {
            // A line flooding reports faster than calls can be handled: keep the newest.
            WriteLog(QStringLiteral("Too many calls waiting; dropped the call from %1")
                         .arg(m_waiting.first().call.number));
            m_waiting.removeFirst();
        }
        // A call queued behind an ended one starts with NO DATA values, because it will be handled
        // after that end. Its gather deadline starts now, not when it becomes current.
        Waiting waiting{freshCall(ended), QDeadlineTimer(GatherMs), Pieces{}, false};
        apply(waiting.call, report);
        waiting.pieces.add(report);
        m_waiting.append(waiting);
        return waiting.call.id;
    }
    // Nothing in hand: a report that continues the last call (a name a moment after its
    // number) has it handled again with what it adds; anything else is a new call.
    if (!m_currentOpen || !continues(m_current, report)) {
        // The pieces reset with the call, so gatherLeftMs counts only what the new call has
        // brought.
        m_current = freshCall(false);
        m_currentPieces = {};
    }
    apply(m_current, report);
    m_currentPieces.add(report);
    m_currentOpen = true;
    // The deadline restarts on every report here, continuing ones included, so each new piece
    // extends gathering by GatherMs.
    m_currentGather.setRemainingTime(GatherMs);
    return m_current.id;
}

TCall* CallGather::find(quint64 id)
{
    // Id 0 is never issued, because ids start at 1 through ++m_lastId.
    if (id == 0)
        return nullptr;
    if (m_current.id == id)
        return &m_current;
    for (Waiting& waiting : m_waiting) {
        if (waiting.call.id == id)
            return &waiting.call;
    }
    return nullptr;
}

bool CallGather::end(bool handling)
{
    if (!handling) {
        endCurrent();
        return true;
    }
    // The end goes to the newest call, the one the line last spoke of; finishCurrent or a later
    // next applies it after handling.
    if (m_waiting.isEmpty())
        m_currentEnded = true;
    else
        m_waiting.last().ended = true;
    return false;
}

bool CallGather::finishCurrent()
{
    if (!m_currentEnded)
        return false;
    endCurrent();
    return true;
}

bool CallGather::next()
{
    if (m_waiting.isEmpty())
        return false;
    // The waiting call's own ended flag carries over, so if the line ended it while it waited,
    // finishCurrent ends it after it has been handled.
    const Waiting waiting = m_waiting.takeFirst();
    m_current = waiting.call;
    m_currentGather = waiting.gather;
    m_currentPieces = waiting.pieces;
    m_currentEnded = waiting.ended;
    m_currentOpen = true;
    return true;
}

TCall CallGather::freshCall(bool afterEnd)
{
    TCall call;
    call.id = ++m_lastId;
    if (afterEnd || m_anyEnded) {
        call.number = TCall::NoData;
        call.name = TCall::NoData;
    }
    return call;
}

CallGather::Report CallGather::lineReport(const QString& number, bool hasNumber, bool withheld,
                                          const QString& name, bool hasName)
{
    Report report;
    if (withheld) {
        report.hasNumber = true;
        report.call.number = TCall::Blocked;
        report.call.withheld = true;
    } else if (hasNumber) {
        report.hasNumber = true;
        report.call.number = FormatCallerID(number);
        report.call.digits = number;
    }
    if (hasName) {
        report.hasName = true;
        report.call.name = name;
        report.call.lineName = name;
    }
    return report;
}

bool CallGather::continues(const TCall& call, const Report& report)
{
    // Overlapping calls of one source are told apart by the source.
    if (!call.lineCall.isEmpty() && report.call.lineCall != call.lineCall)
        return false;
    // A name alone belongs to the call it follows.
    if (!report.hasNumber)
        return true;
    // A number belongs to a call that has none yet, or the same one.
    if (call.digits.isEmpty() && !call.withheld)
        return true;
    // Example: a call with digits 555 is continued by a report with digits 555, but a withheld
    // report opens a new call because withheld differs.
    return call.withheld == report.call.withheld && call.digits == report.call.digits;
}

void CallGather::apply(TCall& call, const Report& report)
{
    if (report.hasNumber) {
        call.number = report.call.number;
        call.digits = report.call.digits;
        call.withheld = report.call.withheld;
        call.fromServer = report.call.fromServer;
    }
    if (report.hasName) {
        call.name = report.call.name;
        call.lineName = report.call.lineName;
    }
    if (!report.call.lineLabel.isEmpty())
        call.lineLabel = report.call.lineLabel;
    if (!report.call.lineCall.isEmpty())
        call.lineCall = report.call.lineCall;
    // Rings only grow, so a late report with a lower count does not lower them.
    call.rings = qMax(call.rings, report.call.rings);
}

void CallGather::endCurrent()
{
    // Number and name become NO DATA and the state becomes Ended. m_anyEnded makes every later
    // fresh call start with NO DATA too.
    m_current = TCall();
    m_current.number = TCall::NoData;
    m_current.name = TCall::NoData;
    m_current.state = TCall::State::Ended;
    m_currentOpen = false;
    m_currentEnded = false;
    m_anyEnded = true;
}
