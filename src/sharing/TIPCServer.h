#pragma once
/**
 * The server end of call sharing: greets every connection with "Corvane IPC ready" CR LF,
 * ignores whatever clients send and pushes one call line per call to every connection.
 * The connection handling and its bounds are those of TLineServer.
 */
#include "sharing/CallOutput.h"
#include "sharing/TLineServer.h"

class TIPCServer : public TLineServer, public CallOutput
{
    Q_OBJECT
public:
    explicit TIPCServer(QObject* parent = nullptr);

    /** Listens on ServerPort for the clients AllowedClients lets in. */
    QString start(TAppSettings& settings) override;
    /** The call line, to the last connected client first. */
    void sendCall(const TCall& call) override;
    /** "serving port 50134" or "not serving (why)". */
    QString status() const override;
};
