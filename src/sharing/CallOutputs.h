#pragma once
/**
 * Every way a handled call leaves the program, behind one object: the call-sharing server
 * (Ringtell clients), the NCID server, the MQTT publisher, and whatever output its owner
 * adds (the daemon's web page). The controller starts it from the settings, gives it each
 * call and the end of each call, and reads one status.
 *
 *     CallOutputs outputs;
 *     for (const QString& error : outputs.start(settings)) log(error);
 *     outputs.sendCall(call);     // the call-sharing clients first, then the others
 *     outputs.sendCallChanged(call); // rang again, answered
 *     outputs.sendCallEnded(ended);   // with its outcome
 */
#include "common/TCall.h"
#include "sharing/CallOutput.h"
#include "sharing/TIPCServer.h"
#include "sharing/TMqttPublisher.h"
#include "sharing/TNcidServer.h"

#include <QObject>
#include <QStringList>

#include <vector>

struct TAppSettings;

class CallOutputs : public QObject
{
    Q_OBJECT
public:
    explicit CallOutputs(QObject* parent = nullptr);
    ~CallOutputs() override;

    /**
     * Opens every output the settings ask for. Returns one text per output that cannot
     * work, in the current language, for the log and the person.
     */
    QStringList start(TAppSettings& settings);
    /** Adds an output its owner keeps (it must outlive this object or be removed first). */
    void add(CallOutput* output);
    void remove(CallOutput* output);

    /** Hands the call to every output, the call-sharing clients first. */
    void sendCall(const TCall& call);
    /**
     * The call that went out last rang again or was answered: the outputs hear of it when
     * call is that call and it changed (anything else is ignored).
     */
    void sendCallChanged(const TCall& call);
    /**
     * The line is idle again: the outputs that were told of a call hear of its end, with
     * the outcome, rings and duration that ended tells.
     */
    void sendCallEnded(const TCall& ended);

    /** "serving port 50134" or "not serving (why)": the call-sharing part of the status. */
    QString sharingStatus() const;
    /** The other outputs' parts of the status, each like "NCID port 3333". */
    QStringList otherStatus() const;

    TIPCServer& callSharing() const;
    TNcidServer& ncid() const;
    TMqttPublisher& mqtt() const;

Q_SIGNALS:
    /** An output's status changed (a broker reached or lost, ...). */
    void statusChanged();

private:
    TIPCServer* m_sharing;
    TNcidServer* m_ncid;
    TMqttPublisher* m_mqtt;
    /** Every output in the order calls reach them; the call-sharing server comes first. */
    std::vector<CallOutput*> m_outputs;
    /** The call that went out last; its end has not been told yet while m_callOut. */
    TCall m_lastCall;
    bool m_callOut = false;
};
