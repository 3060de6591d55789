/*
 * Runs a push-only line server on one epoll set, which a single QSocketNotifier on the main thread
 * watches. listen() registers the listening socket with a null data pointer, and onEvents() takes
 * up to 256 ready events per round: the null entry goes to acceptClients(), and each client goes
 * to flush() and readClient(). Output goes through sendTo(), which sends what the kernel takes now
 * and queues the rest up to the cap, turning on EPOLLOUT so flush() can finish it later.
 * closeClient() takes a client out of epoll and m_clients at once, but collectClosed() deletes its
 * object only when m_dispatchDepth is back at zero, so pointers still held by an event batch or a
 * SendToAll sweep stay valid.
 */
#include "sharing/TLineServer.h"

#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <typeinfo>
#include <unistd.h>

namespace {

/** Accepts per event-loop round, so that a crowd of new clients cannot hold up a call. */
constexpr int AcceptsPerRound = 64;
/** Reads per connection and round, for the same reason. */
constexpr int ReadsPerRound = 16;
// The most ready events taken per notifier activation; any others stay pending in the epoll set,
// which keeps its descriptor readable, so the notifier fires again on a later round.
constexpr int EventsPerRound = 256;
// How long the resume timer waits after an accept failure before the listening socket is watched
// again.
constexpr int AcceptPauseMs = 1000;

// Gives the demangled exception type for log lines; if demangling fails, the raw typeid name is
// used. free() on a null result does nothing.
QString typeName(const std::exception& error)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    const QString name =
        QString::fromUtf8(status == 0 && demangled ? demangled : typeid(error).name());
    std::free(demangled);
    return name;
}

// Wraps an errno value so that socket failures take the same std::exception path to
// IPCServerBgException or ClientBgException as other errors.
std::system_error socketError(int code, const char* what)
{
    return std::system_error(code, std::generic_category(), what);
}

// The setsockopt result is ignored, so an option the system refuses leaves the socket at its
// default.
void setIntOption(int fd, int level, int option, int value)
{
    ::setsockopt(fd, level, option, &value, sizeof value);
}

} // namespace

// A positive integer in the environment variable replaces DefaultOutputCap; any other value keeps
// the default. m_clock is the time base for the refusal windows.
TLineServer::TLineServer(QObject* parent) : QObject(parent)
{
    bool ok = false;
    const qsizetype cap = qEnvironmentVariableIntValue("RINGTELL_TEST_OUTPUT_CAP", &ok);
    if (ok && cap > 0)
        m_outputCap = cap;
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptPauseMs);
    connect(m_resumeTimer, &QTimer::timeout, this, &TLineServer::resumeAccepting);
    m_refusalSummaryTimer = new QTimer(this);
    m_refusalSummaryTimer->setSingleShot(true);
    connect(m_refusalSummaryTimer, &QTimer::timeout, this, &TLineServer::logHeldBackRefusals);
    m_clock.start();
}

// close() moves every client to m_closed. Setting the depth to zero makes collectClosed() delete
// them, even if the server is destroyed while a dispatch is in progress.
TLineServer::~TLineServer()
{
    close();
    m_dispatchDepth = 0;
    collectClosed();
}

// Text that ParsePort rejects fails before any socket is made, so the only change is InvalidPort
// and its message.
bool TLineServer::listen(const QString& port, const QHostAddress& address)
{
    const std::optional<quint16> number = ParsePort(port);
    if (!number)
        return fail(ListenError::InvalidPort, QStringLiteral("not a valid port: ") + port);
    return listen(*number, address);
}

// Records the reason for listenError() and errorString() and returns false, so callers can write
// return fail(...).
bool TLineServer::fail(ListenError kind, const QString& text)
{
    m_listenError = kind;
    m_error = text;
    return false;
}

// Maps an errno from socket, bind, listen or epoll to a ListenError. For example, binding port 80
// without privilege gives EACCES, which becomes PermissionDenied with the
// root/CAP_NET_BIND_SERVICE hint.
bool TLineServer::failSystem(int code, quint16 port, const QHostAddress& address)
{
    switch (code) {
    case EADDRINUSE:
        return fail(ListenError::PortInUse, QStringLiteral("port %1 is already in use").arg(port));
    case EACCES:
    case EPERM:
        return fail(ListenError::PermissionDenied,
                    port < 1024 ? QStringLiteral("no permission to listen on port %1, ports below "
                                                 "1024 need root or CAP_NET_BIND_SERVICE")
                                      .arg(port)
                                : QStringLiteral("no permission to listen on port %1").arg(port));
    case EADDRNOTAVAIL:
        return fail(ListenError::AddressNotAvailable,
                    QStringLiteral("%1 is not an address of this machine").arg(address.toString()));
    default:
        return fail(ListenError::Other, QStringLiteral("cannot listen on port %1: %2")
                                            .arg(port)
                                            .arg(QString::fromLocal8Bit(std::strerror(code))));
    }
}

bool TLineServer::listen(quint16 port, const QHostAddress& address)
{
    if (isListening())
        return fail(ListenError::Other, QStringLiteral("the server is already listening"));
    // The epoll set and its notifier are made once, on the first listen(), and close() keeps them,
    // so a later listen() reuses them.
    if (!m_epollFd) {
        m_epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!m_epollFd)
            return failSystem(errno, port, address);
        m_notifier = new QSocketNotifier(m_epollFd.get(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TLineServer::onEvents);
    }

    // Any means dual-stack. Its protocol is not IPv4, so an IPv6 socket is made with IPV6_V6ONLY
    // cleared, and IPv4 clients arrive on it as mapped addresses.
    const bool anyAddress = address == QHostAddress(QHostAddress::Any);
    bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    FileDescriptor fd(
        ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd && anyAddress && errno == EAFNOSUPPORT) {
        // A system without IPv6 still serves its IPv4 clients.
        v4 = true;
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!fd)
        return failSystem(errno, port, address);
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (v4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&sa);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = anyAddress ? htonl(INADDR_ANY) : htonl(address.toIPv4Address());
        len = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (!anyAddress) {
            const Q_IPV6ADDR a = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, a.c, sizeof a.c);
            in6->sin6_scope_id = address.scopeId().toUInt();
        }
        len = sizeof(sockaddr_in6);
        if (anyAddress)
            setIntOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
    }
    // A restarted daemon must get its port back while old connections linger in TIME_WAIT;
    // on Linux this still fails while another socket listens on the port.
    setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    // If either call fails, fd closes the socket when it leaves scope, and nothing of the server
    // state has changed yet.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::listen(fd.get(), MaxListenBacklog()) != 0)
        return failSystem(errno, port, address);
    // Reads the port back from the kernel, so that after listen(0) serverPort() reports the port
    // it picked.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLen);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr; // marks the listening socket
    // On failure the port is cleared again, and fd closes the unregistered socket.
    if (::epoll_ctl(m_epollFd.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
        m_port = 0;
        return failSystem(errno, port, address);
    }
    // The socket becomes m_listenFd only after every step has succeeded, so a failed listen()
    // leaves isListening() false.
    m_listenFd = std::move(fd);
    // A new listening socket starts with accepting turned on and the error of an earlier attempt
    // cleared.
    m_acceptPaused = false;
    m_error.clear();
    m_listenError = ListenError::None;
    return true;
}

void TLineServer::close()
{
    if (m_listenFd) {
        ::epoll_ctl(m_epollFd.get(), EPOLL_CTL_DEL, m_listenFd.get(), nullptr);
        m_listenFd.reset();
        m_port = 0;
    }
    m_resumeTimer->stop();
    // closeClient() removes the client from m_clients, so taking the last one each time empties
    // the vector.
    while (!m_clients.empty())
        closeClient(m_clients.back());
    collectClosed();
}

void TLineServer::setOutputCap(qsizetype bytes)
{
    // A request of 0 or less gives 1, so any client that leaves more than one byte unsent is
    // closed.
    m_outputCap = std::max<qsizetype>(1, bytes);
}

void TLineServer::setAllowedClients(const QString& list)
{
    // Replaces the whole filter. Connections already open are not checked again; each invalid
    // entry gets one warning.
    m_filter = TClientFilter(list);
    for (const QString& entry : m_filter.invalidEntries())
        WriteLog(LogPriority::Warning,
                 QStringLiteral("AllowedClients: not an address or range, ignored: ") + entry);
}

int TLineServer::MaxListenBacklog()
{
    // The kernel cuts a larger backlog down to net.core.somaxconn; an administrator who
    // raised that limit gets the raised queue.
    int backlog = SOMAXCONN;
    // If the file holds 4096 and SOMAXCONN is smaller, the backlog is 4096. An unreadable or
    // non-numeric file keeps SOMAXCONN.
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (limit.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int value = limit.readAll().trimmed().toInt(&ok);
        if (ok)
            backlog = std::max(backlog, value);
    }
    return backlog;
}

quint64 TLineServer::RaiseOpenFileLimit()
{
    rlimit limit{};
    // Returns 0 when the current limits cannot be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        // The kernel refuses an infinite descriptor limit; its own ceiling is nr_open.
        wanted = 1048576;
    }
    // The soft limit is only ever raised. If setrlimit fails, the unchanged soft limit is
    // returned.
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

void TLineServer::SendToAll(const QByteArray& line)
{
    // Keeps clients closed during the sweep allocated until it ends; the collectClosed() below
    // then deletes them.
    ++m_dispatchDepth;
    // Walks backwards by index. Closing client i erases only entries at i or above, which are
    // already visited, so the lower indices still name the same clients.
    for (qsizetype i = qsizetype(m_clients.size()) - 1; i >= 0; --i) {
        // Skips an index that is past the end because closing during the sweep (for example in a
        // clientClosed override) removed more than one entry. With 3 clients, if sending to index
        // 2 removes two, i = 1 is skipped.
        if (i >= qsizetype(m_clients.size()))
            continue;
        sendTo(m_clients[size_t(i)], line.constData(), line.size());
    }
    --m_dispatchDepth;
    collectClosed();
}

// The base server ignores client input.
void TLineServer::ProcessClientRequest(TTcpSrvClient*) {}

void TLineServer::onEvents()
{
    epoll_event events[EventsPerRound];
    // A zero timeout: the notifier has already reported the set readable, so this only collects
    // what is ready.
    const int n = ::epoll_wait(m_epollFd.get(), events, EventsPerRound, 0);
    if (n < 0) {
        if (errno != EINTR)
            IPCServerBgException(socketError(errno, "epoll_wait"));
        return;
    }
    ++m_dispatchDepth;
    for (int i = 0; i < n; ++i) {
        // A null data pointer marks the listening socket, as registered in listen().
        auto* c = static_cast<TTcpSrvClient*>(events[i].data.ptr);
        if (!c) {
            try {
                acceptClients();
            } catch (const std::exception& error) {
                IPCServerBgException(error);
            }
            continue;
        }
        // A client closed earlier in the same batch is still allocated in m_closed, so isOpen()
        // can be asked safely.
        if (!c->isOpen())
            continue;
        try {
            if (events[i].events & EPOLLOUT)
                flush(c);
            // flush() may have closed the client. Hang-up and error events go to readClient(),
            // whose recv then returns 0 or an error and closes it.
            if (c->isOpen() && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
                readClient(c);
        } catch (const std::exception& error) {
            ClientBgException(c, error);
        }
    }
    --m_dispatchDepth;
    collectClosed();
}

void TLineServer::acceptClients()
{
    // Stops after 64 accepts, when a failure has paused accepting, or when the listening socket is
    // gone, for instance closed by a clientConnected slot.
    for (int round = 0; round < AcceptsPerRound && m_listenFd && !m_acceptPaused; ++round) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        FileDescriptor fd(::accept4(m_listenFd.get(), reinterpret_cast<sockaddr*>(&sa), &len,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            const int code = errno;
            switch (code) {
            case EAGAIN:
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENONET:
            case EHOSTDOWN:
            case EHOSTUNREACH:
            case ENETUNREACH:
            case ENOPROTOOPT:
            case EOPNOTSUPP:
                // A connection that went away before we took it; nothing to report.
                if (code == EAGAIN)
                    return;
                continue;
            default: {
                // Out of descriptors or memory, or worse: the pending connection stays in the
                // backlog and would wake us at once again. Pause instead of spinning, and
                // report once until an accept succeeds again.
                const bool firstFailure = !m_acceptFailing;
                m_acceptFailing = true;
                pauseAccepting();
                if (firstFailure)
                    throw socketError(code, "accept");
                return;
            }
            }
        }
        // A successful accept ends the failure episode, so the next failure is reported again.
        m_acceptFailing = false;
        // With allow-all, the peer address is not even converted.
        if (!m_filter.acceptsEveryone()) {
            const QHostAddress peer(reinterpret_cast<const sockaddr*>(&sa));
            if (!m_filter.allows(peer)) {
                // A refused client is closed before it gets any greeting and never enters
                // m_clients.
                fd.reset();
                logRefusal(peer);
                continue;
            }
        }
        // Call lines are small and must not wait for the previous one's acknowledgement.
        setIntOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
        // A client that vanished without closing (power loss) would otherwise hold its
        // descriptor until the next call happens to fail on it.
        setIntOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
        // With these values a silent peer is declared dead after about 60 + 6 × 10 = 120 s.
        setIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, 60);
        setIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, 10);
        setIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, 6);
        // The kernel's share of a stuck client's output is bounded after the cap as well.
        setIntOption(fd.get(), SOL_SOCKET, SO_SNDBUF,
                     int(std::min<qsizetype>(m_outputCap, 1 << 30)));

        // The server owns the object from here and deletes it only through m_closed.
        auto* c = new TTcpSrvClient(std::move(fd));
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = c;
        // The client is not yet in m_clients, so it is deleted directly. The error reaches
        // onEvents' catch and is logged by IPCServerBgException.
        if (::epoll_ctl(m_epollFd.get(), EPOLL_CTL_ADD, c->m_fd.get(), &ev) != 0) {
            const int code = errno;
            delete c;
            throw socketError(code, "epoll_ctl");
        }
        c->ConnectedAt = QDateTime::currentDateTime();
        m_clients.push_back(c);
        // A slot may close the connection, hence the isOpen() checks before greeting and before
        // clientGreeted().
        Q_EMIT clientConnected(c);
        if (c->isOpen() && !m_greeting.isEmpty())
            sendTo(c, m_greeting.constData(), m_greeting.size());
        if (c->isOpen())
            clientGreeted(c);
    }
}

void TLineServer::logRefusal(const QHostAddress& peer)
{
    // Writes at once whatever lines m_refusals hands back for this peer.
    for (const QString& line : m_refusals.refused(peer, m_clock.elapsed()))
        WriteLog(LogPriority::Warning, line);
    // While m_refusals reports an open window (windowEnd() not negative) and no summary is
    // scheduled, logHeldBackRefusals() is called to arm the timer.
    if (m_refusals.windowEnd() >= 0 && !m_refusalSummaryTimer->isActive())
        logHeldBackRefusals(); // arms the timer for the window's end
}

// Logs any held-back summary and re-arms for the window end. With end 5000 and 4200 ms elapsed,
// the timer is set to 801 ms, so it fires just after the end and not at it.
void TLineServer::logHeldBackRefusals()
{
    const QString summary = m_refusals.summary(m_clock.elapsed());
    if (!summary.isEmpty())
        WriteLog(LogPriority::Warning, summary);
    const qint64 end = m_refusals.windowEnd();
    if (end >= 0)
        m_refusalSummaryTimer->start(int(std::max<qint64>(0, end - m_clock.elapsed()) + 1));
}

void TLineServer::pauseAccepting()
{
    if (m_acceptPaused || !m_listenFd)
        return;
    epoll_event ev{};
    // A zero event mask keeps the socket in the set but silences it; pending connections wait in
    // the kernel backlog meanwhile.
    ev.events = 0;
    ev.data.ptr = nullptr;
    ::epoll_ctl(m_epollFd.get(), EPOLL_CTL_MOD, m_listenFd.get(), &ev);
    m_acceptPaused = true;
    m_resumeTimer->start();
}

void TLineServer::resumeAccepting()
{
    if (!m_acceptPaused || !m_listenFd)
        return;
    epoll_event ev{};
    // Restoring EPOLLIN makes a connection already waiting in the backlog report at once.
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(m_epollFd.get(), EPOLL_CTL_MOD, m_listenFd.get(), &ev);
    m_acceptPaused = false;
}

void TLineServer::readClient(TTcpSrvClient* c)
{
    char buffer[4096];
    // At most 16 × 4096 bytes (64 KiB) are read per client and round.
    for (int round = 0; round < ReadsPerRound; ++round) {
        const ssize_t n = ::recv(c->m_fd.get(), buffer, sizeof buffer, 0);
        if (n == 0) {
            closeClient(c);
            return;
        }
        if (n < 0) {
            // An interrupted recv is retried, but it still uses up one of the rounds.
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeClient(c);
            return;
        }
        const char* p = buffer;
        const char* const end = buffer + n;
        while (p < end) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const qsizetype piece = (lf ? lf : end) - p;
            // Checked before appending, so m_in never grows past MaxLineLength. If 65000 bytes are
            // held and a further 600 arrive without LF, 65600 > 65536 closes the client.
            if (c->m_in.size() + piece > MaxLineLength) {
                closeClient(c); // a line with no end in sight
                return;
            }
            if (!lf) {
                c->m_in.append(p, piece);
                break;
            }
            // The swap leaves m_in empty before the handler runs, so the handler sees the line and
            // the buffer at a clean point.
            QByteArray line;
            line.swap(c->m_in);
            line.append(p, piece);
            p = lf + 1;
            ClientDataAvailable(c, line);
            if (!c->isOpen())
                return;
        }
        // A short read means the socket is drained; a full buffer may mean more is waiting, so
        // another round is tried.
        if (size_t(n) < sizeof buffer)
            return;
    }
}

void TLineServer::ClientDataAvailable(TTcpSrvClient* c, const QByteArray& line)
{
    // The line is decoded as UTF-8 and passed through RemoveChars with CR and LF before the
    // subclass sees it.
    c->LastLine = RemoveChars(QString::fromUtf8(line), QStringLiteral("\r\n"));
    ProcessClientRequest(c);
}

namespace {

/** Sends what the socket takes now without blocking: the bytes sent, or -1 on an error. */
qsizetype sendNow(int fd, const char* data, qsizetype size)
{
    qsizetype sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a peer that has closed show as an EPIPE error instead of raising
        // SIGPIPE. A full kernel buffer returns the partial count, and an interrupted send is
        // retried.
        const ssize_t n = ::send(fd, data + sent, size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            sent += n;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return sent;
}

} // namespace

void TLineServer::sendTo(TTcpSrvClient* c, const char* data, qsizetype size)
{
    if (!c->isOpen())
        return;
    // Sends directly only when nothing is queued, so that new bytes never overtake queued ones.
    if (c->m_out.isEmpty()) {
        const qsizetype sent = sendNow(c->m_fd.get(), data, size);
        if (sent < 0) {
            closeClient(c);
            return;
        }
        data += sent;
        size -= sent;
    }
    if (size == 0)
        return;
    // With a 64 KiB cap, 60 KiB queued and an 8 KiB line, 68 KiB > 64 KiB closes the client and
    // drops its queue.
    if (c->m_out.size() + size > m_outputCap) {
        closeClient(c); // it does not read; keeping its output would grow without end
        return;
    }
    c->m_out.append(data, size);
    // EPOLLOUT then wakes onEvents() to call flush() once the socket can take more.
    watchWrites(c, true);
}

void TLineServer::flush(TTcpSrvClient* c)
{
    const qsizetype sent = sendNow(c->m_fd.get(), c->m_out.constData(), c->m_out.size());
    if (sent < 0) {
        closeClient(c);
        return;
    }
    if (sent == c->m_out.size()) {
        c->m_out = QByteArray(); // give the memory back, not just the bytes
        watchWrites(c, false);
    } else {
        // A partial send keeps EPOLLOUT on for the remainder.
        c->m_out.remove(0, sent);
    }
}

void TLineServer::watchWrites(TTcpSrvClient* c, bool on)
{
    // m_wantsWrite mirrors the registered mask, which avoids redundant epoll_ctl calls. A failed
    // change closes the client.
    if (c->m_wantsWrite == on || !c->isOpen())
        return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (on ? uint32_t(EPOLLOUT) : 0u);
    ev.data.ptr = c;
    if (::epoll_ctl(m_epollFd.get(), EPOLL_CTL_MOD, c->m_fd.get(), &ev) == 0)
        c->m_wantsWrite = on;
    else
        closeClient(c);
}

void TLineServer::closeClient(TTcpSrvClient* c)
{
    // Repeated closes are no-ops, so the several paths that can close one client during an event
    // stay harmless.
    if (!c->isOpen())
        return;
    ::epoll_ctl(m_epollFd.get(), EPOLL_CTL_DEL, c->m_fd.get(), nullptr);
    c->m_fd.reset();
    // The buffers are freed now; only the small object waits in m_closed.
    c->m_in = QByteArray();
    c->m_out = QByteArray();
    // Most closings are of recent connections or come in the order of a reverse sweep.
    const auto it = std::find(m_clients.rbegin(), m_clients.rend(), c);
    if (it != m_clients.rend())
        m_clients.erase(std::next(it).base());
    m_closed.push_back(c);
    // The hook runs after removal, so clientCount() inside it no longer includes this client.
    clientClosed(c);
}

void TLineServer::collectClosed()
{
    // Inside a dispatch this does nothing; the outermost caller deletes once its depth drops back
    // to zero.
    if (m_dispatchDepth > 0)
        return;
    for (TTcpSrvClient* c : m_closed)
        delete c;
    m_closed.clear();
}

// Logs the exception with its type and closes only the client involved; the other clients are not
// affected.
void TLineServer::ClientBgException(TTcpSrvClient* c, const std::exception& error)
{
    WriteLog(LogPriority::Error, LanguageText(QStringLiteral("msgClientExceptionOccured")) +
                                     typeName(error) + QStringLiteral(": ") +
                                     QString::fromLocal8Bit(error.what()));
    closeClient(c);
}

// Logs only; the server keeps listening.
void TLineServer::IPCServerBgException(const std::exception& error)
{
    WriteLog(LogPriority::Error, LanguageText(QStringLiteral("msgServerExceptionOccured")) +
                                     typeName(error) + QStringLiteral(": ") +
                                     QString::fromLocal8Bit(error.what()));
}
