#include "WebPageOutput.h"

#include "settings/Settings.h"
#include "web/TWebServer.h"

WebPageOutput::WebPageOutput(TWebBackend& backend) : m_backend(backend) {}

WebPageOutput::~WebPageOutput() = default;

QString WebPageOutput::start(TAppSettings& settings)
{
    // "0" is the page switched off; any other text, even one that is no port, goes to the
    // server, which tells what is wrong with it.
    if (!m_server && Settings::port(Setting::WebPort).off)
        return {};
    if (!m_server) {
        m_server = std::make_unique<TWebServer>(m_backend);
        m_server->setStatusListener([this] { statusChanged(); });
    }
    return m_server->start(settings);
}

void WebPageOutput::sendCall(const TCall& call)
{
    if (m_server)
        m_server->sendCall(call);
}

void WebPageOutput::sendCallChanged(const TCall& call)
{
    if (m_server)
        m_server->sendCallChanged(call);
}

void WebPageOutput::sendCallEnded(const TCall& call)
{
    if (m_server)
        m_server->sendCallEnded(call);
}

QString WebPageOutput::status() const
{
    return m_server ? m_server->status() : QString();
}
