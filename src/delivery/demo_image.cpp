#include "demo_image.h"

#include "imaging/colour_profile.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_limits.h"
#include "imaging/thumbnail_decoder.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr PictureDecoder::Budget decodeBudget{
        {PictureLimits::maxPixels, DemoImage::maxOutputBytes, ThumbnailDecoder::maxCoefficientBytes},
        ThumbnailDecoder::allocationLimitMb};

// The picture as decoded, on its way to the copy: in its stored orientation,
// at whatever size the decoder reached it most cheaply.
struct Decoded
{
    QImage image;           // Format_RGB32, or Format_ARGB32_Premultiplied with alpha
    QSize target;           // the copy's size, upright
    ImageMetadata metadata; // its orientation and the EXIF the copy carries
};

Result<Decoded> decodeForCopy(const QByteArray &bytes)
{
    Decoded decoded;
    // EXIF lies at the start of a file; Exiv2 is shown no more than that, so
    // a damaged file cannot send it through megabytes of picture data.
    decoded.metadata = ImageMetadata::read(QByteArrayView(bytes).first(qMin(bytes.size(), ThumbnailDecoder::headBytes)),
                                           ImageMetadata::Keep::Exif);
    const auto copySize = [&decoded](QSize upright, QString *reason) {
        decoded.target = DemoImage::targetSize(upright);
        if (decoded.target.isEmpty()
            || qint64(decoded.target.width()) * decoded.target.height() * 4 > DemoImage::maxOutputBytes) {
            *reason =
                    u"копия была бы слишком большой: %1×%2"_s.arg(decoded.target.width()).arg(decoded.target.height());
            return QSize();
        }
        return decoded.target;
    };
    PictureDecoder::Picture picture = PictureDecoder::decode(bytes, decoded.metadata.orientation, copySize,
                                                             decodeBudget, PictureDecoder::Sampling::Cheapest);
    if (!picture.isValid())
        return Result<Decoded>::failure(picture.reason);
    decoded.image = std::move(picture.image);
    return decoded;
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
    const bool fromTop = orientation == 5 || orientation == 6;  // upright row v is stored column v
    const bool fromLeft = orientation == 5 || orientation == 8; // upright column u is stored row u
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
    // Registered once, by one thread at a time; no painting happens here.
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    const QString family = u"Liberation Sans"_s;
    if (QFontDatabase::hasFamily(family))
        return family;
    const int id = QFontDatabase::addApplicationFont(u":/fonts/LiberationSans-Regular.ttf"_s);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// One row of stamps, drawn once per process and laid over every row of
// every copy: the text is shaped and rasterised once, not dozens of times a
// photo. No lock is held while it is drawn: Qt's raster painting hands large
// fills to the global thread pool and waits for them, and the copies being
// made on that pool's threads would be waiting for the lock: a deadlock.
// Threads that meet no row yet each draw one (the same pixels) and the first
// published is kept.
Result<QImage> markRow()
{
    static QMutex mutex;
    static QImage row;
    {
        const QMutexLocker lock(&mutex);
        if (!row.isNull())
            return row;
    }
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
    // A stamp's top-left corner is where its line box starts.
    const int baseline = QFontMetrics(font).ascent();
    // A thin dark edge first, faint enough not to darken a photo, so the
    // white letters still read on white (a studio backdrop, snow, sky).
    QPainterPath outline;
    for (int x = 0; x < DemoImage::width; x += DemoImage::markStepX)
        outline.addText(QPointF(x, baseline), font, DemoImage::markText());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(outline, QPen(QColor(0, 0, 0, DemoImage::markEdgeAlpha), DemoImage::markEdgeWidth));
    painter.setPen(QColor(255, 255, 255, DemoImage::markAlpha));
    for (int x = 0; x < DemoImage::width; x += DemoImage::markStepX)
        painter.drawText(QPoint(x, baseline), DemoImage::markText());
    painter.end();
    const QMutexLocker lock(&mutex);
    if (row.isNull())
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

Result<QByteArray> makeCopy(const Decoded &decoded)
{
    QImage copy = resampleUpright(decoded.image, decoded.target, decoded.metadata.orientation);
    // The copy is the smallest the picture gets on its way: converted here,
    // before the mark, whose colours are meant as sRGB already.
    const bool convertedToSrgb = ColourProfile::toSrgb(copy, decoded.metadata.iccProfile);
    if (!copy.isNull() && copy.hasAlphaChannel())
        copy = onWhite(copy);
    if (copy.isNull())
        return Result<QByteArray>::failure(u"не хватило памяти для копии"_s);
    const Status stamped = stampMark(copy);
    if (!stamped)
        return Result<QByteArray>::failure(stamped.error());
    const Result<QByteArray> jpeg = JpegEncoder::encode(copy, DemoImage::quality);
    if (!jpeg)
        return jpeg;
    return ImageMetadata::withExifOf(*jpeg, decoded.metadata, copy.size(), convertedToSrgb);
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
    return makeCopy(*decoded);
}
