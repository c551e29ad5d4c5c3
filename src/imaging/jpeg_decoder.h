#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

// JPEG pictures through TurboJPEG, decoded at the smallest of its DCT scales
// that still covers the box they are drawn in: a 24 MP photo for a tile costs
// an eighth of its width and height, not the whole frame.
//
// The bytes come from a photographer's folder and are not trusted. What a
// decode would cost is decided from the markers before the first scan, so a
// forged header is refused in microseconds. A damaged body shows what came
// before the fault, the rest grey, when that is at least an eighth of the
// picture, and is a failure otherwise. Thread-safe: every call has a
// decompressor of its own.
class JpegDecoder
{
public:
    struct Limits
    {
        qint64 maxPixels = 0;           // width times height as the header claims
        qint64 maxOutputBytes = 0;      // the scaled picture TurboJPEG writes
        qint64 maxCoefficientBytes = 0; // what a multi-scan file buffers whole
    };

    // What the markers before the first scan tell.
    struct Header
    {
        QSize size;                  // as stored, before any EXIF orientation
        int components = 0;          // 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK
        bool scanReached = false;    // the first scan's header was within the bytes
        bool multiScan = false;      // progressive, or a first scan without every component
        bool arithmetic = false;     // arithmetic coding instead of Huffman's
        qint64 blocks = 0;           // 8×8 blocks of all components
        qint64 coefficientBytes = 0; // libjpeg's whole-image buffer for a multi-scan file

        bool isValid() const { return !size.isEmpty() && components > 0; }
    };

    // Whether the header claims more than the limits allow, whatever size it
    // is decoded to (too many pixels, or a multi-scan file too large to
    // buffer), or more than a file of `fileBytes` can hold. Decided as soon
    // as the frame header (and for the buffer, the first scan's) is read,
    // before the rest of a file is.
    static bool claimsTooMuch(const Header &header, const Limits &limits, qint64 fileBytes);

    static bool isJpeg(QByteArrayView bytes);
    // Reads no further than the first scan; a header cut short is invalid
    // unless the frame marker was already read.
    static Header readHeader(QByteArrayView bytes);

    // The picture at `size` (its stored aspect, at most its stored size; an
    // empty size is the whole picture), in Format_RGB32. A null image when the
    // header is refused by the limits or nothing could be decoded. With
    // `keep` (at most `size`), only the centre of that size is kept: the rest
    // is cut away before the picture is brought to size, and costs nothing
    // there.
    static QImage decode(QByteArrayView bytes, const Header &header, QSize size, const Limits &limits, QSize keep = {});

    // The size TurboJPEG decodes to on the way to `size`: its smallest scale
    // whose result still covers it.
    static QSize scaledSize(QSize stored, QSize size);
};
