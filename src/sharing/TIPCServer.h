#pragma once
/**
 * The server end of call sharing: greets every connection with "Corvane IPC ready" CR LF,
 * ignores whatever clients send and pushes one call line per call to every connection.
 * The connection handling and its bounds are those of TLineServer.
 */
#include "sharing/TLineServer.h"

class TIPCServer : public TLineServer
{
    Q_OBJECT
public:
    explicit TIPCServer(QObject* parent = nullptr);
};
