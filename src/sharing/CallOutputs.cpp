/*
 * Keeps every output in one list, starts them all and hands each call to them in list order, while
 * remembering the calls that went out and have not ended (at most MaxCallsOut) so that later
 * progress and the end can be matched to them. sendCall records a call, sendCallChanged merges new
 * progress into the recorded copy and passes it on only when something changed, and sendCallEnded
 * passes the end on once and forgets the call. Each added output gets a status listener that
 * re-emits statusChanged. The destructor and remove clear that listener, because it captures this.
 */
#include "sharing/CallOutputs.h"

#include "settings/Settings.h"
#include "sharing/TIPCServer.h"
#include "sharing/TMqttPublisher.h"
#include "sharing/TNcidServer.h"

#include <algorithm>

// The three built-in outputs have this object as their Qt parent, so it owns them; outputs given
// to add() stay their owner's.
CallOutputs::CallOutputs(QObject* parent)
    : QObject(parent), m_sharing(new TIPCServer(this)), m_ncid(new TNcidServer(this)),
      m_mqtt(new TMqttPublisher(this))
{
    // The Ringtell clients come first: they have their line before anything else is done.
    for (CallOutput* output : {static_cast<CallOutput*>(m_sharing),
                               static_cast<CallOutput*>(m_ncid), static_cast<CallOutput*>(m_mqtt)})
        add(output);
}

// An added output may outlive this object, so its listener must no longer reach the destroyed
// this.
CallOutputs::~CallOutputs()
{
    for (CallOutput* output : m_outputs)
        output->setStatusListener({});
}

// Every output is started even after one fails; an empty text means that output works, and the
// errors keep the list's order.
QStringList CallOutputs::start(TAppSettings& settings)
{
    QStringList errors;
    for (CallOutput* output : m_outputs) {
        const QString error = output->start(settings);
        if (!error.isEmpty())
            errors << error;
    }
    return errors;
}

void CallOutputs::add(CallOutput* output)
{
    m_outputs.push_back(output);
    output->setStatusListener([this] { Q_EMIT statusChanged(); });
}

void CallOutputs::remove(CallOutput* output)
{
    // Removes every occurrence. An output that is not in the list only loses its listener.
    std::erase(m_outputs, output);
    output->setStatusListener({});
}

namespace {

/** The same call: one the outputs were given, seen again later. */
bool sameCall(const TCall& a, const TCall& b)
{
    // A nonzero id on either side decides alone, so id 5 and id 0 are different calls even at the
    // same time and number; only two id-0 calls are compared by time and number.
    if (a.id != 0 || b.id != 0)
        return a.id == b.id;
    return a.time == b.time && a.number == b.number;
}

/** Takes what a call learns after it went out: its line, its rings and whether it was answered. */
bool takeProgress(TCall& sent, const TCall& later)
{
    // Moves a call only forward: the label only to a non-empty one, rings only upward (sent 2,
    // later 1 keeps 2), the state only to Answered, the outcome only to a known one. Returns
    // whether any field changed.
    bool changed = false;
    const auto take = [&](auto& field, const auto& value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    if (!later.lineLabel.isEmpty())
        take(sent.lineLabel, later.lineLabel);
    if (later.rings > sent.rings)
        take(sent.rings, later.rings);
    if (later.state == TCall::State::Answered)
        take(sent.state, later.state);
    if (later.outcome != TCall::Outcome::Unknown)
        take(sent.outcome, later.outcome);
    return changed;
}

} // namespace

void CallOutputs::sendCall(const TCall& call)
{
    // A call handled again (a name came after its number) is the same call.
    m_callsOut.removeIf([&](const TCall& out) { return sameCall(out, call); });
    // The earlier copy is already gone, so a re-sent call never counts twice; with 16 calls
    // followed, a new one drops the oldest and the count stays 16.
    if (m_callsOut.size() >= MaxCallsOut)
        m_callsOut.removeFirst();
    m_callsOut.append(call);
    for (CallOutput* output : m_outputs)
        output->sendCall(call);
}

// The outputs get the merged copy, so fields the later call lacks are kept; the first matching
// call decides and an unchanged one reaches no output.
void CallOutputs::sendCallChanged(const TCall& call)
{
    for (TCall& out : m_callsOut) {
        if (!sameCall(out, call))
            continue;
        if (!takeProgress(out, call))
            return;
        for (CallOutput* output : m_outputs)
            output->sendCallChanged(out);
        return;
    }
}

void CallOutputs::sendCallEnded(const TCall& ended)
{
    const auto found = std::find_if(m_callsOut.begin(), m_callsOut.end(),
                                    [&](const TCall& out) { return sameCall(out, ended); });
    if (found == m_callsOut.end())
        return; // never went out, or its end has been told
    // Copied before erase, which would invalidate found.
    TCall call = *found;
    m_callsOut.erase(found);
    takeProgress(call, ended);
    // Unlike the progress fields, the duration is taken as ended tells it, and the state becomes
    // Ended whatever it was.
    call.durationSeconds = ended.durationSeconds;
    call.state = TCall::State::Ended;
    for (CallOutput* output : m_outputs)
        output->sendCallEnded(call);
}

// Stays true until each recorded call has ended or been pushed out by the limit.
bool CallOutputs::callsInProgress() const
{
    return !m_callsOut.isEmpty();
}

QString CallOutputs::sharingStatus() const
{
    return m_sharing->status();
}

QStringList CallOutputs::otherStatus() const
{
    QStringList parts;
    for (CallOutput* output : m_outputs) {
        // The call-sharing server is left out because sharingStatus() reports it on its own.
        if (output == m_sharing)
            continue;
        const QString part = output->status();
        if (!part.isEmpty())
            parts << part;
    }
    return parts;
}

TIPCServer& CallOutputs::callSharing() const
{
    return *m_sharing;
}

TNcidServer& CallOutputs::ncid() const
{
    return *m_ncid;
}

TMqttPublisher& CallOutputs::mqtt() const
{
    return *m_mqtt;
}
