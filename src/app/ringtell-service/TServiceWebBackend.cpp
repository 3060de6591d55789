/*
 * Answers the web page by reading the TRingtellForm given at construction. The status is gathered
 * from its line and its call sharing, while callers, rules and call history are handed straight
 * through.
 */
#include "TServiceWebBackend.h"

#include "core/TRingtellForm.h"
#include "telephony/TamTapiPro.h"

TServiceWebBackend::TServiceWebBackend(TRingtellForm& form) : m_form(form)
{
    // The timer starts at construction, so uptime is counted from then. For example, 90500 ms
    // elapsed reports 90 seconds.
    m_running.start();
}

TWebStatus TServiceWebBackend::Status() const
{
    TWebStatus s;
    s.line = m_form.amTapi()->LineName();
    s.lineOpen = m_form.amTapi()->LineOpen();
    s.serving = m_form.Outputs().callSharing().isListening();
    // The port is reported as 0 whenever call sharing is not listening.
    s.sharingPort = s.serving ? m_form.Outputs().callSharing().serverPort() : 0;
    s.sharingClients = m_form.Outputs().callSharing().clientCount();
    s.uptimeSeconds = m_running.elapsed() / 1000;
    return s;
}

CallerBook& TServiceWebBackend::Callers()
{
    return m_form.Callers();
}

CallRules& TServiceWebBackend::Rules()
{
    return m_form.Rules();
}

TCallPage TServiceWebBackend::Calls(const TCallQuery& query) const
{
    return m_form.CallHistory().Read(query);
}

QString TServiceWebBackend::CallHistoryFile() const
{
    return m_form.CallHistory().FileName();
}
