#include "WebPageOutput.h"

#include "common/ProgramModule.h"
#include "settings/Settings.h"
#include "web/WebPageModule.h"

#include <cstdio>

WebPageOutput::WebPageOutput(TWebBackend& backend) : m_backend(backend) {}

WebPageOutput::~WebPageOutput() = default;

QString WebPageOutput::start(TAppSettings& settings)
{
    // "0" is the page switched off; any other text, even one that is no port, goes to the
    // server, which tells what is wrong with it.
    if (!m_server && Settings::port(Setting::WebPort).off)
        return {};
    if (!m_server) {
        QString error;
        const auto create =
            ProgramModule::resolve<NewWebPage>(WebPageModuleName, "ringtellNewWebPage", error);
        if (!create) {
            // The caller logs it with the other outputs' failures.
            m_unavailable = QStringLiteral("the web page cannot be served: ") + error;
            std::fprintf(stderr, "ringtell-service: %s\n", qPrintable(m_unavailable));
            return m_unavailable;
        }
        m_server.reset(create(m_backend));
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
    if (m_server)
        return m_server->status();
    return m_unavailable.isEmpty()
               ? QString()
               : QStringLiteral("no web page (") + m_unavailable + QLatin1Char(')');
}
