#pragma once
#include <QByteArray>
#include <QRandomGenerator>

/** n bytes from the system's cryptographic random source (salts, session ids, tokens). */
inline QByteArray RandomBytes(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
    return bytes;
}
