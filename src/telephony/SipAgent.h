#pragma once
/**
 * The SIP user agent under a SipLine: registers one account as a device of its own and
 * hands what arrives to a Sink. It lives in the module ringtell-sip (telephony/sip/), so
 * the SIP stack and the TLS libraries it brings are loaded only once a SIP line is used.
 * The interface is plain C++ with header-only types: the module uses nothing of the core.
 *
 * The agent runs the stack's event loop on a thread of its own and calls the sink there;
 * the sink hands each event on to its own thread. Every method may be called from any
 * thread; the destructor stops the thread (unregistering first, briefly) before it returns.
 *
 * The agent never answers a call: an INVITE gets "180 Ringing" and stays so until a CANCEL
 * (then 487), or until endCall(). A registration that fails, a re-registration that fails
 * and a registrar that no longer answers the keep-alive are each told once; the agent then
 * waits for registerNow(), so the back-off is its owner's.
 */
#include "telephony/SipIdentity.h"

#include <QByteArray>
#include <QString>

class SipAgent
{
public:
    enum class Transport
    {
        Udp,
        Tcp,
        Tls
    };

    struct Account
    {
        QByteArray user;
        QByteArray host;
        /** 0: the transport's standard port (or what DNS SRV records name). */
        quint16 port = 0;
        Transport transport = Transport::Udp;
        QByteArray password;
        /** The registration asked for; the registrar may grant less. */
        int expiresS = 600;
        /** Between two keep-alive requests to the registrar (NAT bindings live ~30 s). */
        int keepAliveS = 25;
        /** A keep-alive request unanswered this long means the registrar is gone. */
        int keepAliveTimeoutMs = 4000;
    };

    struct Event
    {
        enum Kind
        {
            /** The account is registered (again); status is the granted seconds. */
            Registered,
            /** The registrar refused (status 4xx-6xx) or was not reached (status 0); text why. */
            RegisterFailed,
            /** The registrar stopped answering the keep-alive; text says how. */
            Lost,
            /** An INVITE rings on the account; call names it from now on. */
            Invite,
            /** The caller or the proxy cancelled it; reason is the CANCEL's Reason header. */
            Cancelled,
            /** A BYE for a call still ringing here: the call is over. */
            Bye
        };
        Kind kind = Registered;
        QByteArray call;
        int status = 0;
        QString text;
        SipIdentity::Headers headers;
        QByteArray reason;
    };

    class Sink
    {
    public:
        /** Called on the agent's thread. */
        virtual void sipEvent(const Event& event) = 0;

    protected:
        ~Sink() = default;
    };

    virtual ~SipAgent() = default;

    /**
     * Starts the thread and the first registration; what comes of it arrives as events.
     * False with the reason in error when the agent cannot start at all.
     */
    virtual bool start(const Account& account, Sink* sink, QString& error) = 0;
    /** Registers afresh (after a failure or a loss). */
    virtual void registerNow() = 0;
    /** Ends a ringing call's branch with a final status (480 after ringing too long). */
    virtual void endCall(const QByteArray& call, int status) = 0;
};

/** The module's entry point: a new agent, owned by the caller. */
using SipAgentFactory = SipAgent* (*)();
