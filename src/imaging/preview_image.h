#pragma once

#include <QFuture>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

// One photo of the full-size preview, read from its file: the picture, or a
// part of it, fitted inside a box and stood upright, or why there is none.
// Reading runs on a worker thread; the text is for the photographer.
struct PreviewImage
{
    QImage image;
    QString error;             // empty when `image` holds the picture
    QSize fullSize;            // the whole picture's size as shown, in the file's pixels
    QRectF region{0, 0, 1, 1}; // the part `image` holds, in fractions of the whole as shown

    bool isValid() const { return !image.isNull(); }

    // Reads the file scaled down to fit inside `box` (device pixels; a smaller
    // picture keeps its size). The header is checked first: a file that
    // claims more than PictureLimits::maxPixels is refused without decoding.
    static PreviewImage read(const QString &path, QSize box);
    // The same for a part of the picture, given in fractions of the whole as
    // shown: a closer look at a zoomed photo without reading all of it at
    // that size. The part read is widened to whole pixels of the file.
    static PreviewImage readRegion(const QString &path, QRectF region, QSize box);

    // The same on the preview's own worker threads, so a delivery's demo
    // copies or the gallery's tiles never hold up the photo being looked at.
    // A read still queued when `wanted` turns false is skipped (an invalid
    // result): paging quickly leaves reads behind for pages already gone.
    using Wanted = std::shared_ptr<const std::atomic_bool>;
    static QFuture<PreviewImage> readLater(const QString &path, QSize box, Wanted wanted);
    static QFuture<PreviewImage> readRegionLater(const QString &path, QRectF region, QSize box, Wanted wanted);
};
