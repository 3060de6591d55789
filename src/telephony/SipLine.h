#pragma once
/**
 * A telephone line that is a SIP account: "sip:USER@REGISTRAR[:PORT][;transport=udp|tcp|tls]"
 * (port 5060, 5061 for TLS, by default), its password in the SipPassword setting. The line
 * registers as one more device of the account or PBX extension and reports each INVITE
 * that reaches it as a call, never answering it: the caller from P-Asserted-Identity,
 * Remote-Party-ID or From (SipIdentity), the number called as the line label, the SIP
 * call as Report::call. A CANCEL ends the call, answered when its Reason says another
 * device took it ("SIP;cause=200"), missed otherwise; a call that rings longer than any
 * proxy lets one ring is ended here.
 *
 * The SIP stack is in the module ringtell-sip (SipAgent), loaded when the first SIP line
 * is opened. A registration the registrar refuses (a wrong password) or does not answer,
 * and a registrar that stops answering the keep-alive, are reported once as a Fault and
 * tried again with back-off as network lines are (1 s, doubling, at most 60 s); Restored
 * follows the next registration.
 */
#include "telephony/RemoteLine.h"
#include "telephony/SipAgent.h"

#include <QHash>
#include <QTimer>
#include <memory>
#include <optional>

struct SipLineAddress
{
    QString user;
    QString host;
    /** 0 when the name gives none: the transport's standard port. */
    quint16 port = 0;
    SipAgent::Transport transport = SipAgent::Transport::Udp;
    /** "sip:user@host:port;transport=udp", every part written: one name per account. */
    QString url() const;
};

class SipLine : public AddressedLine<SipLine, SipLineAddress>, private SipAgent::Sink
{
    Q_OBJECT

public:
    using Address = SipLineAddress;

    /** How long probe() tries a registration. */
    static constexpr int ProbeTimeoutMs = 3000;
    /** Calls ringing at once that are told apart. */
    static constexpr int MaxCalls = 16;
    /** A proxy gives up on a ringing call after about three minutes (RFC 3261 Timer C). */
    static constexpr int MaxRingMs = 200000;

    static bool isSipName(const QString& lineName);
    /** The account lineName names; nothing, with the reason in *error, when it names none. */
    static std::optional<Address> addressOf(const QString& lineName, QString* error = nullptr);
    /** The text a failed registration is reported with. */
    static QString refusalText(int status, const QString& reason);

    explicit SipLine(QObject* parent = nullptr);
    ~SipLine() override;

private:
    std::optional<QString> startAndWait(const Address& address, int timeoutMs) override;
    void openFailed(bool closedMeanwhile) override;
    /** Stops the agent. */
    void release() override;
    void retry() override;

    void sipEvent(const SipAgent::Event& event) override;
    void handle(const SipAgent::Event& event);
    /** Starts an agent for address; the reason when it cannot. */
    std::optional<QString> startAgent(const Address& address);
    void registered();
    void registrationFailed(const QString& message);
    void offer(const SipAgent::Event& event);
    void finish(const QByteArray& call, TCall::Outcome outcome, int durationSeconds);

    struct Call
    {
        QString label;
        std::shared_ptr<QTimer> ringLimit;
    };

    std::unique_ptr<SipAgent> m_agent;
    QHash<QByteArray, Call> m_calls;
    QTimer m_openTimer;
};
