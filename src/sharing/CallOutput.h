#pragma once
/**
 * One way a handled call leaves the program: the call-sharing clients, the NCID clients,
 * an MQTT broker, the daemon's web page. CallOutputs owns the outputs, starts them from
 * the settings and hands each of them every call.
 *
 * A new output is a class of its own implementing this interface, added to CallOutputs'
 * list, with its settings in the settings table; nothing else changes.
 */
#include "common/TCall.h"

#include <QString>

#include <functional>

struct TAppSettings;

class CallOutput
{
public:
    virtual ~CallOutput() = default;

    /**
     * Opens the output as the settings ask (reading its own settings into settings first).
     * Returns the reason, in the current language, when it cannot work; the program runs on
     * without it.
     */
    virtual QString start(TAppSettings& settings) = 0;
    /** A call was handled. */
    virtual void sendCall(const TCall& call) = 0;
    /**
     * The call that went out last moved on: it rang again (rings), was answered (state
     * Answered), or its line label became known.
     */
    virtual void sendCallChanged(const TCall& call) { Q_UNUSED(call); }
    /**
     * The call that went out last has ended (its line is idle again); outcome and
     * durationSeconds tell how it went, as far as the line knows.
     */
    virtual void sendCallEnded(const TCall& call) { Q_UNUSED(call); }
    /** Its part of the daemon's status ("NCID port 3333"); empty when it has none. */
    virtual QString status() const { return {}; }

    /** Called whenever status() may read differently. */
    void setStatusListener(std::function<void()> listener)
    {
        m_statusListener = std::move(listener);
    }

protected:
    CallOutput() = default;
    void statusChanged() const
    {
        if (m_statusListener)
            m_statusListener();
    }

private:
    std::function<void()> m_statusListener;
};
