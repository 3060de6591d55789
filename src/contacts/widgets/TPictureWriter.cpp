#include "contacts/widgets/TPictureWriter.h"

#include "language/Clanguage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

bool TPictureWriter::SavePicture(const QByteArray& data, const QString& fileName, QString& error)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        error = LanguageText(QStringLiteral("msgImportPhotoUnreadable"));
        return false;
    }
    if (qint64(size.width()) * size.height() > MaxPixels) {
        error = LanguageText(QStringLiteral("msgImportPhotoTooLarge"));
        return false;
    }
    // Large pictures are decoded at a smaller size straight away (JPEG can do so cheaply).
    const QSize enough(4 * Width, 4 * Height);
    if (size.width() > enough.width() && size.height() > enough.height())
        reader.setScaledSize(size.scaled(enough, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) {
        error = LanguageText(QStringLiteral("msgImportPhotoUnreadable")) + reader.errorString();
        return false;
    }
    // The window stretches a picture to its area: it is cut to that shape first, so that a
    // face keeps its proportions.
    const QSize cut = QSize(Width, Height).scaled(image.size(), Qt::KeepAspectRatio);
    image = image
                .copy(QRect(
                    QPoint((image.width() - cut.width()) / 2, (image.height() - cut.height()) / 2),
                    cut))
                .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "BMP") || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
