#pragma once
/**
 * What is read out of a web directory's answer: the page's text in its own character
 * set, and the caller's name cut out of it by the markers of a directory record.
 *
 * Everything here is a pure function of its input (no network, no files), so that bad
 * pages can be fed to it directly: any page and any record give a result of bounded size
 * without hanging.
 */
#include <QByteArray>
#include <QString>

struct TDirectoryRecord;

/** Characters kept after each marker of a directory record. */
inline constexpr int DirectoryCutLength = 999;

/**
 * The text of an HTTP body. Its character set is the one the Content-Type header
 * declares, else the one a byte-order mark or a meta tag near the top of the page
 * declares; without any of them (or with one this program cannot decode) each line is
 * read as UTF-8 when it is valid UTF-8 and as Latin-1 (in its Windows form, as browsers
 * read it) otherwise, so that no byte turns into a replacement character.
 */
QString DecodePage(const QByteArray& body, const QByteArray& contentType = {});

/** The character set named by a Content-Type value ("text/html; charset=..."), lower case. */
QByteArray CharsetOfContentType(const QByteArray& contentType);

/**
 * Replaces HTML character references by their characters: named ones of HTML 4 and the
 * Latin letters of HTML 5 ("&amp;", "&uuml;", "&Scaron;"), decimal and hexadecimal ones
 * ("&#252;", "&#xFC;"). Unknown names and malformed references stay as they are; a
 * number that is no character (zero, a surrogate, beyond U+10FFFF) gives U+FFFD.
 */
QString DecodeCharacterReferences(const QString& text);

/**
 * The caller's name in page by the markers of record: the text after the first marker
 * (from OffsetFirst on), after the second and then the third marker when they are found,
 * each time at most DirectoryCutLength characters, up to EndString, without markup.
 * Character references are decoded, every run of blanks that holds a line break or other
 * control character becomes one blank, and blanks at both ends go. Empty when the first
 * marker is empty or missing.
 */
QString ExtractDirectoryName(const QString& page, const TDirectoryRecord& record);

/**
 * number made safe for an address: every character but ASCII letters, digits, "-", ".",
 * "_" and "~" percent-encoded (as UTF-8), so that it cannot reach beyond its place.
 */
QString AddressSafeNumber(const QString& number);
