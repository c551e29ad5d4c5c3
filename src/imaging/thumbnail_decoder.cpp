#include "thumbnail_decoder.h"

#include "common/file_bytes.h"
#include "imaging/colour_profile.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_limits.h"

#include <cmath>

namespace {

using Budget = PictureDecoder::Budget;

constexpr Budget pictureBudget{
        {PictureLimits::maxPixels, ThumbnailDecoder::maxOutputBytes, ThumbnailDecoder::maxCoefficientBytes},
        ThumbnailDecoder::allocationLimitMb};

// An EXIF thumbnail lives in a segment of at most 64 KB; cameras store
// 160×120, phones a few hundred pixels. Anything claiming more is forged.
constexpr Budget thumbnailBudget{{4'000'000, 16 * 1024 * 1024, 64 * 1024 * 1024}, 16};

// The head is read first: a JPEG whose header claims more than the budget is
// refused before the rest of the file is read. A file that shrank while it
// was read keeps what was there: a JPEG cut short shows what arrived.
QByteArray readWholeFile(const QString &path, qint64 maxBytes, const Budget &budget)
{
    const auto withinBudget = [&budget](QByteArrayView head, qint64 size) {
        if (head.size() >= size || !JpegDecoder::isJpeg(head))
            return true;
        const JpegDecoder::Header header = JpegDecoder::readHeader(head);
        return !header.isValid() || !JpegDecoder::claimsTooMuch(header, budget.jpeg, size);
    };
    return FileBytes::readWhole(path, maxBytes, ThumbnailDecoder::headBytes, withinBudget).takeBytes();
}

// The picture in its stored orientation, covering the box as it stands
// upright and cut to it: what sticks out is never shown.
QImage decodeStored(const QByteArray &bytes, int orientation, QSize box, const Budget &budget)
{
    const auto cover = [box](QSize upright, QString *) { return ThumbnailDecoder::coverSize(upright, box); };
    return PictureDecoder::decode(bytes, orientation, cover, budget, PictureDecoder::Sampling::Smooth, box).image;
}

// Whether a band of the thumbnail is one of the black bars a camera frames a
// picture of other proportions with (JPEG ringing lightens its edge a little).
bool isBlackBar(const QImage &image, const QRect &band)
{
    if (band.isEmpty())
        return true;
    qint64 sum = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = band.left(); x <= band.right(); ++x)
            sum += qMax(qRed(row[x]), qMax(qGreen(row[x]), qBlue(row[x])));
    }
    return sum <= qint64(band.width()) * band.height() * 32;
}

// Cameras fit a 3:2 picture into a 4:3 thumbnail with black bars; the tile
// should look like the picture, so the bars are cut away. A thumbnail of
// other proportions without bars is cut to the picture's proportions too,
// unless it stands the other way than the picture: then it was left behind by
// a tool that turned the pixels and shows the picture sideways, so none is
// shown.
QImage fitToPicture(const QImage &thumbnail, QSize picture)
{
    if (picture.isEmpty())
        return thumbnail;
    const QImage rgb = thumbnail.convertToFormat(QImage::Format_RGB32);
    const double pictureRatio = double(picture.width()) / picture.height();
    const double thumbnailRatio = double(rgb.width()) / rgb.height();
    if (std::abs(pictureRatio / thumbnailRatio - 1.0) < 0.03)
        return rgb;
    QRect kept = rgb.rect();
    if (pictureRatio > thumbnailRatio) {
        kept.setHeight(qMax(1, qRound(rgb.width() / pictureRatio)));
        kept.moveTop((rgb.height() - kept.height()) / 2);
    } else {
        kept.setWidth(qMax(1, qRound(rgb.height() * pictureRatio)));
        kept.moveLeft((rgb.width() - kept.width()) / 2);
    }
    const bool barsAbove = kept.width() == rgb.width();
    const QRect before = barsAbove ? QRect(0, 0, rgb.width(), kept.top()) : QRect(0, 0, kept.left(), rgb.height());
    const QRect after = barsAbove ? QRect(0, kept.bottom() + 1, rgb.width(), rgb.height() - kept.bottom() - 1)
                                  : QRect(kept.right() + 1, 0, rgb.width() - kept.right() - 1, rgb.height());
    const bool framed = isBlackBar(rgb, before) && isBlackBar(rgb, after);
    const bool standsOtherWay = (picture.width() > picture.height()) != (rgb.width() > rgb.height())
            && picture.width() != picture.height() && rgb.width() != rgb.height();
    if (standsOtherWay && !framed)
        return {};
    // A camera's bars may be a pixel off our rounding, and JPEG blurs their
    // edge into the picture: one more row or column goes on each barred side.
    if (framed && kept.width() > 2 && kept.height() > 2)
        kept = barsAbove ? kept.adjusted(0, 1, 0, -1) : kept.adjusted(1, 0, -1, 0);
    return rgb.copy(kept);
}

} // namespace

QImage ThumbnailDecoder::embeddedPreview(const QString &path)
{
    return previewFromHead(FileBytes::readHead(path, headBytes).takeBytes());
}

QImage ThumbnailDecoder::previewFromHead(const QByteArray &head)
{
    if (head.isEmpty())
        return {};
    const ImageMetadata metadata = ImageMetadata::read(head);
    if (metadata.thumbnail.isEmpty())
        return {};
    // Files label all sorts of bytes as their thumbnail: only what decodes as
    // a picture of a useful size counts.
    QImage thumbnail = decodeStored(metadata.thumbnail, 1, QSize(), thumbnailBudget);
    if (thumbnail.isNull())
        return {};
    thumbnail = fitToPicture(thumbnail, PictureDecoder::storedSize(head));
    if (thumbnail.isNull() || qMin(thumbnail.width(), thumbnail.height()) < minThumbnailSide)
        return {};
    // A camera's thumbnail is the photo in the photo's colours.
    QImage preview = PictureDecoder::forDrawing(ImageMetadata::upright(thumbnail, metadata.orientation));
    ColourProfile::toSrgb(preview, metadata.iccProfile);
    return preview;
}

QImage ThumbnailDecoder::decode(const QString &path, QSize box)
{
    return decodeBytes(readWhole(path), box);
}

QByteArray ThumbnailDecoder::readWhole(const QString &path)
{
    return readWholeFile(path, maxFileBytes, pictureBudget);
}

QImage ThumbnailDecoder::decodeBytes(const QByteArray &bytes, QSize box)
{
    if (bytes.isEmpty())
        return {};
    const ImageMetadata metadata = ImageMetadata::read(bytes);
    const QImage image = decodeStored(bytes, metadata.orientation, box, pictureBudget);
    if (image.isNull())
        return {};
    // Converted at the size drawn, never the file's own.
    QImage tile = PictureDecoder::forDrawing(ImageMetadata::upright(image, metadata.orientation));
    ColourProfile::toSrgb(tile, metadata.iccProfile);
    return tile;
}

QSize ThumbnailDecoder::coverSize(QSize size, QSize box)
{
    if (box.isEmpty() || size.width() <= box.width() || size.height() <= box.height())
        return size;
    return size.scaled(box, Qt::KeepAspectRatioByExpanding);
}
