#include "widgets/preview_image.h"

#include "providers/image_loader.h"

#include <QImageReader>

#include <exception>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// What a decoder may allocate for one picture: enough for the largest one
// accepted (ImageLoader::maxPixels at four bytes a pixel), since formats
// without scaled decoding are read whole before they are scaled down.
constexpr int allocationLimitMb = int(ImageLoader::maxPixels * 4 / (1024 * 1024)) + 32;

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

} // namespace

PreviewImage PreviewImage::read(const QString &path, QSize box)
{
    try {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        reader.setAllocationLimit(allocationLimitMb);
        // Decided from the header, before a byte of the picture is decoded.
        const QSize size = reader.size();
        if (!size.isValid())
            return {{}, readerError(reader)};
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > ImageLoader::maxPixels) {
            return {{}, u"Изображение слишком большое: %1 (можно не больше %2)"_s.arg(
                            megapixels(pixels), megapixels(ImageLoader::maxPixels))};
        }
        // The box applies to the picture as shown, after the stored orientation;
        // the reader scales before it turns.
        QSize target = box;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            target.transpose();
        if (!target.isEmpty() && (size.width() > target.width() || size.height() > target.height()))
            reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        const QImage image = reader.read();
        if (image.isNull())
            return {{}, readerError(reader)};
        // The formats the raster painter draws without converting.
        return {image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32),
                {}};
    } catch (const std::bad_alloc &) {
        return {{}, u"Не хватает памяти, чтобы показать файл"_s};
    } catch (const std::exception &) {
        // An image plugin that reports broken input by throwing.
        return {{}, u"Файл повреждён"_s};
    }
}
