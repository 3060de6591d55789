#pragma once
/**
 * Turns what a person offers as a caller's picture (a file, a dropped or pasted image)
 * into the picture the window shows and stores, and the shown picture into the raw form
 * of a desktop notification.
 *
 *     QString error;
 *     const QImage picture = CallerPicture::fromFile(path, &error);
 *     if (picture.isNull())
 *         ... show error ...
 *
 * Any format Qt reads is taken. Reading is bounded: a file above MaxFileBytes or a picture
 * above MaxPixels is refused before it is decoded, and Qt's image allocation limit stops a
 * file whose header understates its size. What comes out is at most MaxSide pixels on
 * each side: the window shows 199 by 200, and a photo's full size would only make every
 * BMP file huge.
 */
#include "core/TRawImage.h"

#include <QImage>
#include <QString>

class QMimeData;

class CallerPicture
{
public:
    static constexpr int MaxSide = 512;
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
    static constexpr qint64 MaxPixels = 32'000'000;
    /** Qt's limit for one decoded image, in megabytes: MaxPixels at four bytes each. */
    static constexpr int AllocationLimitMB = 128;
    /** The side a notification's picture is fitted into. */
    static constexpr int NotificationSide = 128;

    /** The picture in file path; null with *error set (a translated text) when it cannot be read.
     */
    static QImage fromFile(const QString& path, QString* error);
    /** An image from the clipboard or a drop, or a file named there; null when none can be read. */
    static QImage fromMimeData(const QMimeData* data, QString* error);
    /** Whether data offers an image or a local file (a drop is accepted only then). */
    static bool canAccept(const QMimeData* data);
    /** The image fitted into MaxSide, keeping its proportions. */
    static QImage fitted(const QImage& image);

    /** The picture, fitted into NotificationSide, as 8-bit RGBA rows. */
    static TRawImage toRaw(const QImage& picture);

    /** A file filter of every format Qt reads ("Pictures (...)|...|All files (*.*)|*.*"). */
    static QString fileFilter();
};
