/*
 * Checks a Windows bitmap's file header, info header, palette or channel masks, and pixel extent
 * against the input's length before any pixel is read. It then writes every pixel into a new
 * 24-bit uncompressed bottom-up bitmap of the same size. Any failed check returns false with a
 * short English reason through failWith, and output is left untouched. The u16, u32 and s32
 * helpers read little-endian fields at fixed offsets, Channel turns 32-bit bitfield pixels into
 * 8-bit channels, and the palette serves the 1, 4 and 8-bit depths.
 */
#include "web/TBmpPicture.h"

#include <QtEndian>

#include <vector>

namespace {

constexpr int FileHeaderBytes = 14;
constexpr quint32 BiRgb = 0;
constexpr quint32 BiBitfields = 3;

// Each reader takes its offset unchecked, so callers must first make sure the field lies within b.
quint16 u16(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
qint32 s32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

/** Position of the lowest set bit and the width of a channel mask of 32-bit pixels. */
struct Channel
{
    int shift = 0;
    int bits = 0;
    // Only the lowest run of set bits is measured. For 0x7c00 the first loop gives shift 10 and
    // the second gives bits 5, and any set bits after a gap are ignored. A zero mask leaves both
    // at zero, and read() then returns 0.
    explicit Channel(quint32 mask)
    {
        if (mask == 0)
            return;
        while (!(mask & 1u)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1u) {
            mask >>= 1;
            ++bits;
        }
    }
    quint8 read(quint32 pixel) const
    {
        if (bits == 0)
            return 0;
        // The width test avoids a shift by 32. A full 32-bit mask then becomes 0u - 1u, which is
        // all ones.
        const quint32 value = (pixel >> shift) & ((bits >= 32 ? 0u : (1u << bits)) - 1u);
        // At 8 bits or more the top 8 bits are kept, so a 10-bit 1023 gives 1023 >> 2 = 255.
        // Narrower channels are scaled to 0..255, so a 5-bit 16 gives 16 * 255 / 31 = 131.
        return bits >= 8 ? quint8(value >> (bits - 8)) : quint8(value * 255u / ((1u << bits) - 1u));
    }
};

bool failWith(QString& error, const char* text)
{
    error = QString::fromLatin1(text);
    return false;
}

} // namespace

namespace TBmpPicture {

bool Reencode(const QByteArray& in, QByteArray& output, QString& error)
{
    // 26 bytes cover the pixel offset at 10 and the info header's size at 14.
    if (in.size() < FileHeaderBytes + 12 || in.at(0) != 'B' || in.at(1) != 'M')
        return failWith(error, "not a Windows bitmap (BMP) picture");
    const quint32 pixelOffset = u32(in, 10);
    const quint32 headerSize = u32(in, FileHeaderBytes);
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return failWith(error, "bitmap header of a kind not supported");
    // Every accepted header size is at least 40, so this also covers the fields read below, up to
    // the colour count at 46.
    if (in.size() < FileHeaderBytes + qsizetype(headerSize))
        return failWith(error, "bitmap header cut short");
    const qint32 width = s32(in, 18);
    const qint32 rawHeight = s32(in, 22);
    const quint16 planes = u16(in, 26);
    const quint16 bpp = u16(in, 28);
    const quint32 compression = u32(in, 30);
    quint32 colours = u32(in, 46);
    if (planes != 1)
        return failWith(error, "bitmap with more than one plane");
    // Negating INT32_MIN would overflow, so it is turned away before the sign is read as the row
    // order.
    if (rawHeight == INT32_MIN)
        return failWith(error, "bitmap of a size not supported");
    const bool topDown = rawHeight < 0;
    const qint32 height = topDown ? -rawHeight : rawHeight;
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide)
        return failWith(error, "bitmap larger than 2048 x 2048 pixels or empty");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return failWith(error, "bitmap colour depth not supported");
    // Bitfields are taken only with 32 bits per pixel. 24-bit pixels are always read as blue,
    // green, red bytes.
    const bool bitfields = compression == BiBitfields && bpp == 32;
    if (compression != BiRgb && !bitfields)
        return failWith(error, "compressed bitmap not supported");

    // The palette follows the header; masks of BI_BITFIELDS follow a 40-byte header.
    std::vector<quint32> palette;
    if (bpp <= 8) {
        const quint32 most = 1u << bpp;
        // A count of zero means all 2^bpp entries, and a larger count is cut to that, so a 4-bit
        // picture reads at most 16.
        if (colours == 0 || colours > most)
            colours = most;
        const qsizetype at = FileHeaderBytes + headerSize;
        if (in.size() < at + qsizetype(colours) * 4)
            return failWith(error, "bitmap palette cut short");
        for (quint32 i = 0; i < colours; ++i)
            palette.push_back(u32(in, at + qsizetype(i) * 4));
    }
    quint32 red = 0x00ff0000, green = 0x0000ff00, blue = 0x000000ff;
    if (bitfields) {
        // In a 40-byte header the masks follow it. The larger headers hold them at this same
        // offset, inside the header.
        const qsizetype at = FileHeaderBytes + 40;
        if (in.size() < at + 12)
            return failWith(error, "bitmap colour masks cut short");
        red = u32(in, at);
        green = u32(in, at + 4);
        blue = u32(in, at + 8);
    }
    const Channel r(red), g(green), b(blue);

    // Source rows are padded to four bytes. Width 3 at 24 bits is 72 bits, and (72 + 31) / 32 = 3
    // words, which is 12 bytes.
    const qsizetype rowBytes = ((qsizetype(width) * bpp + 31) / 32) * 4;
    // The offset is checked against the size before the subtraction, so the subtraction cannot go
    // below zero.
    if (pixelOffset < FileHeaderBytes + headerSize || pixelOffset > quint32(in.size()) ||
        in.size() - qsizetype(pixelOffset) < rowBytes * height)
        return failWith(error, "bitmap pixel data cut short");

    // Output rows are three bytes per pixel, padded to four. Width 5 gives (15 + 3) / 4 * 4 = 16
    // bytes.
    const qsizetype outRow = ((qsizetype(width) * 3 + 3) / 4) * 4;
    const qsizetype outPixels = outRow * height;
    // The buffer is zero-filled, so header fields not written below, such as the colour counts,
    // stay 0.
    output = QByteArray(FileHeaderBytes + 40 + outPixels, '\0');
    char* o = output.data();
    o[0] = 'B';
    o[1] = 'M';
    qToLittleEndian<quint32>(quint32(output.size()), o + 2);
    qToLittleEndian<quint32>(FileHeaderBytes + 40, o + 10);
    qToLittleEndian<quint32>(40, o + 14);
    qToLittleEndian<qint32>(width, o + 18);
    qToLittleEndian<qint32>(height, o + 22);
    qToLittleEndian<quint16>(1, o + 26);
    qToLittleEndian<quint16>(24, o + 28);
    qToLittleEndian<quint32>(BiRgb, o + 30);
    qToLittleEndian<quint32>(quint32(outPixels), o + 34);
    qToLittleEndian<qint32>(2835, o + 38); // 72 dpi
    qToLittleEndian<qint32>(2835, o + 42);

    for (qint32 y = 0; y < height; ++y) {
        // Output rows are bottom-up: row y of the picture from the top is written at
        // height - 1 - y.
        const qint32 sourceRow = topDown ? y : height - 1 - y;
        const uchar* src =
            reinterpret_cast<const uchar*>(in.constData()) + pixelOffset + rowBytes * sourceRow;
        uchar* dst = reinterpret_cast<uchar*>(o) + FileHeaderBytes + 40 + outRow * (height - 1 - y);
        for (qint32 x = 0; x < width; ++x) {
            quint8 pr = 0, pg = 0, pb = 0;
            if (bpp == 24) {
                pb = src[x * 3];
                pg = src[x * 3 + 1];
                pr = src[x * 3 + 2];
            } else if (bpp == 32) {
                const quint32 pixel = qFromLittleEndian<quint32>(src + x * 4);
                pr = r.read(pixel);
                pg = g.read(pixel);
                pb = b.read(pixel);
            } else {
                // Pixels narrower than a byte are packed from the high bits down. At 1 bit, x = 3
                // reads bit (8 - 1 - 3) = 4 of byte 0.
                const int perByte = 8 / bpp;
                const int shift = (perByte - 1 - x % perByte) * bpp;
                const quint32 index = (src[x / perByte] >> shift) & ((1u << bpp) - 1u);
                // An index beyond the palette is black, as viewers show it.
                const quint32 colour = index < palette.size() ? palette[index] : 0;
                // Palette entries are stored as blue, green, red, reserved, so the low byte is
                // blue.
                pb = quint8(colour);
                pg = quint8(colour >> 8);
                pr = quint8(colour >> 16);
            }
            dst[x * 3] = pb;
            dst[x * 3 + 1] = pg;
            dst[x * 3 + 2] = pr;
        }
    }
    // error is cleared only here, on success; each failure path sets it.
    error.clear();
    return true;
}

} // namespace TBmpPicture
