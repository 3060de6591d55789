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
 *     outputs.sendCallEnded(ended);   // with its outcome; each overlapping call on its own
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
     * A call that went out rang again or was answered: the outputs hear of it when call is
     * one of theirs and it changed (anything else is ignored).
     */
    void sendCallChanged(const TCall& call);
    /**
     * A call that went out is over: the outputs hear of its end once, with the outcome,
     * rings and duration that ended tells. Overlapping calls end one by one.
     */
    void sendCallEnded(const TCall& ended);
    /** Some call that went out has not ended yet. */
    bool callsInProgress() const;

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
    /** Calls followed at most; a line that never ends its calls loses the oldest. */
    static constexpr int MaxCallsOut = 16;
    /** The calls that went out and have not ended, oldest first. */
    QList<TCall> m_callsOut;
};
