#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Pictures for the gallery's tiles, in two stages: the thumbnail a camera
// stored in the file's EXIF data (read from the first few hundred kilobytes,
// about a millisecond), then the picture decoded at the size it is drawn
// (JPEG by TurboJPEG's scaled decoding, other formats by Qt's readers). Both
// stand upright by the file's EXIF orientation, whatever the format.
//
// A folder holds anything: half-copied files, files renamed to .jpg, forged
// headers. Each is judged by its content and its header before a pixel is
// decoded, and what one decode may read and allocate is capped. A failure
// is a null image; nothing throws.
//
// All functions are thread-safe; they run on the image loader's workers.
class ThumbnailDecoder
{
public:
    // How much of a file the first stage reads: the EXIF segment of a JPEG
    // lies in its first 64 KB, a PNG's metadata before its pixel data.
    static constexpr qint64 headBytes = 256 * 1024;
    // No file larger than this is read: a JPEG of the largest picture
    // accepted (PictureLimits::maxPixels) at the highest quality fits well.
    static constexpr qint64 maxFileBytes = 256 * 1024 * 1024;
    // The scaled picture one decode may produce.
    static constexpr qint64 maxOutputBytes = 64 * 1024 * 1024;
    // What libjpeg buffers for a progressive file before it outputs a row:
    // 150 MP at 4:2:0 fits; a forged header that would make it allocate
    // gigabytes does not.
    static constexpr qint64 maxCoefficientBytes = 512 * 1024 * 1024;
    // Megabytes Qt's readers may allocate for one picture (they decode PNG,
    // GIF and BMP whole before scaling).
    static constexpr int allocationLimitMb = 256;
    // A stored thumbnail with a shorter side is no picture worth showing.
    static constexpr int minThumbnailSide = 16;

    // The EXIF thumbnail, upright, cut to the picture's proportions where the
    // camera framed it with black bars; Format_RGB32. Null when there is
    // none, it does not decode, its short side is under minThumbnailSide, or
    // it shows the picture turned on its side (left from before a tool turned
    // the pixels).
    static QImage embeddedPreview(const QString &path);
    // The same from the head of a file already read.
    static QImage previewFromHead(const QByteArray &head);

    // The picture covering `box` (upright, aspect kept, no larger than that
    // takes; a picture not larger than the box, or any picture for an empty
    // box, at its own size) and cut to the box, its centre kept: what a tile
    // shows, and no more. In Format_RGB32 or, with alpha,
    // Format_ARGB32_Premultiplied. Null when the file is not a picture, its
    // header claims more than PictureLimits::maxPixels, the result would take
    // more than maxOutputBytes, or it does not decode. A JPEG cut short
    // shows what arrived, grey below, when that is at least an eighth.
    static QImage decode(const QString &path, QSize box);
    // The same from a whole file already read.
    static QImage decodeBytes(const QByteArray &bytes, QSize box);
    // A whole file as decode() reads it: only a regular file of at most
    // maxFileBytes, and a JPEG whose header claims more than a picture may
    // is refused before its body is read. Empty when it cannot be read.
    static QByteArray readWhole(const QString &path);

    // The size a picture of `size` is brought to for `box`, before it is cut
    // to the box.
    static QSize coverSize(QSize size, QSize box);
};
