#include "picture_decoder.h"

#include "imaging/image_metadata.h"
#include "imaging/picture_limits.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Picture = PictureDecoder::Picture;
using Failure = PictureDecoder::Failure;

Picture failed(Failure failure, QString reason)
{
    Picture picture;
    picture.failure = failure;
    picture.reason = std::move(reason);
    return picture;
}

QString sizeText(QSize size)
{
    return u"%1×%2"_s.arg(size.width()).arg(size.height());
}

Picture notAPicture()
{
    return failed(Failure::NotAPicture, u"файл не распознан как изображение"_s);
}

Picture tooLarge(QSize size)
{
    Picture picture = failed(Failure::TooLarge, u"изображение слишком большое: "_s + sizeText(size));
    picture.storedSize = size;
    return picture;
}

Picture broken()
{
    return failed(Failure::Broken, u"файл повреждён: изображение не декодируется"_s);
}

bool fitsOutput(QSize size, const PictureDecoder::Budget &budget)
{
    return qint64(size.width()) * size.height() * 4 <= budget.jpeg.maxOutputBytes;
}

// A buffer that notes a reader asking for bytes once none are left: a file
// cut short, which some of Qt's readers take for the end of the picture
// (a BMP whose run-length data breaks off leaves the rest unwritten).
class WatchedBuffer : public QBuffer
{
public:
    explicit WatchedBuffer(const QByteArray &bytes)
    {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
    bool ranOut() const { return m_ranOut; }
    void watch() { m_ranOut = false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (maxSize > 0 && pos() >= size())
            m_ranOut = true;
        return QBuffer::readData(data, maxSize);
    }

private:
    bool m_ranOut = false;
};

// A picture buffer of the reader's own size and format, filled, so whatever
// the reader leaves unwritten is that fill rather than memory of the
// process. Qt's readers decode into the image they are given when its size
// and format are those of the file (the formats that would otherwise leave
// gaps, such as BMP, do); the others write every pixel or fail. Null beyond
// the allocation limit: the reader then refuses the picture itself.
QImage prefilled(QSize size, QImage::Format format, int allocationLimitMb)
{
    if (format == QImage::Format_Invalid)
        return {};
    QImage image(size, format);
    if (image.isNull() || image.sizeInBytes() > qint64(allocationLimitMb) * 1024 * 1024)
        return {};
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8)
        image.fill(0u);
    else
        image.fill(image.hasAlphaChannel() ? Qt::transparent : Qt::black);
    return image;
}

// Reads what the reader was set up for; a reader that reports an error or
// ran out of bytes has failed.
Picture readGuarded(QImageReader &reader, WatchedBuffer &buffer, QSize size, const PictureDecoder::Budget &budget)
{
    QImage image = prefilled(size, reader.imageFormat(), budget.allocationLimitMb);
    buffer.watch();
    if (!reader.read(&image) || buffer.ranOut() || image.isNull())
        return broken();
    Picture picture;
    picture.image = std::move(image);
    picture.storedSize = size;
    return picture;
}

// Sets a reader up for a picture from outside and reads its size from the
// header: the orientation comes from Exiv2, for every format alike, and a
// picture claiming more than the budget is refused before anything is
// decoded. An invalid picture on success.
Picture headerOf(QImageReader &reader, const PictureDecoder::Budget &budget, QSize *size)
{
    reader.setAutoTransform(false);
    reader.setAllocationLimit(budget.allocationLimitMb);
    if (!reader.canRead())
        return notAPicture();
    *size = reader.size();
    if (!size->isValid() || size->isEmpty())
        return notAPicture();
    if (qint64(size->width()) * size->height() > budget.jpeg.maxPixels)
        return tooLarge(*size);
    return {};
}

// The centre of `wanted` (upright) kept for `cutTo`, in the stored
// orientation; empty for all of it.
QSize keptOf(QSize wanted, QSize cutTo, bool swaps)
{
    if (cutTo.isEmpty())
        return {};
    const QSize kept = wanted.boundedTo(cutTo);
    return swaps ? kept.transposed() : kept;
}

Picture decodeJpeg(const QByteArray &bytes, int orientation, const PictureDecoder::SizeFor &sizeFor,
                   const PictureDecoder::Budget &budget, PictureDecoder::Sampling sampling, QSize cutTo)
{
    const JpegDecoder::Header header = JpegDecoder::readHeader(bytes);
    if (!header.isValid())
        return notAPicture();
    // First what the picture would cost whatever the file holds, then
    // whether the file holds as much as its header claims.
    if (JpegDecoder::claimsTooMuch(header, budget.jpeg, std::numeric_limits<qint64>::max() / 8))
        return tooLarge(header.size);
    if (JpegDecoder::claimsTooMuch(header, budget.jpeg, bytes.size()))
        return failed(Failure::Broken, u"файл повреждён: в нём меньше данных, чем обещает заголовок"_s);
    const bool swaps = ImageMetadata::swapsAxes(orientation);
    QString reason;
    const QSize wanted = sizeFor(swaps ? header.size.transposed() : header.size, &reason);
    if (wanted.isEmpty())
        return failed(Failure::Refused, reason);
    QSize stored = swaps ? wanted.transposed() : wanted;
    if (sampling == PictureDecoder::Sampling::Cheapest)
        stored = JpegDecoder::scaledSize(header.size, stored);
    if (!fitsOutput(stored, budget))
        return tooLarge(header.size);
    Picture picture;
    picture.image = JpegDecoder::decode(bytes, header, stored, budget.jpeg, keptOf(wanted, cutTo, swaps));
    if (picture.image.isNull())
        return broken();
    picture.storedSize = header.size;
    return picture;
}

// PNG, GIF, BMP, WebP and the rest, which Qt's readers decode whole (but
// for WebP) before scaling: the size is checked first and the allocation
// capped. For the demo copy the picture is brought down to the copy's size
// before it is turned into 32 bits, so a large grey or palette picture never
// exists at four bytes a pixel.
Picture decodeWithQt(const QByteArray &bytes, int orientation, const PictureDecoder::SizeFor &sizeFor,
                     const PictureDecoder::Budget &budget, PictureDecoder::Sampling sampling, QSize cutTo)
{
    WatchedBuffer buffer(bytes);
    QImageReader reader(&buffer);
    QSize size;
    if (Picture refused = headerOf(reader, budget, &size); refused.failure != Failure::None)
        return refused;
    const bool swaps = ImageMetadata::swapsAxes(orientation);
    QString reason;
    const QSize wanted = sizeFor(swaps ? size.transposed() : size, &reason);
    if (wanted.isEmpty())
        return failed(Failure::Refused, reason);
    const QSize stored = swaps ? wanted.transposed() : wanted;
    if (!fitsOutput(stored, budget))
        return tooLarge(size);
    if (sampling == PictureDecoder::Sampling::Smooth && stored != size)
        reader.setScaledSize(stored);
    Picture picture = readGuarded(reader, buffer, size, budget);
    if (!picture.isValid())
        return picture;
    if (picture.image.size() != stored)
        picture.image = picture.image.scaled(stored, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (const QSize kept = keptOf(wanted, cutTo, swaps); kept.isValid() && kept != stored) {
        picture.image = picture.image.copy(
                QRect(QPoint((stored.width() - kept.width()) / 2, (stored.height() - kept.height()) / 2), kept));
    }
    picture.image = PictureDecoder::forDrawing(picture.image);
    if (picture.image.isNull())
        return failed(Failure::OutOfMemory, u"не хватило памяти для изображения"_s);
    return picture;
}

} // namespace

PictureDecoder::Picture PictureDecoder::decode(const QByteArray &bytes, int orientation, const SizeFor &sizeFor,
                                               const Budget &budget, Sampling sampling, QSize cutTo)
{
    if (bytes.isEmpty())
        return failed(Failure::NotAPicture, u"пустой файл"_s);
    return JpegDecoder::isJpeg(bytes) ? decodeJpeg(bytes, orientation, sizeFor, budget, sampling, cutTo)
                                      : decodeWithQt(bytes, orientation, sizeFor, budget, sampling, cutTo);
}

PictureDecoder::Picture PictureDecoder::readPart(const QByteArray &bytes, QRect clip, QSize scaled,
                                                 const Budget &budget)
{
    WatchedBuffer buffer(bytes);
    QImageReader reader(&buffer);
    QSize size;
    if (Picture refused = headerOf(reader, budget, &size); refused.failure != Failure::None)
        return refused;
    const QRect part = clip.isEmpty() ? QRect(QPoint(0, 0), size) : clip.intersected(QRect(QPoint(0, 0), size));
    if (part.isEmpty())
        return broken();
    const QSize target = scaled.isEmpty() ? part.size() : scaled;
    if (!fitsOutput(target, budget))
        return tooLarge(size);
    if (part.size() != size)
        reader.setClipRect(part);
    if (target != part.size())
        reader.setScaledSize(target);
    Picture picture = readGuarded(reader, buffer, size, budget);
    picture.image = forDrawing(picture.image);
    return picture;
}

QSize PictureDecoder::storedSize(const QByteArray &head)
{
    if (JpegDecoder::isJpeg(head))
        return JpegDecoder::readHeader(head).size;
    QBuffer buffer;
    buffer.setData(head);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return QImageReader(&buffer).size();
}

QImage PictureDecoder::forDrawing(const QImage &image)
{
    if (image.isNull())
        return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}
