#include "common/TextLines.h"

#include <QStringDecoder>

QString DecodeTextLine(QByteArrayView line)
{
    // A mark at the start of a later line is text; only the file's own is skipped, by
    // DecodeTextLines.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(line);
    return utf8.hasError() ? QString::fromLatin1(line) : text;
}

QStringList DecodeTextLines(QByteArrayView bytes)
{
    // Every mark is skipped, not only the first: one left at the start of the text would
    // be written back as a mark and then skipped on the next reading.
    while (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines.append(DecodeTextLine(bytes.sliced(start, i - start)));
        if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(DecodeTextLine(bytes.sliced(start)));
    return lines;
}
