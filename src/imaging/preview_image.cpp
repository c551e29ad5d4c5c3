#include "imaging/preview_image.h"

#include "imaging/picture_limits.h"

#include <QImageReader>

#include <cmath>
#include <exception>
#include <new>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What a decoder may allocate for one picture: enough for the largest one
// accepted (PictureLimits::maxPixels at four bytes a pixel), since formats
// without scaled decoding are read whole before they are scaled down.
constexpr int allocationLimitMb = int(PictureLimits::maxPixels * 4 / (1024 * 1024)) + 32;

QString readerError(const QImageReader &reader)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return u"Файл не найден или недоступен"_s;
    case QImageReader::DeviceError:
        return u"Файл не удалось прочитать"_s;
    case QImageReader::UnsupportedFormatError:
        return u"Файл не является изображением или его формат не поддерживается"_s;
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError:
        break;
    }
    return u"Файл повреждён"_s;
}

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

// The stored picture is mirrored or flipped, then turned a quarter to the
// right, to be shown (the order Qt's readers apply them in). These map a
// rectangle in fractions between the two.
QRectF storedToShown(QRectF r, QImageIOHandler::Transformations t)
{
    if (t & QImageIOHandler::TransformationMirror)
        r = QRectF(1 - r.right(), r.top(), r.width(), r.height());
    if (t & QImageIOHandler::TransformationFlip)
        r = QRectF(r.left(), 1 - r.bottom(), r.width(), r.height());
    if (t & QImageIOHandler::TransformationRotate90)
        r = QRectF(1 - r.bottom(), r.left(), r.height(), r.width());
    return r;
}

QRectF shownToStored(QRectF r, QImageIOHandler::Transformations t)
{
    if (t & QImageIOHandler::TransformationRotate90)
        r = QRectF(r.top(), 1 - r.right(), r.height(), r.width());
    if (t & QImageIOHandler::TransformationFlip)
        r = QRectF(r.left(), 1 - r.bottom(), r.width(), r.height());
    if (t & QImageIOHandler::TransformationMirror)
        r = QRectF(1 - r.right(), r.top(), r.width(), r.height());
    return r;
}

PreviewImage decode(const QString &path, QSize box, std::optional<QRectF> region)
{
    try {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        reader.setAllocationLimit(allocationLimitMb);
        // Decided from the header, before a byte of the picture is decoded.
        const QSize size = reader.size();
        if (!size.isValid())
            return failure(readerError(reader));
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > PictureLimits::maxPixels) {
            return failure(u"Изображение слишком большое: %1 (можно не больше %2)"_s.arg(
                megapixels(pixels), megapixels(PictureLimits::maxPixels)));
        }
        const QImageIOHandler::Transformations turn = reader.transformation();
        const bool quarterTurn = turn & QImageIOHandler::TransformationRotate90;

        // The part to read, in whole pixels of the stored picture.
        QRect clip(QPoint(0, 0), size);
        if (region) {
            const QRectF stored = shownToStored(*region, turn);
            clip = QRect(QPoint(int(std::floor(stored.left() * size.width())), int(std::floor(stored.top() * size.height()))),
                         QPoint(int(std::ceil(stored.right() * size.width())) - 1,
                                int(std::ceil(stored.bottom() * size.height())) - 1))
                       .intersected(QRect(QPoint(0, 0), size));
            if (clip.isEmpty())
                return failure(u"Файл повреждён"_s);
            reader.setClipRect(clip);
        }
        // The box applies to the picture as shown, after the stored orientation;
        // the reader scales before it turns.
        QSize target = box;
        if (quarterTurn)
            target.transpose();
        if (!target.isEmpty() && (clip.width() > target.width() || clip.height() > target.height()))
            reader.setScaledSize(clip.size().scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        const QImage image = reader.read();
        if (image.isNull())
            return failure(readerError(reader));

        PreviewImage result;
        // The formats the raster painter draws without converting.
        result.image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
        result.fullSize = quarterTurn ? size.transposed() : size;
        const QRectF read(clip.x() / qreal(size.width()), clip.y() / qreal(size.height()),
                          clip.width() / qreal(size.width()), clip.height() / qreal(size.height()));
        result.region = storedToShown(read, turn);
        return result;
    } catch (const std::bad_alloc &) {
        return failure(u"Не хватает памяти, чтобы показать файл"_s);
    } catch (const std::exception &) {
        // An image plugin that reports broken input by throwing.
        return failure(u"Файл повреждён"_s);
    }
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
