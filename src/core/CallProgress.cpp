/*
 * Tracks each line call's progress (label, rings, answer, end) by its line key in m_calls, and
 * ties it to a gathered call id once its caller has been gathered. A caller-ID report leaves its
 * key in m_callerKey. takeFacts then copies the line's facts into the caller report, and gathered
 * binds the resulting call id. Changes go into the call still in m_gather and, once handedOn has
 * stored what was sent, out through m_onChanged. An end goes out through m_onEnded, at once or,
 * for a call still in hand, when it is handed on; a line call that never got a caller is dropped
 * on its end without a notice.
 */
#include "core/CallProgress.h"

void CallProgress::lineReport(const TelephonyLine::Report& report)
{
    switch (report.kind) {
    case TelephonyLine::Report::CallerId: {
        // Kept for takeFacts and gathered, which run for this caller report afterwards.
        m_callerKey = report.call;
        m_callerComplete = report.complete;
        LineCall& call = live(report.call);
        if (!report.line.isEmpty())
            call.label = report.line;
        break;
    }
    case TelephonyLine::Report::Offering: {
        LineCall& call = live(report.call);
        if (call.label.isEmpty() && !report.line.isEmpty())
            call.label = report.line;
        // Only a higher ring count updates, so a repeated or stale offering report sends no
        // change.
        if (report.rings > call.rings) {
            call.rings = report.rings;
            update(call);
        }
        break;
    }
    case TelephonyLine::Report::Answered: {
        LineCall& call = live(report.call);
        // Updated once per call; a repeated answer report changes nothing.
        if (!call.answered) {
            call.answered = true;
            update(call);
        }
        break;
    }
    case TelephonyLine::Report::Ended:
        // Only the first live call with this key ends, and the loop stops at once because end may
        // remove that entry.
        for (qsizetype i = 0; i < m_calls.size(); ++i) {
            if (!m_calls[i].ended && m_calls[i].key == report.call) {
                end(i, report.outcome, report.durationSeconds);
                break;
            }
        }
        break;
    case TelephonyLine::Report::Idle:
        // Whatever the line has not ended by itself (all of a modem's) ends with it.
        for (qsizetype i = 0; i < m_calls.size();) {
            // end may remove the entry, which shifts the next one into index i, so i only advances
            // when the size is unchanged. Example: with three live calls that were all handed on,
            // each end removes index 0 and i stays 0 until the list is empty.
            const qsizetype before = m_calls.size();
            if (!m_calls[i].ended)
                end(i, report.outcome, report.durationSeconds);
            if (m_calls.size() == before)
                ++i;
        }
        break;
    case TelephonyLine::Report::Fault:
    case TelephonyLine::Report::Restored:
        break;
    }
}

void CallProgress::takeFacts(CallGather::Report& callerReport)
{
    // live creates an entry for the key when none is live, so the report always has a line call to
    // take facts from.
    const LineCall& call = live(m_callerKey);
    callerReport.call.lineCall = call.key;
    callerReport.call.lineLabel = call.label;
    callerReport.call.rings = call.rings;
    callerReport.complete = m_callerComplete;
}

void CallProgress::gathered(quint64 callId)
{
    // The caller state is cleared first, so the next caller report starts without it.
    const QString key = m_callerKey;
    m_callerKey.clear();
    m_callerComplete = false;
    LineCall* call = &live(key);
    // A live entry already bound to another call id means a second caller under the same key. That
    // entry ends with an unknown outcome, and a fresh one, keeping the label, takes this id.
    if (call->callId != 0 && call->callId != callId) {
        // Another caller on the line before the end of the one before: that one is over,
        // and this one starts with what its line told of it.
        LineCall next;
        next.key = key;
        next.label = call->label;
        // end may remove the entry or announce it; the new entry is appended afterwards and
        // reached through last, because removal or append can move elements.
        end(call - m_calls.data(), TCall::Outcome::Unknown, -1);
        m_calls.append(next);
        call = &m_calls.last();
    }
    call->callId = callId;
}

void CallProgress::handedOn(const TCall& call)
{
    LineCall* lineCall = byCallId(call.id);
    if (!lineCall)
        return;
    // The copy kept as sent is what later facts are applied to and reported from.
    lineCall->sent = call;
    lineCall->handedOn = true;
    if (!lineCall->ended)
        return;
    // It ended while it was in hand: now that everyone has it, its end follows.
    TCall ended = lineCall->sent;
    applyFacts(*lineCall, ended);
    m_calls.removeAt(lineCall - m_calls.data());
    if (m_onEnded)
        m_onEnded(ended);
}

CallProgress::LineCall& CallProgress::live(const QString& key)
{
    for (LineCall& call : m_calls) {
        if (!call.ended && call.key == key)
            return call;
    }
    // At MaxCalls the oldest entry is dropped, whatever its state, to make room.
    if (m_calls.size() >= MaxCalls)
        m_calls.removeFirst();
    LineCall call;
    call.key = key;
    m_calls.append(call);
    return m_calls.last();
}

CallProgress::LineCall* CallProgress::byCallId(quint64 callId)
{
    if (callId == 0)
        return nullptr;
    for (LineCall& call : m_calls) {
        if (call.callId == callId)
            return &call;
    }
    return nullptr;
}

void CallProgress::update(LineCall& lineCall)
{
    // Without a call id the facts stay on the line call until gathered binds one; takeFacts
    // already carried them into the caller report.
    if (lineCall.callId == 0)
        return; // kept for its caller
    // The call still in the gatherer gets the facts too, so when it is handed on later it already
    // carries them.
    if (TCall* inHand = m_gather.find(lineCall.callId))
        applyFacts(lineCall, *inHand);
    if (!lineCall.handedOn)
        return;
    applyFacts(lineCall, lineCall.sent);
    if (m_onChanged)
        m_onChanged(lineCall.sent);
}

void CallProgress::end(qsizetype index, TCall::Outcome outcome, int durationSeconds)
{
    LineCall& lineCall = m_calls[index];
    lineCall.ended = true;
    // A line that saw the answer knows better than one that only saw the end.
    if (outcome != TCall::Outcome::Unknown)
        lineCall.outcome = outcome;
    else if (lineCall.answered)
        lineCall.outcome = TCall::Outcome::Answered;
    // The duration is stored as given, including -1 when gathered ends a superseded call.
    lineCall.durationSeconds = durationSeconds;
    if (lineCall.callId == 0) {
        // No caller came, so nobody heard of this call.
        m_calls.removeAt(index);
        return;
    }
    // A call still gathering or waiting receives the end's facts now; its own end notice follows
    // in handedOn.
    if (TCall* inHand = m_gather.find(lineCall.callId))
        applyFacts(lineCall, *inHand);
    if (!lineCall.handedOn)
        return; // told once it has gone out
    TCall ended = lineCall.sent;
    applyFacts(lineCall, ended);
    m_calls.removeAt(index);
    if (m_onEnded)
        m_onEnded(ended);
}

void CallProgress::applyFacts(const LineCall& from, TCall& call)
{
    if (!from.label.isEmpty())
        call.lineLabel = from.label;
    // Rings never go down.
    call.rings = qMax(call.rings, from.rings);
    if (from.answered) {
        // Only a ringing call turns Answered; other states stay as they are, but the outcome
        // becomes Answered either way.
        if (call.state == TCall::State::Ringing)
            call.state = TCall::State::Answered;
        call.outcome = TCall::Outcome::Answered;
    }
    // A known outcome from the end overrides the Answered set just above; an unknown one leaves
    // it.
    if (from.ended) {
        if (from.outcome != TCall::Outcome::Unknown)
            call.outcome = from.outcome;
        call.durationSeconds = from.durationSeconds;
    }
}
