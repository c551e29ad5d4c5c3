#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// One photo of the full-size preview, read from its file: the picture, fitted
// inside a box and stood upright, or why there is none. Reading runs on a
// worker thread; the text is for the photographer.
struct PreviewImage
{
    QImage image;
    QString error; // empty when `image` holds the picture

    bool isValid() const { return !image.isNull(); }

    // Reads the file scaled down to fit inside `box` (device pixels; a smaller
    // picture keeps its size). The header is checked first: a file that
    // claims more than ImageLoader::maxPixels is refused without decoding.
    static PreviewImage read(const QString &path, QSize box);
};
