#pragma once
/**
 * A port nothing listens on, for the code under test to listen on. It is taken below the
 * kernel's range for the own ports of outgoing connections (32768 and up): a port from that
 * range may be given to a connection some test makes before the code gets to listen.
 */
#include <QRandomGenerator>
#include <QTcpServer>

inline quint16 freePort()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32768));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    return 0;
}
