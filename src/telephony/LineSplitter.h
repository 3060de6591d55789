#pragma once
/**
 * Cuts the byte stream of a network caller-ID source into text lines (LF ends one, a CR
 * before it is dropped) and tells when the stream is not text lines at all: a line
 * longer than the cap, or bytes no text holds (NUL and other control characters). The
 * buffer never holds more than the cap, whatever the peer sends.
 */
#include <QByteArray>
#include <QList>
#include <QString>

class LineSplitter
{
public:
    static constexpr int DefaultMaxLineLength = 4096;

    explicit LineSplitter(int maxLineLength = DefaultMaxLineLength) : m_maxLineLength(maxLineLength)
    {}

    /**
     * The complete, non-empty lines in bytes, without their line end. After a fault the
     * lines before it are still returned, and nothing more until reset().
     */
    QList<QByteArray> feed(const QByteArray& bytes);
    /** Why the stream is not text lines; empty while it is. */
    QString fault() const { return m_fault; }
    /** Forgets a partial line and a fault (a new connection). */
    void reset();
    /** Bytes of the partial line held. */
    qsizetype pending() const { return m_buffer.size(); }

private:
    int m_maxLineLength;
    QByteArray m_buffer;
    QString m_fault;
};
