#include "telephony/LineSplitter.h"

namespace {

/** Bytes that no line of text holds; tab and the line-end characters are fine. */
bool isBinary(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f;
}

} // namespace

QList<QByteArray> LineSplitter::feed(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    if (!m_fault.isEmpty())
        return lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        const qsizetype length = end - start;
        // Checked before anything is copied: the buffer never grows beyond the cap.
        if (m_buffer.size() + length > m_maxLineLength) {
            m_fault = QStringLiteral("a line longer than %1 bytes").arg(m_maxLineLength);
            m_buffer.clear();
            return lines;
        }
        for (qsizetype i = start; i < end; ++i) {
            if (isBinary(bytes[i])) {
                m_fault = QStringLiteral("binary data (byte 0x%1)")
                              .arg(static_cast<unsigned char>(bytes[i]), 2, 16, QLatin1Char('0'));
                m_buffer.clear();
                return lines;
            }
        }
        m_buffer.append(bytes.constData() + start, length);
        if (lf < 0)
            break;
        // CR LF and LF alike end a line.
        if (m_buffer.endsWith('\r'))
            m_buffer.chop(1);
        if (!m_buffer.trimmed().isEmpty())
            lines << m_buffer;
        m_buffer.clear();
        start = lf + 1;
    }
    return lines;
}

void LineSplitter::reset()
{
    m_buffer.clear();
    m_fault.clear();
}
