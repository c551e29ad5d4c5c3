#include "imaging/preview_image.h"

#include "common/file_bytes.h"
#include "imaging/colour_profile.h"
#include "imaging/image_metadata.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_limits.h"
#include "imaging/thumbnail_decoder.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent>

#include <cmath>
#include <exception>
#include <new>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What a decoder may allocate for one picture: enough for the largest one
// accepted (PictureLimits::maxPixels at four bytes a pixel), since formats
// without scaled decoding are read whole before they are scaled down. The
// preview shows one photo at a time, at the size of the window.
constexpr PictureDecoder::Budget previewBudget{
        {PictureLimits::maxPixels, PictureLimits::maxPixels * 4, ThumbnailDecoder::maxCoefficientBytes},
        int(PictureLimits::maxPixels * 4 / (1024 * 1024)) + 32};

QString megapixels(qint64 pixels)
{
    return QString::number(double(pixels) / 1e6, 'f', 0) + u" Мп"_s;
}

PreviewImage failure(QString error)
{
    PreviewImage result;
    result.error = std::move(error);
    return result;
}

PreviewImage failure(const PictureDecoder::Picture &picture)
{
    switch (picture.failure) {
    case PictureDecoder::Failure::NotAPicture:
        return failure(u"Файл не является изображением или его формат не поддерживается"_s);
    case PictureDecoder::Failure::TooLarge: {
        const qint64 pixels = qint64(picture.storedSize.width()) * picture.storedSize.height();
        if (pixels > PictureLimits::maxPixels)
            return failure(u"Изображение слишком большое: %1 (можно не больше %2)"_s.arg(
                    megapixels(pixels), megapixels(PictureLimits::maxPixels)));
        return failure(u"Не хватает памяти, чтобы показать файл"_s);
    }
    case PictureDecoder::Failure::OutOfMemory:
        return failure(u"Не хватает памяти, чтобы показать файл"_s);
    case PictureDecoder::Failure::None:
    case PictureDecoder::Failure::Broken:
    case PictureDecoder::Failure::Refused:
        break;
    }
    return failure(u"Файл повреждён"_s);
}

// The stored picture is mirrored or flipped, then turned a quarter to the
// right, to be shown (EXIF orientations in that order: 2 mirrors, 3 does
// both, 4 flips, 5 flips and turns, 6 turns, 7 mirrors and turns, 8 does all
// three). These map a rectangle in fractions between the two.
struct Turn
{
    bool mirror = false;
    bool flip = false;
    bool quarter = false;

    explicit Turn(int orientation)
        : mirror(orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8)
        , flip(orientation == 3 || orientation == 4 || orientation == 5 || orientation == 8)
        , quarter(ImageMetadata::swapsAxes(orientation))
    {
    }

    QRectF storedToShown(QRectF r) const
    {
        if (mirror)
            r = QRectF(1 - r.right(), r.top(), r.width(), r.height());
        if (flip)
            r = QRectF(r.left(), 1 - r.bottom(), r.width(), r.height());
        if (quarter)
            r = QRectF(1 - r.bottom(), r.left(), r.height(), r.width());
        return r;
    }

    QRectF shownToStored(QRectF r) const
    {
        if (quarter)
            r = QRectF(r.top(), 1 - r.right(), r.height(), r.width());
        if (flip)
            r = QRectF(r.left(), 1 - r.bottom(), r.width(), r.height());
        if (mirror)
            r = QRectF(1 - r.right(), r.top(), r.width(), r.height());
        return r;
    }
};

// The file's bytes, or why there are none.
std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    FileBytes file = FileBytes::readWhole(path, ThumbnailDecoder::maxFileBytes);
    switch (file.failure()) {
    case FileBytes::Failure::None:
        break;
    case FileBytes::Failure::TooLarge:
        *error = u"Файл слишком большой"_s;
        return std::nullopt;
    case FileBytes::Failure::ReadFailed:
        *error = u"Файл не удалось прочитать"_s;
        return std::nullopt;
    case FileBytes::Failure::Missing:
    case FileBytes::Failure::NotAFile:
    case FileBytes::Failure::CannotOpen:
    case FileBytes::Failure::Refused:
        *error = u"Файл не найден или недоступен"_s;
        return std::nullopt;
    }
    // Emptied while it was read: nothing of it arrived.
    if (file.bytes().isEmpty() && file.size() > 0) {
        *error = u"Файл не удалось прочитать"_s;
        return std::nullopt;
    }
    return file.takeBytes();
}

PreviewImage decode(const QString &path, QSize box, std::optional<QRectF> region)
{
    try {
        QString error;
        const std::optional<QByteArray> bytes = readFile(path, &error);
        if (!bytes)
            return failure(error);
        const ImageMetadata metadata =
                ImageMetadata::read(QByteArrayView(*bytes).first(qMin(bytes->size(), ThumbnailDecoder::headBytes)));
        const int orientation = metadata.orientation;
        const Turn turn(orientation);
        PreviewImage result;
        PictureDecoder::Picture picture;
        if (!region) {
            // Fitted inside the box as it stands upright; a smaller picture
            // keeps its size.
            const auto fit = [box](QSize upright, QString *) {
                if (box.isEmpty() || (upright.width() <= box.width() && upright.height() <= box.height()))
                    return upright;
                return upright.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            };
            picture = PictureDecoder::decode(*bytes, orientation, fit, previewBudget, PictureDecoder::Sampling::Smooth);
            if (!picture.isValid())
                return failure(picture);
        } else {
            // The part to read, in whole pixels of the stored picture.
            const QSize size = PictureDecoder::storedSize(*bytes);
            if (size.isEmpty())
                return failure(u"Файл не является изображением или его формат не поддерживается"_s);
            const QRectF stored = turn.shownToStored(*region);
            const QRect clip = QRect(QPoint(int(std::floor(stored.left() * size.width())),
                                            int(std::floor(stored.top() * size.height()))),
                                     QPoint(int(std::ceil(stored.right() * size.width())) - 1,
                                            int(std::ceil(stored.bottom() * size.height())) - 1))
                                       .intersected(QRect(QPoint(0, 0), size));
            if (clip.isEmpty())
                return failure(u"Файл повреждён"_s);
            // The box applies to the part as shown; the reader scales before
            // it is turned.
            const QSize target = turn.quarter ? box.transposed() : box;
            QSize scaled;
            if (!target.isEmpty() && (clip.width() > target.width() || clip.height() > target.height()))
                scaled = clip.size().scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            picture = PictureDecoder::readPart(*bytes, clip, scaled, previewBudget);
            if (!picture.isValid())
                return failure(picture);
            result.region = turn.storedToShown(QRectF(clip.x() / qreal(size.width()), clip.y() / qreal(size.height()),
                                                      clip.width() / qreal(size.width()),
                                                      clip.height() / qreal(size.height())));
        }
        result.image = PictureDecoder::forDrawing(ImageMetadata::upright(picture.image, orientation));
        if (result.image.isNull())
            return failure(u"Не хватает памяти, чтобы показать файл"_s);
        // At the size shown, in the colours a screen without colour
        // management shows.
        ColourProfile::toSrgb(result.image, metadata.iccProfile);
        result.fullSize = turn.quarter ? picture.storedSize.transposed() : picture.storedSize;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(u"Не хватает памяти, чтобы показать файл"_s);
    } catch (const std::exception &) {
        // An image plugin that reports broken input by throwing.
        return failure(u"Файл повреждён"_s);
    }
}

// Two: the page in view and a closer look at it, or the next page.
QThreadPool &previewPool()
{
    static QThreadPool pool;
    static const bool prepared = [] {
        pool.setObjectName(u"preview"_s);
        pool.setMaxThreadCount(2);
        // A read still running when the program quits finishes while the
        // application object is going away, with Qt's own state whole: left
        // to the exit handlers, it would scale its picture with Qt's image
        // workers already destroyed, and crash or hang the quit. Reads still
        // queued for a page that is gone are skipped (see readLater).
        qAddPostRoutine([] { pool.waitForDone(); });
        return true;
    }();
    Q_UNUSED(prepared);
    return pool;
}

} // namespace

PreviewImage PreviewImage::read(const QString &path, QSize box)
{
    return decode(path, box, std::nullopt);
}

PreviewImage PreviewImage::readRegion(const QString &path, QRectF region, QSize box)
{
    return decode(path, box, region.intersected(QRectF(0, 0, 1, 1)));
}

QFuture<PreviewImage> PreviewImage::readLater(const QString &path, QSize box, Wanted wanted)
{
    return QtConcurrent::run(&previewPool(), [path, box, wanted = std::move(wanted)] {
        return wanted->load() ? read(path, box) : PreviewImage();
    });
}

QFuture<PreviewImage> PreviewImage::readRegionLater(const QString &path, QRectF region, QSize box, Wanted wanted)
{
    return QtConcurrent::run(&previewPool(), [path, region, box, wanted = std::move(wanted)] {
        return wanted->load() ? readRegion(path, region, box) : PreviewImage();
    });
}
