#pragma once
/**
 * The listening socket of the web page, plain (QTcpServer) or TLS (QSslServer). It drops
 * connections from addresses outside AllowedClients before a byte is read or a TLS
 * handshake is made, and hands every accepted connection to prepare() before the HTTP
 * server sees it (where the request size and idle limits are attached).
 */
#include "common/FileDescriptor.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

#include <sys/socket.h>

template <class Base> class TWebListener : public Base
{
public:
    std::function<bool(const QHostAddress&)> admit;
    std::function<void(QTcpSocket*)> prepare;

    QTcpSocket* nextPendingConnection() override
    {
        QTcpSocket* socket = Base::nextPendingConnection();
        if (socket && prepare)
            prepare(socket);
        return socket;
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        // Ours until the server takes it: a refused connection is closed on the way out.
        FileDescriptor connection(static_cast<int>(handle));
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (admit &&
            (::getpeername(connection.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
             !admit(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)))))
            return;
        Base::incomingConnection(connection.release());
    }
};
