#pragma once
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstring>

/**
 * The lines of a text file whose lines may be in different encodings: a table or list kept
 * by hand, where one line typed in a single-byte code page must not spoil the others.
 *
 * A line ends at CR LF, LF or a lone CR; a line end at the very end opens no further line.
 * Each line is decoded on its own: as UTF-8 when it is valid UTF-8, else as Latin-1, which
 * keeps every byte as one character. A byte order mark at the start is skipped.
 */
QStringList DecodeTextLines(QByteArrayView bytes);

/** One line's bytes as text: UTF-8 when they are valid UTF-8, else Latin-1. */
QString DecodeTextLine(QByteArrayView line);

namespace TextLinesInternal {

/** Calls f(start, length) for each line of text, with the line ends DecodeTextLines knows. */
template <class Char, class F> void forEachLineSpan(const Char* text, qsizetype n, F f)
{
    // Without a CR, a search for LF alone finds every line end, at a fraction of the cost
    // of looking for either at each character.
    const auto find = [&](Char c, qsizetype from) -> qsizetype {
        if constexpr (sizeof(Char) == 1) {
            const void* at = std::memchr(text + from, c, size_t(n - from));
            return at ? static_cast<const Char*>(at) - text : -1;
        } else {
            const Char* at = std::find(text + from, text + n, c);
            return at == text + n ? -1 : at - text;
        }
    };
    if (find(Char('\r'), 0) < 0) {
        qsizetype start = 0;
        for (qsizetype lf; start < n && (lf = find(Char('\n'), start)) >= 0; start = lf + 1)
            f(start, lf - start);
        if (start < n)
            f(start, n - start);
        return;
    }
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

} // namespace TextLinesInternal

/**
 * Calls f(QStringView line) for each line as DecodeTextLines gives it, for a reader that
 * keeps only parts of the lines: no text is made for each line, nor a copy of the whole
 * text. The view lasts for the call.
 */
template <class F> void forEachTextLine(QByteArrayView bytes, F f)
{
    // Every mark is skipped, not only the first: one left at the start of the text would
    // be written back as a mark and then skipped on the next reading.
    while (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // A mark at the start of a later line is text, as DecodeTextLine reads it.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString buffer;
    const auto decode = [&](QByteArrayView part) {
        if (buffer.size() < utf8.requiredSpace(part.size()))
            buffer.resize(utf8.requiredSpace(part.size()));
        utf8.resetState();
        const qsizetype size = utf8.appendToBuffer(buffer.data(), part) - buffer.data();
        return utf8.hasError() ? qsizetype(-1) : size;
    };
    // Lines are decoded a block at a time: decoding each on its own costs more than
    // reading it. A block ends after a LF, so that no CR LF is cut in two; a line end is
    // no part of any character, so a block of lines that are all UTF-8 is UTF-8 as a whole.
    constexpr qsizetype blockSize = 16384;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.size();
        if (end - start > blockSize) {
            const qsizetype lf = bytes.indexOf('\n', start + blockSize);
            end = lf < 0 ? end : lf + 1;
        }
        const QByteArrayView block = bytes.sliced(start, end - start);
        start = end;
        if (const qsizetype size = decode(block); size >= 0) {
            const QChar* const text = buffer.constData();
            TextLinesInternal::forEachLineSpan(
                buffer.utf16(), size,
                [&](qsizetype from, qsizetype length) { f(QStringView(text + from, length)); });
            continue;
        }
        TextLinesInternal::forEachLineSpan(
            block.data(), block.size(), [&](qsizetype from, qsizetype length) {
                const QByteArrayView line = block.sliced(from, length);
                qsizetype size = decode(line);
                if (size < 0) {
                    QChar* const text = buffer.data();
                    for (qsizetype i = 0; i < length; ++i)
                        text[i] = QLatin1Char(line.at(i));
                    size = length;
                }
                f(QStringView(buffer.constData(), size));
            });
    }
}
