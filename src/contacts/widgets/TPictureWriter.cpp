#include "contacts/widgets/TPictureWriter.h"

#include "language/Clanguage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // Written beside its place and renamed over it, so the file is always whole. It is not
    // synced here: the importer syncs the folder once before it commits the records.
    QTemporaryFile file(fileName + QStringLiteral(".XXXXXX"));
    if (!file.open() || !image.save(&file, "BMP") || !file.flush()) {
        error = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(fileName).constData()) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    file.setAutoRemove(false);
    return true;
}
