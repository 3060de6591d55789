/*
 * Asks the socket for the peer each time through getpeername, so a client stores no address of its
 * own.
 */
#include "sharing/TTcpSrvClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

QHostAddress TTcpSrvClient::peerAddress() const
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // A closed descriptor or a failed getpeername gives a null address.
    if (!m_fd || ::getpeername(m_fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&sa));
}

quint16 TTcpSrvClient::peerPort() const
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (!m_fd || ::getpeername(m_fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    // The family decides which sockaddr layout holds the port, which is kept in network byte
    // order.
    if (sa.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
}
