#pragma once

#include "imaging/jpeg_decoder.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

// The one way a picture from a photographer's folder becomes pixels, for the
// tiles, the preview and the demo copy alike: JPEG through TurboJPEG at its
// cheapest scale, every other format through Qt's readers. The bytes are not
// trusted: what a decode would cost is decided from the header before a pixel
// is decoded, and what one decode may allocate is capped.
//
// No picture holds memory a decoder never wrote: Qt's readers get a buffer
// filled beforehand, and a reader that reports an error or asks for more
// bytes than the file holds has failed. A JPEG cut short is the exception
// JpegDecoder describes (what arrived, grey below, when that is enough).
//
// Thread-safe; runs on worker threads.
class PictureDecoder
{
public:
    struct Budget
    {
        JpegDecoder::Limits jpeg;  // maxPixels and maxOutputBytes apply to every format
        int allocationLimitMb = 0; // what Qt's readers may allocate for the whole picture
    };

    // How a picture larger than wanted comes down: tiles and previews are
    // scaled smoothly to the size asked for; the demo copy takes the
    // decoder's cheapest size at or above it and samples that itself.
    enum class Sampling { Smooth, Cheapest };

    enum class Failure { None, NotAPicture, TooLarge, Broken, OutOfMemory, Refused };

    struct Picture
    {
        QImage image;     // in its stored orientation; Format_RGB32 or Format_ARGB32_Premultiplied
        QSize storedSize; // the whole picture as stored, before its orientation (also when too large)
        Failure failure = Failure::None;
        QString reason; // why there is no image, for the log

        bool isValid() const { return !image.isNull(); }
    };

    // The size wanted of a picture standing upright at `upright`; an empty
    // size refuses it (with `reason` set to why).
    using SizeFor = std::function<QSize(QSize upright, QString *reason)>;

    // The picture at the size `sizeFor` wants, in its stored orientation
    // (the size asked for is upright and turned here). With `cutTo` (upright),
    // only the centre of that size is kept, at most `cutTo`: a tile covered by
    // a picture shows no more, and what it does not show is neither brought
    // to size nor kept.
    static Picture decode(const QByteArray &bytes, int orientation, const SizeFor &sizeFor, const Budget &budget,
                          Sampling sampling, QSize cutTo = {});

    // A part of a picture Qt reads (`clip` in stored pixels; empty for the
    // whole), brought to `scaled` (empty: as it is). The same guards as
    // decode(); for the preview's closer looks.
    static Picture readPart(const QByteArray &bytes, QRect clip, QSize scaled, const Budget &budget);

    // The picture's stored size as its header gives it, from the head of a
    // file; nothing is decoded.
    static QSize storedSize(const QByteArray &head);

    // The formats the raster painter draws without converting.
    static QImage forDrawing(const QImage &image);
};
