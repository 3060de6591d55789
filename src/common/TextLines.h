#pragma once
#include <QByteArrayView>
#include <QStringList>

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
