#include "common/TextLines.h"

#include <QStringDecoder>

QString DecodeTextLine(QByteArrayView line)
{
    // The plain conversions are several times faster than a decoder made for each line; they
    // would drop a mark at the start of the line, which is text here.
    if (!line.startsWith("\xEF\xBB\xBF"))
        return line.isValidUtf8() ? QString::fromUtf8(line) : QString::fromLatin1(line);
    // A mark at the start of a later line is text; only the file's own is skipped, by
    // DecodeTextLines.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(line);
    return utf8.hasError() ? QString::fromLatin1(line) : text;
}

QStringList DecodeTextLines(QByteArrayView bytes)
{
    QStringList lines;
    forEachTextLine(bytes, [&](QStringView line) { lines.append(line.toString()); });
    return lines;
}
