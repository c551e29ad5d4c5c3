#include "demo_image.h"

#include "common/log.h"
#include "imaging/picture_limits.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/thumbnail_decoder.h"
#include "imaging/turbojpeg_handle.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QMutex>
#include <QPainter>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr JpegDecoder::Limits decodeLimits{PictureLimits::maxPixels, DemoImage::maxOutputBytes,
                                           ThumbnailDecoder::maxCoefficientBytes};

// The picture as decoded, on its way to the copy: in its stored orientation,
// at whatever size the decoder reached it most cheaply.
struct Decoded
{
    QImage image;        // Format_RGB32, or Format_ARGB32_Premultiplied with alpha
    int orientation = 1;
    QSize target;        // the copy's size, upright
    Exiv2::ExifData exif;
};

Result<Decoded> refused(const QString &why)
{
    return Result<Decoded>::failure(why);
}

QString tooLarge(QSize size)
{
    return u"изображение слишком большое: %1×%2"_s.arg(size.width()).arg(size.height());
}

QString copyTooLarge(QSize target)
{
    return u"копия была бы слишком большой: %1×%2"_s.arg(target.width()).arg(target.height());
}

bool fitsCopy(QSize target)
{
    return !target.isEmpty() && qint64(target.width()) * target.height() * 4 <= DemoImage::maxOutputBytes;
}

// EXIF lies at the start of a file; Exiv2 is shown no more than that, so a
// damaged file cannot send it through megabytes of picture data.
Exiv2::ExifData readExif(const QByteArray &bytes, int &orientation)
{
    ImageMetadata::prepareExiv2();
    const qsizetype head = qMin(bytes.size(), ThumbnailDecoder::headBytes);
    Exiv2::ExifData exif;
    try {
        const auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()),
                                                     long(head));
        if (!image.get())
            return exif;
        try {
            image->readMetadata();
        } catch (...) {
            // Broken metadata, or the head ends inside the picture data: what
            // was read before the throw counts.
        }
        exif = image->exifData();
        orientation = ImageMetadata::orientationOf(exif);
    } catch (...) {
        // Not a format Exiv2 knows, or a tag of an unexpected type: upright,
        // and no EXIF to carry.
        orientation = 1;
        return {};
    }
    return exif;
}

Result<Decoded> decodeJpeg(const QByteArray &bytes, Decoded decoded)
{
    const JpegDecoder::Header header = JpegDecoder::readHeader(bytes);
    if (!header.isValid())
        return refused(u"файл не распознан как изображение"_s);
    // First what the picture would cost whatever the file holds, then
    // whether the file holds as much as its header claims.
    if (JpegDecoder::claimsTooMuch(header, decodeLimits, std::numeric_limits<qint64>::max() / 8))
        return refused(tooLarge(header.size));
    if (JpegDecoder::claimsTooMuch(header, decodeLimits, bytes.size()))
        return refused(u"файл повреждён: в нём меньше данных, чем обещает заголовок"_s);
    const bool swaps = ImageMetadata::swapsAxes(decoded.orientation);
    decoded.target = DemoImage::targetSize(swaps ? header.size.transposed() : header.size);
    if (!fitsCopy(decoded.target))
        return refused(copyTooLarge(decoded.target));
    // TurboJPEG's smallest scale that still covers the copy: a 24 MP photo
    // is decoded at a quarter of its width and height.
    const QSize storedTarget = swaps ? decoded.target.transposed() : decoded.target;
    decoded.image = JpegDecoder::decode(bytes, header, JpegDecoder::scaledSize(header.size, storedTarget),
                                        decodeLimits);
    if (decoded.image.isNull())
        return refused(u"файл повреждён: изображение не декодируется"_s);
    return decoded;
}

// PNG, GIF, BMP, WebP and the rest through Qt's readers, which decode the
// whole picture: its size is checked first, and the reader's allocation is
// capped. It is brought down to the copy's size before it is turned into 32
// bits, so a large grey or palette picture never exists at four bytes a
// pixel.
Result<Decoded> decodeWithQt(const QByteArray &bytes, Decoded decoded)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return refused(u"файл не распознан как изображение"_s);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false); // the orientation comes from Exiv2, for every format alike
    reader.setAllocationLimit(ThumbnailDecoder::allocationLimitMb);
    if (!reader.canRead())
        return refused(u"файл не распознан как изображение"_s);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refused(u"файл не распознан как изображение"_s);
    if (qint64(size.width()) * size.height() > PictureLimits::maxPixels)
        return refused(tooLarge(size));
    const bool swaps = ImageMetadata::swapsAxes(decoded.orientation);
    decoded.target = DemoImage::targetSize(swaps ? size.transposed() : size);
    if (!fitsCopy(decoded.target))
        return refused(copyTooLarge(decoded.target));
    const QImage image = reader.read();
    if (image.isNull())
        return refused(u"файл повреждён: изображение не декодируется"_s);
    const QSize storedTarget = swaps ? decoded.target.transposed() : decoded.target;
    const QImage sized = image.size() == storedTarget
        ? image
        : image.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    decoded.image = sized.convertToFormat(sized.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
    if (decoded.image.isNull())
        return refused(u"не хватило памяти для изображения"_s);
    return decoded;
}

Result<Decoded> decodeForCopy(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return refused(u"пустой файл"_s);
    Decoded decoded;
    decoded.exif = readExif(bytes, decoded.orientation);
    return JpegDecoder::isJpeg(bytes) ? decodeJpeg(bytes, std::move(decoded))
                                      : decodeWithQt(bytes, std::move(decoded));
}

// The source index sampled for each of `count` target indices: the source
// pixel under the centre of the target pixel.
std::vector<int> nearest(int count, int sourceCount)
{
    std::vector<int> index(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        index[size_t(i)] = int(qMin<qint64>((2 * qint64(i) + 1) * sourceCount / (2 * qint64(count)), sourceCount - 1));
    return index;
}

// Nearest-neighbour sampling from the picture as stored straight into the
// upright copy, in one pass: turning it upright costs no second image.
QImage resampleUpright(const QImage &source, QSize upright, int orientation)
{
    const bool swaps = ImageMetadata::swapsAxes(orientation);
    const QSize stored = swaps ? upright.transposed() : upright;
    const std::vector<int> columns = nearest(stored.width(), source.width());
    const std::vector<int> rowIndex = nearest(stored.height(), source.height());
    std::vector<const QRgb *> rows(rowIndex.size());
    for (size_t r = 0; r < rows.size(); ++r)
        rows[r] = reinterpret_cast<const QRgb *>(source.constScanLine(rowIndex[r]));
    QImage out(upright, source.format());
    if (out.isNull())
        return {};
    const int w = upright.width();
    const int h = upright.height();
    if (!swaps) {
        // 2 mirrors, 3 turns half way, 4 flips.
        const bool mirror = orientation == 2 || orientation == 3;
        const bool flip = orientation == 3 || orientation == 4;
        for (int v = 0; v < h; ++v) {
            const QRgb *from = rows[size_t(flip ? h - 1 - v : v)];
            auto *line = reinterpret_cast<QRgb *>(out.scanLine(v));
            for (int u = 0; u < w; ++u)
                line[u] = from[columns[size_t(mirror ? w - 1 - u : u)]];
        }
        return out;
    }
    // Stored on its side: an upright row is a stored column. 5 flips and
    // turns right, 6 turns right, 7 mirrors and turns right, 8 turns left.
    // Done in tiles, so the stored rows a tile reads stay in the cache.
    const bool fromTop = orientation == 5 || orientation == 6;   // upright row v is stored column v
    const bool fromLeft = orientation == 5 || orientation == 8;  // upright column u is stored row u
    constexpr int tile = 64;
    for (int v0 = 0; v0 < h; v0 += tile) {
        for (int u0 = 0; u0 < w; u0 += tile) {
            for (int v = v0; v < qMin(v0 + tile, h); ++v) {
                const int column = columns[size_t(fromTop ? v : h - 1 - v)];
                auto *line = reinterpret_cast<QRgb *>(out.scanLine(v));
                for (int u = u0; u < qMin(u0 + tile, w); ++u)
                    line[u] = rows[size_t(fromLeft ? u : w - 1 - u)][column];
            }
        }
    }
    return out;
}

// A transparent picture shows what lies behind it on a page: white.
QImage onWhite(const QImage &image)
{
    QImage out(image.size(), QImage::Format_RGB32);
    if (out.isNull())
        return {};
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    painter.end();
    return out;
}

// The embedded Liberation Sans: the application registers it at start, but
// core code may run without the application (a test, a tool), so it is
// registered here when the family is not known yet.
QString markFamily()
{
    const QString family = u"Liberation Sans"_s;
    if (QFontDatabase::hasFamily(family))
        return family;
    const int id = QFontDatabase::addApplicationFont(u":/fonts/LiberationSans-Regular.ttf"_s);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// One row of stamps, drawn once per process and laid over every row of
// every copy: the text is shaped and rasterised once, not dozens of times a
// photo. Font rendering is thread-safe, and the mutex keeps the first
// drawing to one thread.
Result<QImage> markRow()
{
    static QMutex mutex;
    static QImage row;
    const QMutexLocker lock(&mutex);
    if (!row.isNull())
        return row;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Result<QImage>::failure(u"шрифты недоступны без QGuiApplication"_s);
    const QString family = markFamily();
    if (family.isEmpty())
        return Result<QImage>::failure(u"встроенный шрифт не загрузился"_s);
    QFont font(family);
    font.setPixelSize(DemoImage::markPixelSize);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    QImage image(DemoImage::width, DemoImage::markStepY, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return Result<QImage>::failure(u"не хватило памяти для водяного знака"_s);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, DemoImage::markAlpha));
    // A stamp's top-left corner is where its line box starts.
    const int baseline = QFontMetrics(font).ascent();
    for (int x = 0; x < DemoImage::width; x += DemoImage::markStepX)
        painter.drawText(QPoint(x, baseline), DemoImage::markText());
    painter.end();
    row = image;
    return row;
}

Status stampMark(QImage &copy)
{
    const Result<QImage> row = markRow();
    if (!row)
        return Status::failure(row.error());
    QPainter painter(&copy);
    if (!painter.isActive())
        return Status::failure(u"не удалось рисовать на копии"_s);
    for (int y = 0; y < copy.height(); y += DemoImage::markStepY)
        painter.drawImage(0, y, *row);
    return {};
}

Result<QByteArray> encodeJpeg(const QImage &image)
{
    const TurboJpegHandle handle(tjInitCompress());
    if (!handle)
        return Result<QByteArray>::failure(QString::fromUtf8(tjGetErrorStr()));
    const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    uchar *buffer = nullptr;
    unsigned long length = 0;
    const int result = tjCompress2(handle.get(), image.constBits(), image.width(), int(image.bytesPerLine()),
                                   image.height(), format, &buffer, &length, TJSAMP_444, DemoImage::quality, 0);
    const std::unique_ptr<uchar, void (*)(uchar *)> owned(buffer, tjFree);
    if (result != 0)
        return Result<QByteArray>::failure(QString::fromUtf8(tjGetErrorStr2(handle.get())));
    return QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length));
}

template<typename Value>
void replaceIfPresent(Exiv2::ExifData &exif, const char *key, Value value)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end())
        *it = value;
}

// The pictures of the photo that EXIF can hold besides the copy's pixels:
// the thumbnail, and the maker notes (the camera maker's own blocks, where
// some makes keep a preview larger than the thumbnail). A tag with a data
// area points at such a block too.
void leaveEmbeddedPicturesBehind(Exiv2::ExifData &exif)
{
    Exiv2::ExifThumb(exif).erase();
    for (auto it = exif.begin(); it != exif.end();) {
        const bool makerNote = Exiv2::ExifTags::isMakerGroup(it->groupName()) || it->groupName() == "MakerNote"
            || it->key() == "Exif.Photo.MakerNote";
        it = makerNote || it->sizeDataArea() > 0 ? exif.erase(it) : std::next(it);
    }
}

// Whether Exiv2 finds any picture in the metadata of JPEG bytes. May throw.
bool holdsEmbeddedPicture(const QByteArray &jpeg)
{
    const auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()),
                                                 long(jpeg.size()));
    image->readMetadata();
    return !Exiv2::PreviewManager(*image).getPreviewProperties().empty();
}

// The source's EXIF in the copy. The pixels now stand upright and the copy
// has its own size; every embedded picture stays behind, since it is the
// photo without the mark, and a copy in which one is still found goes
// without EXIF. EXIF that cannot be written (larger than a JPEG segment
// holds, or broken) is left out: the copy goes without it.
QByteArray withExif(const QByteArray &jpeg, Exiv2::ExifData exif, QSize size)
{
    if (exif.empty())
        return jpeg;
    try {
        leaveEmbeddedPicturesBehind(exif);
        replaceIfPresent(exif, "Exif.Image.Orientation", uint16_t(1));
        replaceIfPresent(exif, "Exif.Photo.PixelXDimension", uint32_t(size.width()));
        replaceIfPresent(exif, "Exif.Photo.PixelYDimension", uint32_t(size.height()));
        const auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()),
                                                     long(jpeg.size()));
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        io.open();
        const Exiv2::DataBuf written = io.read(io.size());
        io.close();
        if (!written.pData_ || written.size_ <= 0)
            return jpeg;
        const QByteArray copy(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
        if (holdsEmbeddedPicture(copy)) {
            logLine(u"⚠️ [UI] Демо-копия уходит без EXIF: в нём осталась картинка без водяного знака"_s);
            return jpeg;
        }
        return copy;
    } catch (const std::exception &error) {
        logLine(u"⚠️ [UI] Демо-копия уходит без EXIF: "_s + QString::fromUtf8(error.what()));
    } catch (...) {
        logLine(u"⚠️ [UI] Демо-копия уходит без EXIF"_s);
    }
    return jpeg;
}

Result<QByteArray> makeCopy(const Decoded &decoded, bool marked)
{
    QImage copy = resampleUpright(decoded.image, decoded.target, decoded.orientation);
    if (!copy.isNull() && copy.hasAlphaChannel())
        copy = onWhite(copy);
    if (copy.isNull())
        return Result<QByteArray>::failure(u"не хватило памяти для копии"_s);
    if (marked) {
        const Status stamped = stampMark(copy);
        if (!stamped)
            return Result<QByteArray>::failure(stamped.error());
    }
    const Result<QByteArray> jpeg = encodeJpeg(copy);
    if (!jpeg)
        return jpeg;
    return withExif(*jpeg, decoded.exif, copy.size());
}

} // namespace

QString DemoImage::markText()
{
    return u"KVIRL DEMO   "_s;
}

QSize DemoImage::targetSize(QSize size)
{
    if (size.isEmpty())
        return {};
    // std::round takes halves away from zero; a sliver of a panorama still
    // gets one row.
    const double height = std::round(double(size.height()) / size.width() * width);
    return QSize(width, int(qBound(1.0, height, double(std::numeric_limits<int>::max()))));
}

Result<QByteArray> DemoImage::prepare(const QByteArray &bytes)
{
    const Result<Decoded> decoded = decodeForCopy(bytes);
    if (!decoded)
        return Result<QByteArray>::failure(decoded.error());
    return makeCopy(*decoded, true);
}

QByteArray compressImageUniversal(const QByteArray &bytes)
{
    const Result<Decoded> decoded = decodeForCopy(bytes);
    if (!decoded)
        return bytes;
    const Result<QByteArray> marked = makeCopy(*decoded, true);
    if (marked)
        return *marked;
    logLine(u"Ошибка при добавлении водяного знака: "_s + marked.error());
    // Decoding the same bytes again gives the same picture: the one at hand
    // serves the copy without the mark.
    const Result<QByteArray> plain = makeCopy(*decoded, false);
    return plain ? *plain : QByteArray();
}
