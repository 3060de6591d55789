#pragma once
/**
 * Serves calls in the NCID protocol, so that the caller-ID clients people already have on
 * phones, TVs and desktops show Ringtell's calls. A second listener beside the call server
 * (setting "NCIDPort", 0 = off), with the same connection handling and bounds.
 */
#include "sharing/CallEvent.h"
#include "sharing/TLineServer.h"

class TNcidServer : public TLineServer
{
    Q_OBJECT
public:
    explicit TNcidServer(QObject* parent = nullptr);

    /** Sends the CID line of call to every client. */
    void SendCall(const TCallEvent& call);
    /** Tells every client that the call on line ended (unanswered, as far as we know). */
    void SendHangup(const QString& line, const QDateTime& time);
};
