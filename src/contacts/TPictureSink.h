#pragma once
#include <QByteArray>
#include <QString>

/**
 * Where the contacts import hands a contact's picture: decoding an image takes Qt Gui, which
 * the core (and the daemon) do not link, so the programs that import give an object of
 * their own.
 */
class TPictureSink
{
public:
    virtual ~TPictureSink() = default;
    /**
     * Writes the picture in data (JPEG, PNG, GIF, BMP, ...) to fileName in the form the
     * program shows callers in; false with the reason in error when that cannot be done.
     */
    virtual bool SavePicture(const QByteArray& data, const QString& fileName, QString& error) = 0;
};
