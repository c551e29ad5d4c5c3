/*
 * Paints numbered test frames, optionally adds sensor-like grain, and saves them as camera-style
 * JPEGs. writeCameraSizeJpeg paints and grains a frame, then hands it to writeCameraJpeg.
 * writeCameraJpeg encodes the pixels and a cameraThumbnail through encodeJpeg, adds EXIF tags and
 * the thumbnail with Exiv2 in memory, and writes the bytes through QFile. A QGuiApplication must
 * exist before painting, because the frame number is drawn with a font. Any failed step returns
 * false or an empty byte array.
 */
#include "sample_photos.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <exception>

namespace SamplePhotos {

namespace {

// 4:2:2, as most cameras write.
QByteArray encodeJpeg(const QImage &image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Format_RGB32 keeps each pixel as a 0xffRRGGBB word, so its bytes lie B,G,R,A on
    // little-endian machines and A,R,G,B on big-endian ones; the turbojpeg pixel format must match
    // that byte order.
    const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRA : TJPF_ARGB;
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    uchar *buffer = nullptr;
    unsigned long length = 0;
    // The pitch is bytesPerLine, so any padding at the end of a scanline is skipped. Passing a
    // null buffer lets turbojpeg allocate one, which tjFree below releases.
    const int result = tjCompress2(handle, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(), format,
                                   &buffer, &length, TJSAMP_422, quality, 0);
    QByteArray bytes =
            result == 0 ? QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length)) : QByteArray();
    // Runs on success and on failure; the QByteArray above already holds its own copy of the
    // bytes.
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

// Sensor grain: without it a painted frame compresses to a tenth of a real
// photo and decodes in a fraction of the time.
void addGrain(QImage &image, quint32 seed)
{
    // Xorshift never leaves zero, so setting the low bit keeps the state nonzero.
    quint32 state = seed | 1;
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The noise lies in −12..12 and is added equally to all three channels; a remainder of
            // 0 darkens a pixel by 12, clamped at 0.
            const int n = int(state % 25) - 12;
            const QRgb c = row[x];
            row[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
}

} // namespace

QImage paintFrame(int index, QSize size, bool lyingOnItsSide)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The hue moves 37 degrees per index and the ground takes the opposite hue; for index 5, the
    // sky is 185 and the ground is 365 % 360 = 5.
    const QColor sky = QColor::fromHsv((index * 37) % 360, 90, 235);
    const QColor ground = QColor::fromHsv((index * 37 + 180) % 360, 120, 150);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, ground);
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(255, 255, 255, 170));
    p.setPen(Qt::NoPen);
    const int r = qMin(size.width(), size.height()) / 5;
    p.drawEllipse(QPoint(size.width() / 3, size.height() / 3), r, r);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(qMin(size.width(), size.height()) / 9);
    font.setBold(true);
    p.setFont(font);
    // Bottom alignment in a rect shortened by an eighth puts the text's bottom edge at 1050 in a
    // frame 1200 tall.
    p.drawText(image.rect().adjusted(0, 0, 0, -size.height() / 8), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("IMG_%1").arg(index, 4, 10, QLatin1Char('0')));
    p.end();
    // Stored rotated a quarter turn to the left; EXIF orientation 6 tells a
    // viewer to turn it right again.
    return lyingOnItsSide ? image.transformed(QTransform().rotate(-90)) : image;
}

QByteArray cameraThumbnail(const QImage &stored)
{
    const QSize frame(160, 120);
    QImage thumbnail(frame, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);
    const QImage fitted = stored.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&thumbnail);
    // Centring splits the leftover space, so a 3:2 frame fills the width and gets bars of about
    // seven pixels above and below.
    p.drawImage((frame.width() - fitted.width()) / 2, (frame.height() - fitted.height()) / 2, fitted);
    p.end();
    return encodeJpeg(thumbnail, 80);
}

bool writeCameraJpeg(const QString &path, const QImage &stored, int orientation, int quality)
{
    const QByteArray bytes = encodeJpeg(stored, quality);
    if (bytes.isEmpty())
        return false;
    const QByteArray thumbnail = cameraThumbnail(stored);
    QByteArray withExif;
    // In memory, and written by Qt: Exiv2 opens files by narrow names, which
    // on Windows are in the machine's code page and may lack the letters of
    // a Cyrillic folder.
    try {
        auto image =
                Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        exif["Exif.Image.Make"] = "Sample";
        exif["Exif.Image.Model"] = "Sample Camera";
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        // These record the stored pixel size, not the upright size that the orientation tag
        // implies.
        exif["Exif.Photo.PixelXDimension"] = uint32_t(stored.width());
        exif["Exif.Photo.PixelYDimension"] = uint32_t(stored.height());
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumbnail.constData()),
                                                long(thumbnail.size()));
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // After writeMetadata, the memory io holds the whole rewritten file, so it is reopened and
        // read from start to end.
        io.open();
        const Exiv2::DataBuf written = io.read(io.size());
        io.close();
        if (!written.pData_ || written.size_ <= 0)
            return false;
        withExif = QByteArray(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
    } catch (const std::exception &) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(withExif) == withExif.size();
}

bool writeCameraSizeJpeg(const QString &path, int index)
{
    // Cameras store every frame as the sensor sees it and stand portrait
    // shots up with the orientation tag.
    const bool portrait = index % 5 == 0;
    QImage stored = paintFrame(index, portrait ? QSize(4000, 6000) : QSize(6000, 4000), portrait);
    // Unsigned multiplication wraps modulo 2³², and it gives each index its own grain seed.
    addGrain(stored, quint32(index) * 2654435761u);
    return writeCameraJpeg(path, stored, portrait ? 6 : 1, 92);
}

} // namespace SamplePhotos
