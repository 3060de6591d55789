#pragma once
/**
 * A picture as rows of raw pixels: what the desktop notification's "image-data" hint
 * carries. The core has no image type of its own (Qt Gui stays out of it), so the window
 * hands the picture on show over in this form.
 */
#include <QByteArray>
#include <QMetaType>

struct TRawImage
{
    int width = 0;
    int height = 0;
    /** Bytes from the start of one row to the start of the next. */
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 8;
    /** 3 (RGB) or 4 (RGBA). */
    int channels = 0;
    QByteArray data;

    /** Whether the fields describe the data: sizes, channels and enough bytes for every row. */
    bool isValid() const
    {
        if (width <= 0 || height <= 0 || bitsPerSample != 8 || (channels != 3 && channels != 4) ||
            hasAlpha != (channels == 4))
            return false;
        const qint64 row = qint64(width) * channels;
        return rowStride >= row && data.size() >= qint64(rowStride) * (height - 1) + row;
    }
};

Q_DECLARE_METATYPE(TRawImage)
