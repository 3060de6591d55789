#include "sharing/TIPCServer.h"

#include "sharing/CallLine.h"

TIPCServer::TIPCServer(QObject* parent) : TLineServer(parent)
{
    setGreeting(QByteArray(IpcGreeting));
}
