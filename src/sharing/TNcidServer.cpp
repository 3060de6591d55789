#include "sharing/TNcidServer.h"

#include "sharing/NcidLine.h"

TNcidServer::TNcidServer(QObject* parent) : TLineServer(parent)
{
    setGreeting(NcidGreeting());
}

void TNcidServer::SendCall(const TCallEvent& call)
{
    SendToAll(BuildNcidCidLine(call));
}

void TNcidServer::SendHangup(const QString& line, const QDateTime& time)
{
    SendToAll(BuildNcidHangupLine(line, time));
}
