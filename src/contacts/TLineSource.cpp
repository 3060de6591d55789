/*
 * Splits a device into capped lines: fill() reads 64 KiB chunks into m_buffer, and next() scans
 * that buffer for line ends and appends only the room left under the cap, dropping the rest, so
 * memory stays at one chunk plus one line.
 */
#include "contacts/TLineSource.h"

#include <QIODevice>

namespace {
constexpr qint64 chunkSize = 64 * 1024;
}

TLineSource::TLineSource(QIODevice& device, qsizetype maxLineLength)
    : m_device(device), m_maxLineLength(maxLineLength)
{}

bool TLineSource::fill()
{
    if (m_atEnd)
        return false;
    m_buffer = m_device.read(chunkSize);
    m_pos = 0;
    if (m_buffer.isEmpty()) {
        m_atEnd = true;
        return false;
    }
    m_bytesRead += m_buffer.size();
    if (!m_started) {
        m_started = true;
        if (m_buffer.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }
    return true;
}

bool TLineSource::next(QByteArray& line, bool& truncated)
{
    line.clear();
    truncated = false;
    bool any = false;
    for (;;) {
        if (m_pos >= m_buffer.size() && !fill())
            break;
        // A CR that ended the last line may have its LF at the start of the next chunk; the flag
        // carried across fill() makes that LF part of the same line end, not an empty line.
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (m_buffer.at(m_pos) == '\n') {
                ++m_pos;
                continue;
            }
        }
        any = true;
        const char* data = m_buffer.constData();
        qsizetype end = m_pos;
        while (end < m_buffer.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        const qsizetype room = m_maxLineLength - line.size();
        const qsizetype take = qMin(end - m_pos, room);
        line.append(data + m_pos, take);
        if (take < end - m_pos)
            truncated = true;
        if (end < m_buffer.size()) {
            m_skipLineFeed = data[end] == '\r';
            m_pos = end + 1;
            ++m_lineNumber;
            return true;
        }
        m_pos = end;
    }
    // Input that stops without a line end still gives its last line; an empty device gives false.
    if (!any)
        return false;
    ++m_lineNumber;
    return true;
}
