/*
 * Turns a file, a pasted image or a dropped image into a caller's picture while keeping decoding
 * within set bounds, and turns that picture into raw RGBA data for a notification. fromMimeData
 * prefers an image of its own and otherwise hands the first local file to fromFile, and both paths
 * end in fitted. canAccept makes the same checks as fromMimeData without decoding anything, so
 * something it accepts may still fail to read. Each failure returns a null image and, when asked
 * for, a translated message followed by the path.
 */
#include "core/widgets/CallerPicture.h"

#include "language/Clanguage.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace {

void fail(QString* error, const char* key, const QString& detail)
{
    // With a null error pointer the failure is only shown by the null image that is returned.
    if (error)
        *error = LanguageText(QLatin1String(key)) + detail;
}

} // namespace

QImage CallerPicture::fromFile(const QString& path, QString* error)
{
    // The limit holds for every image this process decodes, the clipboard's included.
    QImageReader::setAllocationLimit(AllocationLimitMB);
    const QFileInfo info(path);
    // Missing files, directories and unreadable files are all refused.
    if (!info.isFile() || !info.isReadable()) {
        fail(error, "msgPictureUnreadable", path);
        return {};
    }
    // The size is checked before anything is decoded: a 70 MB file is over the 67,108,864-byte
    // limit.
    if (info.size() > MaxFileBytes) {
        fail(error, "msgPictureTooLarge", path);
        return {};
    }

    QImageReader reader(path);
    // The content decides the format, so a file with the wrong extension is still read.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // Only the header is read here, and it may give an invalid size, which skips both checks
    // below.
    const QSize size = reader.size();
    // A 4000×3000 JPEG is decoded straight to 512×384. Without scaled decoding, 8000×5000 is
    // 40,000,000 pixels and is refused, while 4000×3000 is 12,000,000 and is decoded in full. The
    // qint64 product cannot overflow.
    if (size.isValid() && (size.width() > MaxSide || size.height() > MaxSide) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Formats that can decode smaller (JPEG, SVG) are read at the size we keep.
        reader.setScaledSize(size.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio));
    } else if (size.isValid() && qint64(size.width()) * size.height() > MaxPixels) {
        fail(error, "msgPictureTooLarge", path);
        return {};
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        fail(error, "msgPictureUnreadable", path);
        return {};
    }
    // A full-size decode is shrunk here.
    return fitted(image);
}

QImage CallerPicture::fromMimeData(const QMimeData* data, QString* error)
{
    QImageReader::setAllocationLimit(AllocationLimitMB);
    if (!data) {
        fail(error, "msgPictureUnreadable", QString());
        return {};
    }
    // An image itself first: a browser offers its web address beside it.
    if (data->hasImage()) {
        // A conversion that gives a null image falls through to the URLs.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return fitted(image);
    }
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            // Only the first local file is tried, even if it cannot be read, and remote URLs are
            // skipped.
            if (url.isLocalFile())
                return fromFile(url.toLocalFile(), error);
        }
    }
    fail(error, "msgPictureUnreadable", QString());
    return {};
}

bool CallerPicture::canAccept(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasImage())
        return true;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                return true;
    }
    return false;
}

QImage CallerPicture::fitted(const QImage& image)
{
    // An image that already fits is returned unchanged, while 600×400 becomes 512×341.
    if (image.width() <= MaxSide && image.height() <= MaxSide)
        return image;
    return image.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

TRawImage CallerPicture::toRaw(const QImage& picture)
{
    if (picture.isNull())
        return {};
    QImage image = picture;
    // For example, 512×341 becomes 128×85.
    if (image.width() > NotificationSide || image.height() > NotificationSide)
        image = image.scaled(NotificationSide, NotificationSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    // RGBA8888 stores bytes in R, G, B, A order, so hasAlpha is set even for an opaque picture.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    TRawImage raw;
    raw.width = image.width();
    raw.height = image.height();
    raw.rowStride = int(image.bytesPerLine());
    raw.hasAlpha = true;
    raw.bitsPerSample = 8;
    raw.channels = 4;
    // All rows are copied, padding included, which is rowStride × height bytes.
    raw.data = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                          qsizetype(image.sizeInBytes()));
    return raw;
}

QString CallerPicture::fileFilter()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    // Several format names can map to the same pattern.
    patterns.removeDuplicates();
    const QString all = patterns.join(QLatin1Char(';'));
    // The filter is pairs of description and patterns separated by '|', with the patterns inside a
    // pair separated by ';'.
    return LanguageText(QStringLiteral("msgPictureFiles")) + QLatin1Char('|') + all +
           QLatin1Char('|') + LanguageText(QStringLiteral("msgPictureAllFiles")) +
           QStringLiteral("|*.*");
}
