#include "sharing/TIPCServer.h"

#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "sharing/CallLine.h"

TIPCServer::TIPCServer(QObject* parent) : TLineServer(parent)
{
    setGreeting(QByteArray(IpcGreeting));
}

QString TIPCServer::start(TAppSettings& settings)
{
    settings.Load({Setting::ServerPort});
    setAllowedClients(Settings::text(Setting::AllowedClients));
    if (listen(settings.ServerPort))
        return {};
    // Each cause in its own words: a mistyped port must not pass for a taken one.
    switch (listenError()) {
    case ListenError::InvalidPort:
        return LanguageText(QStringLiteral("msgIPCPortInvalid")) + settings.ServerPort;
    case ListenError::PortInUse:
        return LanguageText(QStringLiteral("msgIPCPortUsed")) + settings.ServerPort;
    default:
        return LanguageText(QStringLiteral("msgIPCListenFailed")) + errorString();
    }
}

void TIPCServer::sendCall(const TCall& call)
{
    // A blocked caller pops up on no desktop.
    if (call.blocked)
        return;
    SendToAll(BuildCallLine(call.number, call.sharedName()));
}

QString TIPCServer::status() const
{
    return isListening() ? QStringLiteral("serving port %1").arg(serverPort())
                         : QStringLiteral("not serving (%1)").arg(errorString());
}
