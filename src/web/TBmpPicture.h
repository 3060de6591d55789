#pragma once
/**
 * Caller pictures sent to the web page are Windows bitmaps, and are never stored as sent:
 * the pixels are read with strict bounds and written out again as a fresh 24-bit bitmap,
 * so whatever else the file carried (trailing data, odd headers, a script disguised as a
 * picture) is gone. This is our own small reader and writer because the daemon links no
 * image library (Qt Gui stays out of it); the page turns any picture the browser can show
 * (JPEG, PNG, ...) into a bitmap before sending it.
 */
#include <QByteArray>
#include <QString>

namespace TBmpPicture {

/** Largest width and height taken; a caller picture is shown at about 200 pixels. */
constexpr int MaxSide = 2048;

/**
 * Reads a bitmap (uncompressed, 1, 4, 8, 24 or 32 bits per pixel, bottom-up or top-down)
 * and writes it again as a 24-bit bottom-up bitmap into output. On failure returns false
 * and says why in error (English, for the log and the API's detail).
 */
bool Reencode(const QByteArray& input, QByteArray& output, QString& error);

} // namespace TBmpPicture
