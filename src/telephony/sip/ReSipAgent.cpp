/**
 * The SIP agent of a SipLine over libre, the stack under baresip: its registration
 * client (sipreg) does the digest authentication and re-registers before the granted
 * expiry, its server transactions retransmit our replies and absorb the ACKs, and its
 * event loop runs here on a thread of its own. This file is the module ringtell-sip; it
 * links libre and Qt Core, and nothing of the core.
 */
#include "telephony/SipAgent.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Without it libre's headers define bool, true and false as macros of their own.
#define HAVE_STDBOOL_H 1
// libre is built with OpenSSL; this shows the calls that reach its context.
#define USE_OPENSSL 1
#include <re.h>
#define DEBUG_MODULE "sip"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

enum Command
{
    RegisterCommand = 1,
    EndCommand,
    StopCommand
};

/**
 * The registrar must show a certificate of an authority the system trusts (or the ones
 * SSL_CERT_FILE / SSL_CERT_DIR name) issued for the host of the line's name: libre alone
 * takes any certificate. Returns 0 or an errno value.
 */
int checkRegistrarCertificate(tls* context, const QByteArray& host)
{
    SSL_CTX* ssl = tls_openssl_context(context);
    if (!ssl || SSL_CTX_set_default_verify_paths(ssl) != 1)
        return EINVAL;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ssl);
    const int named = X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1 ||
                      X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
    if (!named)
        return EINVAL;
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return 0;
}

/** More calls ringing at once than a home line ever has are refused (486 on our branch). */
constexpr size_t MaxCalls = 16;
/** How long a closing agent waits for the registrar to confirm it unregistered. */
constexpr uint64_t ShutdownWaitMs = 1000;

/** A header's values, all of them (a header may come more than once), joined by commas. */
bool appendValue(const sip_hdr* hdr, const sip_msg*, void* arg)
{
    auto* text = static_cast<QByteArray*>(arg);
    if (!text->isEmpty())
        *text += ',';
    text->append(hdr->val.p, qsizetype(hdr->val.l));
    return false;
}

QByteArray headerValues(const sip_msg* msg, const char* name)
{
    QByteArray values;
    sip_msg_xhdr_apply(msg, true, name, &appendValue, &values);
    return values;
}

QByteArray textOf(const pl& text)
{
    return text.p ? QByteArray(text.p, qsizetype(text.l)) : QByteArray();
}

QString errorText(int err)
{
    if (err == ETIMEDOUT)
        return QStringLiteral("no answer from the registrar");
    if (err == ECONNREFUSED)
        return QStringLiteral("connection refused");
    if (err == EPROTO) // the TLS handshake
        return QStringLiteral("the registrar's certificate is not trusted, or not issued for "
                              "its name");
    return QString::fromLocal8Bit(std::strerror(err));
}

class ReSipAgent final : public SipAgent
{
public:
    ~ReSipAgent() override { stop(); }

    bool start(const Account& account, Sink* sink, QString& error) override
    {
        static std::once_flag once;
        static int initError = 0;
        std::call_once(once, [] {
            initError = libre_init();
            // The stack's own warnings would go to stderr, colored; the line reports what
            // failed in words of its own.
            dbg_init(DBG_ERR, DBG_NONE);
        });
        if (initError) {
            error = QStringLiteral("the SIP stack did not start: %1").arg(errorText(initError));
            return false;
        }
        m_account = account;
        m_sink = sink;
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_running; });
        if (!m_queue) {
            error = QStringLiteral("the SIP stack did not start: no message queue");
            lock.unlock();
            m_thread.join();
            return false;
        }
        return true;
    }

    void registerNow() override { push(RegisterCommand, nullptr); }

    void endCall(const QByteArray& call, int status) override
    {
        push(EndCommand, new EndRequest{call, status});
    }

private:
    struct EndRequest
    {
        QByteArray call;
        int status;
    };

    struct Call
    {
        ReSipAgent* agent = nullptr;
        QByteArray key;
        QByteArray callId;
        sip_strans* transaction = nullptr;
        sip_msg* invite = nullptr;
        ~Call() { mem_deref(invite); }
    };

    void push(int id, EndRequest* data)
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue && mqueue_push(m_queue, id, data) == 0)
            return;
        delete data;
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        push(StopCommand, nullptr);
        m_thread.join();
    }

    void tell(Event::Kind kind, int status = 0, const QString& text = QString())
    {
        Event event;
        event.kind = kind;
        event.status = status;
        event.text = text;
        m_sink->sipEvent(event);
    }

    // --- On the agent's thread from here on.

    void run()
    {
        re_thread_init();
        mqueue* queue = nullptr;
        mqueue_alloc(&queue, &ReSipAgent::onCommand, this);
        {
            const std::lock_guard lock(m_mutex);
            m_queue = queue;
            m_running = true;
        }
        m_changed.notify_all();
        if (!queue) {
            re_thread_close();
            return;
        }
        tmr_init(&m_keepAlive);
        tmr_init(&m_keepAliveTimeout);
        tmr_init(&m_dropTimer);
        startRegistration();
        re_main(nullptr);

        tmr_cancel(&m_keepAlive);
        tmr_cancel(&m_keepAliveTimeout);
        tmr_cancel(&m_dropTimer);
        {
            const std::lock_guard lock(m_mutex);
            m_queue = nullptr;
        }
        mem_deref(queue);
        closeStack();
        re_thread_close();
    }

    static void onCommand(int id, void* data, void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        const std::unique_ptr<EndRequest> request(static_cast<EndRequest*>(data));
        switch (id) {
        case RegisterCommand:
            agent->startRegistration();
            break;
        case EndCommand:
            agent->finishCall(request->call, request->status);
            break;
        case StopCommand:
            agent->shutDown();
            break;
        }
    }

    void shutDown()
    {
        while (!m_calls.empty())
            finishCall(m_calls.begin()->first, 480);
        tmr_cancel(&m_keepAlive);
        tmr_cancel(&m_keepAliveTimeout);
        tmr_cancel(&m_dropTimer);
        m_options = static_cast<struct sip_request*>(mem_deref(m_options));
        m_listener = static_cast<sip_lsnr*>(mem_deref(m_listener));
        // Dropping a registration that holds unregisters it, answering the registrar's
        // challenge; the stack calls onExit once that is done.
        m_registration = static_cast<sipreg*>(mem_deref(m_registration));
        if (!m_sip) {
            re_cancel();
            return;
        }
        sip_close(m_sip, false);
        m_closing = true;
        // A registrar that does not answer is not waited for long.
        tmr_start(
            &m_dropTimer, ShutdownWaitMs, [](void*) { re_cancel(); }, nullptr);
    }

    static void onExit(void* arg)
    {
        static_cast<ReSipAgent*>(arg)->m_closed = true;
        re_cancel();
    }

    /** Makes the stack on the first registration, and again after it failed to. */
    bool openStack()
    {
        if (m_sip)
            return true;
        const QByteArray host = m_account.host;
        sa laddr;
        if (!localAddressTowards(host, laddr)) {
            // A provider's domain may have SRV records only: the default route's address.
            if (net_default_source_addr_get(AF_INET, &laddr) != 0) {
                tell(Event::RegisterFailed, 0,
                     QStringLiteral("no route to %1").arg(QString::fromUtf8(host)));
                return false;
            }
        }
        sa_set_port(&laddr, 0);

        sa servers[4];
        uint32_t serverCount = 4;
        char domain[64] = "";
        if (dns_srv_get(domain, sizeof domain, servers, &serverCount) != 0 || serverCount == 0) {
            sa_set_str(&servers[0], "127.0.0.1", 53);
            serverCount = 1;
        }
        int err = dnsc_alloc(&m_dns, nullptr, servers, serverCount);
        if (!err)
            err = sip_alloc(&m_sip, m_dns, 32, 32, 32, "Ringtell", &ReSipAgent::onExit, this);
        if (!err) {
            sip_set_trace_handler(m_sip, &ReSipAgent::onTrace);
            switch (m_account.transport) {
            case Transport::Udp:
                err = sip_transp_add(m_sip, SIP_TRANSP_UDP, &laddr);
                break;
            case Transport::Tcp:
                err = sip_transp_add(m_sip, SIP_TRANSP_TCP, &laddr);
                break;
            case Transport::Tls:
                err = tls_alloc(&m_tls, TLS_METHOD_SSLV23, nullptr, nullptr);
                if (!err)
                    err = checkRegistrarCertificate(m_tls, m_account.host);
                if (!err)
                    err = sip_transp_add(m_sip, SIP_TRANSP_TLS, &laddr, m_tls);
                break;
            }
        }
        if (!err)
            err = sip_listen(&m_listener, m_sip, true, &ReSipAgent::onRequest, this);
        if (err) {
            closeStack();
            tell(Event::RegisterFailed, 0,
                 QStringLiteral("the SIP stack did not start: %1").arg(errorText(err)));
            return false;
        }
        return true;
    }

    /** The address the registrar is reached from: the one registered. */
    static bool localAddressTowards(const QByteArray& host, sa& laddr)
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.constData(), "5060", &hints, &found) != 0 || !found)
            return false;
        sockaddr_storage local{};
        socklen_t localSize = sizeof local;
        const int probe = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool routed =
            probe >= 0 && ::connect(probe, found->ai_addr, found->ai_addrlen) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &localSize) == 0;
        if (probe >= 0)
            ::close(probe);
        freeaddrinfo(found);
        return routed && sa_set_sa(&laddr, reinterpret_cast<sockaddr*>(&local)) == 0;
    }

    void closeStack()
    {
        m_calls.clear();
        m_registration = static_cast<sipreg*>(mem_deref(m_registration));
        m_options = static_cast<struct sip_request*>(mem_deref(m_options));
        m_listener = static_cast<sip_lsnr*>(mem_deref(m_listener));
        if (m_closing && !m_closed) {
            // Still waiting for the registrar: what is pending is dropped, which lets the
            // stack close; only then is it ours to free.
            sip_close(m_sip, true);
            if (!m_closed)
                m_sip = nullptr; // left to the stack, which frees it with its last request
        } else if (m_sip && !m_closing) {
            sip_close(m_sip, true);
        }
        m_sip = static_cast<sip*>(mem_deref(m_sip));
        m_tls = static_cast<tls*>(mem_deref(m_tls));
        m_dns = static_cast<dnsc*>(mem_deref(m_dns));
    }

    QByteArray transportParameter() const
    {
        switch (m_account.transport) {
        case Transport::Tcp:
            return QByteArrayLiteral(";transport=tcp");
        case Transport::Tls:
            return QByteArrayLiteral(";transport=tls");
        case Transport::Udp:
            break;
        }
        return {};
    }

    QByteArray registrarUri() const
    {
        QByteArray host = m_account.host;
        if (host.contains(':'))
            host = '[' + host + ']';
        if (m_account.port)
            host += ':' + QByteArray::number(m_account.port);
        return "sip:" + host + transportParameter();
    }

    void startRegistration()
    {
        tmr_cancel(&m_keepAlive);
        tmr_cancel(&m_keepAliveTimeout);
        m_options = static_cast<struct sip_request*>(mem_deref(m_options));
        m_registration = static_cast<sipreg*>(mem_deref(m_registration));
        if (!openStack())
            return;
        const QByteArray aor = "sip:" + m_account.user + '@' + m_account.host;
        const int err =
            sipreg_register(&m_registration, m_sip, registrarUri().constData(), aor.constData(),
                            nullptr, aor.constData(), uint32_t(m_account.expiresS),
                            m_account.user.constData(), nullptr, 0, 0, &ReSipAgent::onCredentials,
                            this, false, &ReSipAgent::onRegistered, this, nullptr, nullptr);
        if (err) {
            m_registration = nullptr;
            tell(Event::RegisterFailed, 0, errorText(err));
        }
    }

    static int onCredentials(char** user, char** password, const char* /*realm*/, void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        const int err = str_dup(user, agent->m_account.user.constData());
        return err ? err : str_dup(password, agent->m_account.password.constData());
    }

    static void onRegistered(int err, const sip_msg* msg, void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        if (!err && msg && msg->scode >= 200 && msg->scode < 300) {
            agent->m_registeredOnce = true;
            agent->m_renewing = false;
            agent->tell(Event::Registered, int(sipreg_proxy_expires(agent->m_registration)));
            if (!tmr_isrunning(&agent->m_keepAlive) && !tmr_isrunning(&agent->m_keepAliveTimeout))
                agent->scheduleKeepAlive();
            return;
        }
        const bool challenged = msg && (msg->scode == 401 || msg->scode == 407);
        if (!err && challenged && agent->m_registeredOnce && !agent->m_renewing) {
            // A registrar that restarted challenges with a nonce of its own, and the stack
            // takes a second challenge for a realm as a refusal: a fresh registration,
            // once, answers it.
            agent->m_renewing = true;
            tmr_start(
                &agent->m_dropTimer, 0,
                [](void* a) { static_cast<ReSipAgent*>(a)->startRegistration(); }, agent);
            return;
        }
        agent->m_renewing = false;
        if (err)
            agent->tell(Event::RegisterFailed, 0, errorText(err));
        else if (msg)
            agent->tell(Event::RegisterFailed, msg->scode,
                        QString::fromUtf8(textOf(msg->reason)).left(80));
        // The stack would try again by its own schedule; the line's back-off decides.
        // Dropped once its handler has returned.
        tmr_start(&agent->m_dropTimer, 0, &ReSipAgent::onDrop, agent);
    }

    static void onDrop(void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        tmr_cancel(&agent->m_keepAlive);
        tmr_cancel(&agent->m_keepAliveTimeout);
        agent->m_registration = static_cast<sipreg*>(mem_deref(agent->m_registration));
    }

    void scheduleKeepAlive()
    {
        tmr_start(&m_keepAlive, uint64_t(m_account.keepAliveS) * 1000, &ReSipAgent::onKeepAlive,
                  this);
    }

    /** An OPTIONS request to the registrar keeps the NAT binding and shows it is there. */
    static void onKeepAlive(void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        if (!agent->m_registration)
            return;
        agent->m_options = static_cast<struct sip_request*>(mem_deref(agent->m_options));
        const QByteArray uri = agent->registrarUri();
        const QByteArray aor = "sip:" + agent->m_account.user + '@' + agent->m_account.host;
        const int err =
            sip_requestf(&agent->m_options, agent->m_sip, true, "OPTIONS", uri.constData(), nullptr,
                         nullptr, nullptr, &ReSipAgent::onKeepAliveAnswer, agent,
                         "To: <%s>\r\nFrom: <%s>;tag=%016llx\r\nCall-ID: %016llx\r\n"
                         "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                         uri.constData(), aor.constData(), rand_u64(), rand_u64());
        if (err) {
            agent->lose(errorText(err));
            return;
        }
        tmr_start(
            &agent->m_keepAliveTimeout, uint64_t(agent->m_account.keepAliveTimeoutMs),
            [](void* a) {
                static_cast<ReSipAgent*>(a)->lose(QStringLiteral("the registrar does not answer"));
            },
            agent);
    }

    static void onKeepAliveAnswer(int err, const sip_msg* msg, void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        agent->m_options = nullptr;
        tmr_cancel(&agent->m_keepAliveTimeout);
        if (err || !msg) {
            agent->lose(errorText(err));
            return;
        }
        // Any final answer, a refusal too, shows the registrar is there.
        if (msg->scode >= 200)
            agent->scheduleKeepAlive();
    }

    void lose(const QString& why)
    {
        tmr_cancel(&m_keepAliveTimeout);
        tmr_cancel(&m_keepAlive);
        m_options = static_cast<struct sip_request*>(mem_deref(m_options));
        tell(Event::Lost, 0, why);
        tmr_start(&m_dropTimer, 0, &ReSipAgent::onDrop, this);
    }

    /** A CANCEL's Reason tells why it came; the transaction layer hands on no more than the
     * fact. The stack's trace sees the CANCEL just before. */
    static void onTrace(bool sent, enum sip_transp, const sa*, const sa*, const uint8_t* packet,
                        size_t length, void* arg)
    {
        if (sent || length < 7 || std::memcmp(packet, "CANCEL ", 7) != 0)
            return;
        auto* agent = static_cast<ReSipAgent*>(arg);
        agent->m_cancelCallId.clear();
        agent->m_cancelReason.clear();
        mbuf* buffer = mbuf_alloc(length);
        sip_msg* cancel = nullptr;
        if (buffer && mbuf_write_mem(buffer, packet, length) == 0) {
            buffer->pos = 0;
            if (sip_msg_decode(&cancel, buffer) == 0) {
                agent->m_cancelCallId = textOf(cancel->callid);
                agent->m_cancelReason = headerValues(cancel, "Reason");
            }
        }
        mem_deref(cancel);
        mem_deref(buffer);
    }

    static bool onRequest(const sip_msg* msg, void* arg)
    {
        auto* agent = static_cast<ReSipAgent*>(arg);
        if (!pl_strcmp(&msg->met, "INVITE")) {
            agent->offer(msg);
            return true;
        }
        if (!pl_strcmp(&msg->met, "BYE")) {
            agent->bye(msg);
            return true;
        }
        if (!pl_strcmp(&msg->met, "OPTIONS")) {
            sip_reply(agent->m_sip, msg, 200, "OK");
            return true;
        }
        return false;
    }

    void offer(const sip_msg* msg)
    {
        // Within a dialog: there is none here, the line never answers.
        if (pl_isset(&msg->to.tag)) {
            sip_reply(m_sip, msg, 481, "Call/Transaction Does Not Exist");
            return;
        }
        if (m_calls.size() >= MaxCalls) {
            sip_reply(m_sip, msg, 486, "Busy Here");
            return;
        }
        auto call = std::make_unique<Call>();
        call->agent = this;
        call->callId = textOf(msg->callid);
        call->key = call->callId + ';' + textOf(msg->via.branch);
        if (m_calls.count(call->key)) {
            sip_reply(m_sip, msg, 482, "Loop Detected");
            return;
        }
        if (sip_strans_alloc(&call->transaction, m_sip, msg, &ReSipAgent::onCancel, call.get())) {
            sip_reply(m_sip, msg, 500, "Server Internal Error");
            return;
        }
        call->invite = static_cast<sip_msg*>(mem_ref(const_cast<sip_msg*>(msg)));
        // 180 keeps this branch alive for as long as the call rings elsewhere (see the
        // manual); without a provisional reply the proxy would drop it after its timer.
        sip_treplyf(&call->transaction, nullptr, m_sip, msg, false, 180, "Ringing",
                    "Contact: <sip:%s@%J%s>\r\nContent-Length: 0\r\n\r\n",
                    m_account.user.constData(), &msg->dst, transportParameter().constData());

        Event event;
        event.kind = Event::Invite;
        event.call = call->key;
        event.headers.pAssertedIdentity = headerValues(msg, "P-Asserted-Identity");
        event.headers.remotePartyId = headerValues(msg, "Remote-Party-ID");
        event.headers.privacy = headerValues(msg, "Privacy");
        event.headers.from = textOf(msg->from.val);
        event.headers.to = textOf(msg->to.val);
        event.headers.requestUri = textOf(msg->ruri);
        m_calls.emplace(call->key, std::move(call));
        m_sink->sipEvent(event);
    }

    static void onCancel(void* arg)
    {
        auto* call = static_cast<Call*>(arg);
        ReSipAgent* agent = call->agent;
        sip_treply(&call->transaction, agent->m_sip, call->invite, 487, "Request Terminated");
        Event event;
        event.kind = Event::Cancelled;
        event.call = call->key;
        if (agent->m_cancelCallId == call->callId)
            event.reason = agent->m_cancelReason;
        agent->m_calls.erase(call->key);
        agent->m_sink->sipEvent(event);
    }

    void bye(const sip_msg* msg)
    {
        sip_reply(m_sip, msg, 481, "Call/Transaction Does Not Exist");
        const QByteArray callId = textOf(msg->callid);
        for (auto i = m_calls.begin(); i != m_calls.end(); ++i) {
            if (i->second->callId != callId)
                continue;
            const QByteArray key = i->first;
            finishCall(key, 487);
            Event event;
            event.kind = Event::Bye;
            event.call = key;
            m_sink->sipEvent(event);
            return;
        }
    }

    void finishCall(const QByteArray& key, int status)
    {
        const auto found = m_calls.find(key);
        if (found == m_calls.end())
            return;
        Call& call = *found->second;
        sip_treply(&call.transaction, m_sip, call.invite, uint16_t(status),
                   status == 487 ? "Request Terminated" : "Temporarily Unavailable");
        m_calls.erase(found);
    }

    Account m_account;
    Sink* m_sink = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    mqueue* m_queue = nullptr;

    dnsc* m_dns = nullptr;
    sip* m_sip = nullptr;
    tls* m_tls = nullptr;
    sip_lsnr* m_listener = nullptr;
    sipreg* m_registration = nullptr;
    struct sip_request* m_options = nullptr;
    tmr m_keepAlive{};
    tmr m_keepAliveTimeout{};
    tmr m_dropTimer{};
    bool m_registeredOnce = false;
    /** sip_close() was asked to close when its work is done, and has (onExit). */
    bool m_closing = false;
    bool m_closed = false;
    bool m_renewing = false;
    std::map<QByteArray, std::unique_ptr<Call>> m_calls;
    QByteArray m_cancelCallId;
    QByteArray m_cancelReason;
};

} // namespace

extern "C" Q_DECL_EXPORT SipAgent* ringtellNewSipAgent()
{
    return new ReSipAgent;
}
