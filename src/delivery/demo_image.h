#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QSize>

// The demo copy of a photo, the one a customer sees before buying: 1200
// pixels wide, sampled by nearest neighbour, upright by its EXIF
// orientation, stamped all over with "KVIRL DEMO   " in white at alpha 90
// edged thinly in black at a quarter of that, and encoded as a baseline JPEG at quality 70 without chroma subsampling.
// Of the source's EXIF only the tags that cannot hold a picture travel
// along (capture time, camera, lens, exposure, artist, copyright, colour
// space; orientation 1), and a copy whose metadata still holds a picture
// stream goes without: an embedded picture would show the photo unmarked.
//
// A pure function of its bytes and thread-safe: copies are made on worker
// threads. The mark is drawn with fonts, so a QGuiApplication must exist.
//
// The bytes come from a photographer's folder and are not trusted: what a
// decode would cost is decided from the header before a pixel is decoded
// (PictureLimits::maxPixels, a cap on what one decode allocates), and a
// decode that wrote nothing is a failure, as for the gallery's tiles: it goes
// through the same decoder.
class DemoImage
{
public:
    static constexpr int width = 1200;
    static constexpr int quality = 70;
    static constexpr int markPixelSize = 48;
    static constexpr int markAlpha = 90;
    // The letters' thin dark edge, which keeps them readable on white.
    static constexpr int markEdgeAlpha = 64;
    static constexpr qreal markEdgeWidth = 1.5;
    static constexpr int markStepX = 624;
    static constexpr int markStepY = 96;
    // The copy itself, and what one decode on the way to it may produce: a
    // picture so tall that its 1200-wide copy would exceed this is refused.
    static constexpr qint64 maxOutputBytes = 64 * 1024 * 1024;

    static QString markText();

    // The marked copy, or why there is none (the text is for the log). Never
    // the input unchanged: a file no decoder takes, one whose header claims
    // too much, a broken one, or a copy the mark could not be drawn on is a
    // failure, so the photo is never delivered unmarked.
    static Result<QByteArray> prepare(const QByteArray &bytes);

    // The copy's size for a picture standing upright at `size`: 1200 wide,
    // the height in proportion, halves rounded away from zero.
    static QSize targetSize(QSize size);
};
