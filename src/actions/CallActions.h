#pragma once
/**
 * The call actions: programs to run and HTTP requests to send when a call comes in, is
 * missed, answered or blocked, each described by a section [Action NAME] of the settings
 * (ActionDefinition). They are one of the call's outputs (CallOutput): they hear of a call after
 * the call-sharing and NCID clients have their lines, and they do their work later, from the
 * event loop, so that no action ever delays the call to anyone.
 *
 *     CallActions actions;
 *     outputs.add(&actions);  // started and told of every call with the other outputs
 *
 * incoming and blocked fire when the call is handed on (a blocked call fires only actions
 * that list blocked), missed and answered when it ends, if its line can tell (a modem
 * cannot). Each action fires at most once per event of a call.
 */
#include "actions/ActionDefinition.h"
#include "actions/ActionTemplate.h"
#include "actions/HttpActions.h"
#include "actions/ProgramActions.h"
#include "sharing/CallOutput.h"

#include <QList>
#include <QObject>

class CallActions : public QObject, public CallOutput
{
    Q_OBJECT
public:
    explicit CallActions(QObject* parent = nullptr);

    /** Reads the actions and the limit of programs run at once; the reasons of those refused. */
    QString start(TAppSettings& settings) override;
    void sendCall(const TCall& call) override;
    void sendCallEnded(const TCall& call) override;

    const QList<ActionDefinition>& actions() const { return m_actions; }
    ProgramActions& programs() { return m_programs; }
    HttpActions& requests() { return m_http; }

    /** The HTTP request definition makes for facts: address, headers and body filled in. */
    static HttpActions::Request requestFor(const ActionDefinition& definition,
                                           const CallFacts& facts);
    /** The program run definition makes for facts. */
    static ProgramActions::Run runFor(const ActionDefinition& definition, const CallFacts& facts);

    /** Events of calls waiting for the event loop at most; one past it is dropped. */
    static constexpr int MaxQueued = 64;

private:
    void fire(const TCall& call, unsigned event);
    void dispatch();

    QList<ActionDefinition> m_actions;
    ProgramActions m_programs;
    HttpActions m_http;
    struct Fired
    {
        quint64 id;
        unsigned events;
    };
    /** The events fired of the last calls, so that a call handled again fires nothing twice. */
    QList<Fired> m_fired;
    static constexpr int MaxCallsKept = 16;
    QList<QPair<int, CallFacts>> m_queued;
    bool m_dispatchPending = false;
};
