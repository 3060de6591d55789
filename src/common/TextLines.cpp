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

namespace {

/** Calls f(start, length) for each line of text, with the line ends DecodeTextLines knows. */
template <class Char, class F> void forEachLine(const Char* text, qsizetype n, F f)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const Char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        f(start, i - start);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        f(start, n - start);
}

} // namespace

QStringList DecodeTextLines(QByteArrayView bytes)
{
    // Every mark is skipped, not only the first: one left at the start of the text would
    // be written back as a mark and then skipped on the next reading.
    while (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    QStringList lines;
    if (bytes.isValidUtf8()) {
        // Then every line is, and the text decodes at once; only a mark at its very start
        // would be dropped, and those are gone.
        const QString text = QString::fromUtf8(bytes);
        const QChar* chars = text.constData();
        forEachLine(text.utf16(), text.size(), [&](qsizetype start, qsizetype length) {
            lines.append(QString(chars + start, length));
        });
        return lines;
    }
    forEachLine(bytes.data(), bytes.size(), [&](qsizetype start, qsizetype length) {
        lines.append(DecodeTextLine(bytes.sliced(start, length)));
    });
    return lines;
}
