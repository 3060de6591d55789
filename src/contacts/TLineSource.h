#pragma once
#include <QByteArray>

class QIODevice;

/**
 * The lines of a file read one at a time, each cut to a largest length, so that no line of
 * a hostile or broken file (a picture of 50 MB, a file with no line ends) takes more memory
 * than that. A line ends at CR LF, LF or a lone CR. A byte order mark at the start of the
 * file is skipped.
 */
class TLineSource
{
public:
    TLineSource(QIODevice& device, qsizetype maxLineLength);

    /**
     * The next line without its end; false at the end of the input. truncated tells that the
     * line was longer than the largest length: the rest of it was read and dropped.
     */
    bool next(QByteArray& line, bool& truncated);
    /** The number of the line last returned, from 1. */
    qint64 lineNumber() const { return m_lineNumber; }
    /** Bytes taken from the device so far. */
    qint64 bytesRead() const { return m_bytesRead; }

private:
    bool fill();

    QIODevice& m_device;
    qsizetype m_maxLineLength;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_atEnd = false;
    bool m_skipLineFeed = false;
    bool m_started = false;
    qint64 m_lineNumber = 0;
    qint64 m_bytesRead = 0;
};
