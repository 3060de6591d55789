#pragma once
/**
 * One accepted client connection of a TLineServer (the call server, the NCID server).
 *
 * Deliberately not a QObject and not a QTcpSocket: the daemon may hold tens of thousands of
 * these, and a QTcpSocket costs several times our budget of 4 KB per client. The connection
 * is a non-blocking native socket watched through the server's single epoll set; idle, it
 * costs the object itself and nothing else.
 */
#include "common/FileDescriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <utility>

class TLineServer;

class TTcpSrvClient
{
public:
    /** The last line received from the client, with every CR and LF removed. */
    QString LastLine;
    /** Local time at which the connection was accepted. */
    QDateTime ConnectedAt;

    /** The client's address (asked of the socket, not stored). */
    QHostAddress peerAddress() const;
    quint16 peerPort() const;
    /** Bytes accepted for sending that the kernel has not taken yet. */
    qsizetype pendingOutput() const { return m_out.size(); }
    bool isOpen() const { return bool(m_fd); }

    TTcpSrvClient(const TTcpSrvClient&) = delete;
    TTcpSrvClient& operator=(const TTcpSrvClient&) = delete;

private:
    friend class TLineServer;
    explicit TTcpSrvClient(FileDescriptor fd) : m_fd(std::move(fd)) {}
    ~TTcpSrvClient() = default;

    FileDescriptor m_fd;
    bool m_wantsWrite = false;
    /** Start of a line not yet ended by LF. */
    QByteArray m_in;
    /** Output the kernel would not take yet; bounded by the server's output cap. */
    QByteArray m_out;
};
