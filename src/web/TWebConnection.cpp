#include "web/TWebConnection.h"

#include "web/TConnectionSlots.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

/** More than the largest header the page takes: its end lies within this of any read. */
constexpr qint64 MaxScanBytes = 32 * 1024;

} // namespace

TWebConnection::TWebConnection(QTcpSocket* socket, std::shared_ptr<TConnectionSlots> slots,
                               int headerDeadlineMs)
    : QObject(socket), m_socket(socket), m_slots(std::move(slots)), m_peer(socket->peerAddress()),
      m_headerDeadlineMs(headerDeadlineMs), m_idle(new QTimer(this)), m_deadline(new QTimer(this))
{
    for (QTimer* timer : {m_idle, m_deadline}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, m_socket, &QAbstractSocket::abort);
    }
    m_idle->start(IdleMs);
    m_deadline->start(m_headerDeadlineMs);
    // Connected before the HTTP server's own handler, so this sees each read's bytes
    // before its parser takes them.
    connect(socket, &QIODevice::readyRead, this, &TWebConnection::received);
}

TWebConnection::~TWebConnection()
{
    m_slots->Give(m_peer);
}

TWebConnection* TWebConnection::Of(QTcpSocket* socket)
{
    return socket ? socket->findChild<TWebConnection*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void TWebConnection::received()
{
    if (m_stage == Stage::Channel || m_stage == Stage::Closing)
        return;
    m_idle->start(IdleMs);
    if (m_stage == Stage::Between) {
        m_stage = Stage::Header;
        m_tail.clear();
        m_deadline->start(m_headerDeadlineMs);
    }
    if (m_stage != Stage::Header)
        return;
    // The parser has taken every byte of earlier reads, so these are the new ones.
    const QByteArray seen = m_tail + m_socket->peek(qMin(m_socket->bytesAvailable(), MaxScanBytes));
    if (seen.contains("\r\n\r\n") || seen.contains("\n\n")) {
        m_stage = Stage::Body;
        m_deadline->stop();
        m_tail.clear();
        return;
    }
    m_tail = seen.right(3);
}

void TWebConnection::SetAnswerPending()
{
    m_answerPending = true;
    m_idle->stop();
}

void TWebConnection::Answered()
{
    m_answerPending = false;
    if (m_stage == Stage::Channel || m_stage == Stage::Closing)
        return;
    m_idle->start(IdleMs);
    m_stage = Stage::Between;
    m_deadline->stop();
    m_tail.clear();
}

void TWebConnection::Upgraded(qint64 maxUnsentBytes)
{
    m_stage = Stage::Channel;
    m_answerPending = false;
    m_idle->stop();
    m_deadline->stop();
    // The HTTP server cuts the socket's signal connections once this returns, before it
    // hands the socket on; the watch is set up after that.
    QMetaObject::invokeMethod(
        this, [this, maxUnsentBytes] { watchOutput(maxUnsentBytes); }, Qt::QueuedConnection);
}

void TWebConnection::watchOutput(qint64 maxUnsentBytes)
{
    // The kernel keeps no more than the cap either, and one read (whose pings each ask
    // for a pong) adds no more than the cap before the check below sees it.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                              int(qMin<qint64>(maxUnsentBytes, 1 << 30)));
    m_socket->setReadBufferSize(maxUnsentBytes);
    // Queued, so that the check comes after the WebSocket has answered what it read.
    connect(
        m_socket, &QIODevice::readyRead, this,
        [this, maxUnsentBytes] {
            if (m_socket->bytesToWrite() > maxUnsentBytes)
                m_socket->abort();
        },
        Qt::QueuedConnection);
}

void TWebConnection::Linger(int ms)
{
    m_stage = Stage::Closing;
    m_deadline->stop();
    m_idle->start(ms);
}
