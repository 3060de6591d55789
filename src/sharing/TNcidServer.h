#pragma once
/**
 * Serves calls in the NCID protocol, so that the caller-ID clients people already have on
 * phones, TVs and desktops show Ringtell's calls. A second listener beside the call server
 * (setting "NCIDPort", 0 = off), with the same connection handling and bounds.
 */
#include "sharing/CallOutput.h"
#include "sharing/TLineServer.h"

class TNcidServer : public TLineServer, public CallOutput
{
    Q_OBJECT
public:
    explicit TNcidServer(QObject* parent = nullptr);

    /** Listens on NCIDPort (0 leaves it off) for the clients AllowedClients lets in. */
    QString start(TAppSettings& settings) override;
    /** Sends the CID line of call to every client. */
    void sendCall(const TCall& call) override;
    /** Tells every client that the call ended (unanswered, as far as we know). */
    void sendCallEnded(const TCall& call) override;
    /** "NCID port 3333" while it listens. */
    QString status() const override;

    /** Tells every client that the call on line ended. */
    void SendHangup(const QString& line, const QDateTime& time);
};
