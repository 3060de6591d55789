/*
 * Connects a QTcpSocket to a call-sharing server, reports its state as one of three values and
 * cuts the received bytes into lines, emitting lineReceived for each. Bytes arrive through
 * channelReadyRead in IPCClientDataAvailable, which appends them to a fixed buffer, and
 * handleCompleteLines takes each LF-ended line from its front. A line that fills the whole buffer
 * without an LF is dropped, and the bytes up to its LF are skipped. Every new connection, and
 * every drop of one, empties the buffer so that no half line joins data from another connection.
 */
#include "sharing/TIPCClient.h"

#include "settings/Settings.h"

#include <QEventLoop>
#include <QTimer>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// A silent connection is probed after 20 s idle, then every 10 s, and given up after 3 unanswered
// probes, about 50 s in all.
constexpr int KeepAliveIdleSeconds = 20;
constexpr int KeepAliveIntervalSeconds = 10;
constexpr int KeepAliveProbes = 3;

// Host lookup counts as connecting; bound, listening, closing and unconnected all read as
// Unconnected.
TIPCClient::State mapState(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return TIPCClient::State::Connecting;
    case QAbstractSocket::ConnectedState:
        return TIPCClient::State::Connected;
    default:
        return TIPCClient::State::Unconnected;
    }
}

} // namespace

TIPCClient::TIPCClient(QObject* parent) : QObject(parent)
{
    // channelReadyRead, unlike readyRead, is also emitted while a line handler of ours is
    // still running the event loop, so reception can be re-entered as it should.
    connect(&m_socket, &QTcpSocket::channelReadyRead, this, &TIPCClient::IPCClientDataAvailable);
    connect(&m_socket, &QTcpSocket::connected, this, &TIPCClient::onConnected);
    connect(&m_socket, &QTcpSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState s) { Q_EMIT stateChanged(mapState(s)); });
}

TIPCClient::~TIPCClient()
{
    m_socket.abort();
}

bool TIPCClient::connectToServer(const QString& address, const QString& port, QString* error)
{
    const std::optional<quint16> number = ParsePort(port);
    if (!number) {
        if (error)
            *error = QStringLiteral("Not a valid port: \"%1\"").arg(port);
        return false;
    }
    return connectToServer(address, *number, error);
}

bool TIPCClient::connectToServer(const QString& address, quint16 port, QString* error)
{
    // The old connection and its partial line go first, so even a call that fails below leaves the
    // client unconnected.
    m_socket.abort();
    resetReception();
    if (address.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("No server address");
        return false;
    }
    if (port == 0) {
        if (error)
            *error = QStringLiteral("No server port");
        return false;
    }
    // The connection is made asynchronously: true only means that the attempt began.
    m_socket.connectToHost(address.trimmed(), port);
    return true;
}

void TIPCClient::disconnectFromServer()
{
    m_socket.abort();
    resetReception();
}

TIPCClient::State TIPCClient::state() const
{
    return mapState(m_socket.state());
}

// Returns at once unless still connecting and ending() does not ask to stop. Otherwise a nested
// event loop runs until the state changes, the 50 ms poll sees ending() return true (nothing
// signals it), or the deadline passes; an attempt still connecting at the deadline is aborted, so
// it then reads Unconnected.
TIPCClient::State TIPCClient::waitWhileConnecting(const std::function<bool()>& ending,
                                                  int timeoutMs)
{
    if (state() != State::Connecting || (ending && ending()))
        return state();
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    bool timedOut = false;
    connect(&m_socket, &QTcpSocket::stateChanged, &loop, [&] {
        if (state() != State::Connecting)
            loop.quit();
    });
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((ending && ending()) || state() != State::Connecting)
            loop.quit();
    });
    connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    poll.start(50);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    if (timedOut && state() == State::Connecting)
        m_socket.abort();
    return state();
}

void TIPCClient::onConnected()
{
    // A fresh connection starts with an empty buffer.
    resetReception();
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int fd = int(m_socket.socketDescriptor());
    // Without a descriptor only Qt's keep-alive option is set; the results of setsockopt are not
    // checked.
    if (fd >= 0) {
        const int idle = KeepAliveIdleSeconds, interval = KeepAliveIntervalSeconds,
                  probes = KeepAliveProbes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
}

void TIPCClient::resetReception()
{
    // The buffer is kept NUL-terminated at m_receiveCount.
    m_receiveCount = 0;
    m_receiveBuffer[0] = 0;
    m_skipToLf = false;
}

void TIPCClient::IPCClientDataAvailable()
{
    for (;;) {
        char* const free = m_receiveBuffer + m_receiveCount;
        // Reads until nothing is left; 0 (no data) or -1 (error) ends the call.
        // handleCompleteLines never leaves the buffer full, so room is left for the next read.
        const qint64 n = m_socket.read(free, ReceiveCapacity - m_receiveCount);
        if (n <= 0)
            return;
        qint64 kept = n;
        // The bytes up to and including the next LF end the dropped line; only what follows is
        // moved to the buffer's front. Skipping with "abc\nCALLERID:..." read keeps
        // "CALLERID:...".
        if (m_skipToLf) {
            const auto* lf = static_cast<const char*>(std::memchr(free, '\n', size_t(n)));
            // m_receiveCount is unchanged, so the next read overwrites this chunk.
            if (!lf)
                continue; // still inside the overlong line
            kept = n - (lf + 1 - free);
            std::memmove(free, lf + 1, size_t(kept));
            m_skipToLf = false;
        }
        m_receiveCount += int(kept);
        m_receiveBuffer[m_receiveCount] = 0;
        handleCompleteLines();
    }
}

void TIPCClient::handleCompleteLines()
{
    for (;;) {
        const auto* lf =
            static_cast<const char*>(std::memchr(m_receiveBuffer, '\n', size_t(m_receiveCount)));
        if (!lf) {
            // A full buffer without an LF holds a line longer than the buffer can take.
            if (m_receiveCount >= ReceiveCapacity) {
                // No server line is this long; drop it rather than stop receiving for good.
                resetReception();
                m_skipToLf = true;
            }
            return;
        }
        const int lineLength = int(lf - m_receiveBuffer);
        // A zero byte ends the text of its line, as it always has; it no longer costs the
        // lines behind it.
        const QString line =
            QString::fromUtf8(m_receiveBuffer, int(strnlen(m_receiveBuffer, size_t(lineLength))));
        const int rest = m_receiveCount - lineLength - 1;
        // The consumed line is moved out before the signal, so a re-entered reception sees only
        // the bytes not yet handled.
        std::memmove(m_receiveBuffer, lf + 1, size_t(rest));
        m_receiveCount = rest;
        m_receiveBuffer[rest] = 0;
        Q_EMIT lineReceived(line); // may re-enter reception; the buffer is consistent here
    }
}
