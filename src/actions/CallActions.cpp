/*
 * Turns calls into program runs and HTTP requests. start reads every action definition and the
 * limit on programs run at once. sendCall and sendCallEnded map a call to one event bit; fire
 * checks that this call has not had that event yet and queues one entry per action that fires on
 * it. dispatch, run later from the event loop, builds a Request or a Run from each entry and hands
 * it to HttpActions or ProgramActions. Queue entries hold indexes into m_actions, so the queue
 * must be emptied whenever start replaces the list.
 */
#include "actions/CallActions.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QTimer>

CallActions::CallActions(QObject* parent) : QObject(parent) {}

QString CallActions::start(TAppSettings& settings)
{
    // The actions come from the settings files through readAll, not from this argument.
    Q_UNUSED(settings);
    QStringList errors;
    m_queued.clear(); // they point into the actions read before
    m_actions = ActionDefinition::readAll(errors);
    m_programs.setLimit(Settings::number(Setting::ActionProgramLimit));
    QStringList names;
    for (const ActionDefinition& a : std::as_const(m_actions)) {
        QStringList events;
        for (unsigned e : {ActionDefinition::Incoming, ActionDefinition::Missed,
                           ActionDefinition::Answered, ActionDefinition::Blocked}) {
            if (a.firesOn(e))
                events << ActionDefinition::eventName(e);
        }
        names << a.name + QStringLiteral(" (") +
                     (a.kind == ActionDefinition::Kind::Http ? QStringLiteral("http")
                                                             : QStringLiteral("program")) +
                     QStringLiteral(": ") + events.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    if (!names.isEmpty())
        WriteLog(LogPriority::Notice,
                 QStringLiteral("Call actions: ") + names.join(QStringLiteral(", ")));
    // An empty string means nothing was refused. Otherwise the language's text is followed by
    // every reason, joined by semicolons.
    if (errors.isEmpty())
        return {};
    return LanguageText(QStringLiteral("msgActionsRefused")) + errors.join(QStringLiteral("; "));
}

void CallActions::sendCall(const TCall& call)
{
    fire(call, call.blocked ? ActionDefinition::Blocked : ActionDefinition::Incoming);
}

void CallActions::sendCallEnded(const TCall& call)
{
    // A blocked call fires nothing more when it ends, and an outcome other than answered or missed
    // fires nothing.
    if (call.blocked)
        return;
    if (call.outcome == TCall::Outcome::Answered)
        fire(call, ActionDefinition::Answered);
    else if (call.outcome == TCall::Outcome::Missed)
        fire(call, ActionDefinition::Missed);
}

void CallActions::fire(const TCall& call, unsigned event)
{
    if (m_actions.isEmpty())
        return;
    // Calls with id 0 are not remembered, so each time such a call is handed on, it fires again.
    if (call.id != 0) {
        auto found = std::find_if(m_fired.begin(), m_fired.end(),
                                  [&](const Fired& f) { return f.id == call.id; });
        if (found == m_fired.end()) {
            // Only the last MaxCallsKept calls are remembered, and the oldest is forgotten first.
            // A call handled again after 16 others fires again.
            if (m_fired.size() >= MaxCallsKept)
                m_fired.removeFirst();
            m_fired.append({call.id, 0});
            found = m_fired.end() - 1;
        }
        // Events are bits. A call that fired Incoming (1) holds 1, so Missed (2) still passes and
        // leaves 3, while a second Incoming stops here.
        if (found->events & event)
            return; // the same call handled again
        found->events |= event;
    }
    const CallFacts facts = CallFacts::of(call, ActionDefinition::eventName(event));
    for (int i = 0; i < m_actions.size(); ++i) {
        if (!m_actions.at(i).firesOn(event))
            continue;
        // The cap counts entries of all calls together, so one burst cannot grow the queue without
        // bound; entries past it are dropped with a warning.
        if (m_queued.size() >= MaxQueued) {
            WriteLog(LogPriority::Warning, QStringLiteral("Action ") + m_actions.at(i).name +
                                               QStringLiteral(": dropped, too many calls at once"));
            continue;
        }
        m_queued.append({i, facts});
    }
    // The work waits for the event loop: whoever handed the call on goes first.
    if (!m_queued.isEmpty() && !m_dispatchPending) {
        m_dispatchPending = true;
        QTimer::singleShot(0, this, [this] { dispatch(); });
    }
}

void CallActions::dispatch()
{
    m_dispatchPending = false;
    // Taking the queue out and clearing the flag first lets a fire during this loop queue and
    // schedule anew, without touching the list being walked.
    const QList<QPair<int, CallFacts>> queued = std::exchange(m_queued, {});
    for (const auto& [index, facts] : queued) {
        const ActionDefinition& definition = m_actions.at(index);
        if (definition.kind == ActionDefinition::Kind::Http)
            m_http.send(requestFor(definition, facts));
        else
            m_programs.run(runFor(definition, facts));
    }
}

HttpActions::Request CallActions::requestFor(const ActionDefinition& definition,
                                             const CallFacts& facts)
{
    using ActionTemplate::Context;
    HttpActions::Request r;
    r.action = definition.name;
    r.method = definition.method.toLatin1();
    // Each placeholder in the address is percent-encoded. A host that comes out invalid is refused
    // later by HttpActions::send.
    r.url = QUrl(ActionTemplate::expand(definition.url, facts, Context::Url), QUrl::TolerantMode);
    const Context bodyContext =
        definition.bodyType == ActionDefinition::BodyType::Json   ? Context::Json
        : definition.bodyType == ActionDefinition::BodyType::Form ? Context::Form
                                                                  : Context::Text;
    r.body = ActionTemplate::expand(definition.body, facts, bodyContext).toUtf8();
    bool typed = false;
    for (const auto& [name, value] : definition.headers) {
        typed = typed || name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
        r.headers.append(
            {name.toLatin1(), ActionTemplate::expand(value, facts, Context::Header).toUtf8()});
    }
    // A Content-Type the definition sets itself wins. Otherwise one is added only for a non-empty
    // body, chosen by the body type.
    if (!typed && !r.body.isEmpty()) {
        const QByteArray type = definition.bodyType == ActionDefinition::BodyType::Json
                                    ? QByteArrayLiteral("application/json")
                                : definition.bodyType == ActionDefinition::BodyType::Form
                                    ? QByteArrayLiteral("application/x-www-form-urlencoded")
                                    : QByteArrayLiteral("text/plain; charset=utf-8");
        r.headers.append({QByteArrayLiteral("Content-Type"), type});
    }
    r.timeoutSeconds = definition.timeoutSeconds;
    r.retries = definition.retries;
    return r;
}

ProgramActions::Run CallActions::runFor(const ActionDefinition& definition, const CallFacts& facts)
{
    ProgramActions::Run r;
    r.action = definition.name;
    r.program = definition.program;
    for (const QString& a : definition.arguments)
        r.arguments << ActionTemplate::expand(a, facts, ActionTemplate::Context::Argument);
    // The program gets each expanded argument as one whole string and every fact in its
    // environment; it is not retried.
    r.environment = facts.environment();
    r.timeoutSeconds = definition.timeoutSeconds;
    return r;
}
