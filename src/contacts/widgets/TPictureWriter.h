#pragma once
#include "contacts/TPictureSink.h"

/**
 * Turns a contact's picture (any image format Qt reads) into a caller's picture file: cut to
 * the shape of the window's picture area, scaled to its size and written as BMP in one
 * replacement of the file. Pictures larger than MaxPixels are refused before they are
 * decoded, so that a hostile file cannot take unbounded memory.
 */
class TPictureWriter : public TPictureSink
{
public:
    static constexpr int Width = 199; // the main window's picture area
    static constexpr int Height = 200;
    static constexpr qint64 MaxPixels = 40 * 1000 * 1000;

    bool SavePicture(const QByteArray& data, const QString& fileName, QString& error) override;
};
