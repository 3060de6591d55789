#include "sharing/TNcidServer.h"

#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "sharing/NcidLine.h"

TNcidServer::TNcidServer(QObject* parent) : TLineServer(parent)
{
    setGreeting(NcidGreeting());
}

QString TNcidServer::start(TAppSettings& settings)
{
    settings.Load({Setting::NCIDPort});
    setAllowedClients(Settings::text(Setting::AllowedClients));
    const TPortSetting port = Settings::port(Setting::NCIDPort);
    if (port.off || listen(port.text))
        return {};
    return LanguageText(QStringLiteral("msgNCIDListenFailed")) + errorString();
}

void TNcidServer::sendCall(const TCall& call)
{
    SendToAll(BuildNcidCidLine(call));
}

void TNcidServer::sendCallEnded(const TCall& call)
{
    // The end is told with the time it ended, not the time the call came.
    SendHangup(call.line, QDateTime::currentDateTime());
}

QString TNcidServer::status() const
{
    return isListening() ? QStringLiteral("NCID port %1").arg(serverPort()) : QString();
}

void TNcidServer::SendHangup(const QString& line, const QDateTime& time)
{
    SendToAll(BuildNcidHangupLine(line, time));
}
