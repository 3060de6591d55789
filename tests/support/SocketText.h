#pragma once
/** What a test client has read from a line-based server, and waiting for more of it. */
#include <QByteArray>
#include <QTcpSocket>
#include <QTest>

/** Reads from socket into into until it holds wanted; false after timeoutMs without it. */
inline bool readUntil(QTcpSocket& socket, QByteArray& into, const QByteArray& wanted,
                      int timeoutMs = 30000)
{
    return QTest::qWaitFor(
        [&] {
            into += socket.readAll();
            return into.contains(wanted);
        },
        timeoutMs);
}
