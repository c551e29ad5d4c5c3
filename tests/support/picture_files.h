#pragma once

// Picture files made by the tests themselves: JPEGs from TurboJPEG (colour,
// grey, CMYK, progressive), EXIF written by Exiv2, and a way to tell whether
// a decoded picture stands the right way up.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QImageWriter>
#include <QString>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <optional>

namespace PictureFiles {

// Four quadrants that tell every turn and mirror apart: red top left, green
// top right, blue bottom left, yellow bottom right.
inline const std::array<QRgb, 4> quadrantColours{qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(40, 60, 220),
                                                 qRgb(230, 220, 40)};
inline const char quadrantLetters[] = "RGBY";

// The picture as it should appear, upright. Noise makes a PNG of any size
// incompressible, so its pixel data lies beyond the head a decoder reads.
inline QImage quadrants(QSize size, int noise = 0)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width();
    const int h = size.height();
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = quadrantColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            const int n = noise ? int(random.bounded(2 * noise + 1)) - noise : 0;
            row[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return image;
}

// The quadrant colours a picture shows, read at the centre of each quadrant
// as the nearest of the four ("RGBY" when upright), '?' for none near.
inline QString quadrantsOf(const QImage &image)
{
    if (image.isNull())
        return QStringLiteral("null");
    QString letters;
    for (int q = 0; q < 4; ++q) {
        const QRgb p = image.pixel(image.width() / 4 + (q % 2) * image.width() / 2,
                                   image.height() / 4 + (q / 2) * image.height() / 2);
        QChar best = u'?';
        int bestDistance = 60;
        for (int i = 0; i < 4; ++i) {
            const QRgb c = quadrantColours[i];
            const int d = qAbs(qRed(p) - qRed(c)) + qAbs(qGreen(p) - qGreen(c)) + qAbs(qBlue(p) - qBlue(c));
            if (d < bestDistance) {
                bestDistance = d;
                best = QLatin1Char(quadrantLetters[i]);
            }
        }
        letters += best;
    }
    return letters;
}

inline QByteArray compress(const uchar *pixels, QSize size, int pitch, int format, int subsampling, int flags,
                           int quality = 90)
{
    tjhandle handle = tjInitCompress();
    uchar *buffer = nullptr;
    unsigned long length = 0;
    const int result = tjCompress2(handle, pixels, size.width(), pitch, size.height(), format, &buffer, &length,
                                   subsampling, quality, flags);
    QByteArray bytes =
            result == 0 ? QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length)) : QByteArray();
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

inline QByteArray jpeg(const QImage &image, int subsampling = TJSAMP_420, int flags = 0, int quality = 90)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRA : TJPF_ARGB;
    return compress(rgb.constBits(), rgb.size(), int(rgb.bytesPerLine()), format, subsampling, flags, quality);
}

inline QByteArray greyJpeg(QSize size, uchar level)
{
    const QByteArray pixels(qsizetype(size.width()) * size.height(), char(level));
    return compress(reinterpret_cast<const uchar *>(pixels.constData()), size, size.width(), TJPF_GRAY, TJSAMP_GRAY, 0);
}

// The inks as stored (TurboJPEG writes them as given, with an Adobe marker).
inline QByteArray cmykJpeg(QSize size, std::array<uchar, 4> stored)
{
    QByteArray pixels;
    for (int i = 0; i < size.width() * size.height(); ++i)
        pixels.append(reinterpret_cast<const char *>(stored.data()), 4);
    return compress(reinterpret_cast<const uchar *>(pixels.constData()), size, size.width() * 4, TJPF_CMYK, TJSAMP_444,
                    0);
}

// A CMYK JPEG of the picture as some tools write it: inks stored inverted
// (255 is no ink), as Photoshop stores them, but without the Adobe marker
// that says so, and without the YCCK transform that needs it. Needs
// libjpeg (JPEG::JPEG) linked.
inline QByteArray cmykJpegWithoutMarker(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    info.write_Adobe_marker = FALSE;
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(rgb.width()) * 4);
    while (info.next_scanline < info.image_height) {
        const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(int(info.next_scanline)));
        for (int x = 0; x < rgb.width(); ++x) {
            // No black ink; each colour ink stored inverted is the light it
            // lets through.
            row[size_t(x) * 4 + 0] = JSAMPLE(qRed(in[x]));
            row[size_t(x) * 4 + 1] = JSAMPLE(qGreen(in[x]));
            row[size_t(x) * 4 + 2] = JSAMPLE(qBlue(in[x]));
            row[size_t(x) * 4 + 3] = 255;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(length));
    std::free(buffer);
    return bytes;
}

// What a camera stores in IFD1: the picture fitted into 160×120 with black
// bars, as a JPEG.
inline QByteArray cameraThumbnail(const QImage &stored, QSize frame = QSize(160, 120))
{
    QImage thumbnail(frame, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);
    const QImage fitted = stored.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&thumbnail);
    painter.drawImage((frame.width() - fitted.width()) / 2, (frame.height() - fitted.height()) / 2, fitted);
    painter.end();
    return jpeg(thumbnail, TJSAMP_420, 0, 80);
}

// A GIF of the quadrants (Qt writes none): every pixel a literal after a
// clear code, so the LZW code width never grows.
inline QByteArray quadrantsGif(const QImage &image)
{
    QByteArray bytes("GIF89a");
    const auto put16 = [&bytes](int value) { bytes.append(char(value & 0xff)).append(char(value >> 8)); };
    put16(image.width());
    put16(image.height());
    bytes.append(char(0x91)).append('\0').append('\0'); // a global table of four colours
    for (QRgb c : quadrantColours)
        bytes.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    bytes.append(char(0x2c));
    put16(0);
    put16(0);
    put16(image.width());
    put16(image.height());
    bytes.append('\0').append(char(2)); // no local table; minimum code size 2
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            codes.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const auto index =
                    std::find(quadrantColours.begin(), quadrantColours.end(), image.pixel(x, y) | 0xff000000);
            put(4);
            put(int(index - quadrantColours.begin()) & 3);
        }
    }
    put(5);
    if (count > 0)
        codes.append(char(bits & 0xff));
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        bytes.append(char(block.size())).append(block);
    }
    bytes.append('\0').append(char(0x3b));
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// EXIF written into a JPEG, PNG or WebP file: an orientation tag (any value,
// also one outside 1 to 8) and a thumbnail of any bytes.
inline void writeExif(const QString &path, std::optional<int> orientation, const QByteArray &thumbnail = {})
{
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "Test";
    if (orientation)
        exif["Exif.Image.Orientation"] = uint16_t(*orientation);
    if (!thumbnail.isEmpty())
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumbnail.constData()),
                                                long(thumbnail.size()));
    image->writeMetadata();
}

// The bytes of a picture opened from memory, once its metadata is written.
inline QByteArray withMetadataWritten(Exiv2::Image &image)
{
    image.writeMetadata();
    Exiv2::BasicIo &io = image.io();
    io.open();
    const Exiv2::DataBuf written = io.read(io.size());
    io.close();
    return QByteArray(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
}

// JPEG bytes whose maker note holds a preview of the photo, as some makes
// write it beside (and larger than) the EXIF thumbnail.
inline QByteArray withMakerNotePreview(const QByteArray &jpegBytes, const QByteArray &preview)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpegBytes.constData()),
                                           long(jpegBytes.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "NIKON CORPORATION";
    exif["Exif.Image.Model"] = "NIKON D750";
    exif["Exif.Nikon3.Version"] = "0210";
    Exiv2::Exifdatum &start = exif["Exif.NikonPreview.JPEGInterchangeFormat"];
    start = uint32_t(0);
    start.setDataArea(reinterpret_cast<const Exiv2::byte *>(preview.constData()), long(preview.size()));
    exif["Exif.NikonPreview.JPEGInterchangeFormatLength"] = uint32_t(preview.size());
    return withMetadataWritten(*image);
}

// Picture bytes (JPEG, PNG, TIFF or WebP) with EXIF a camera writes (make,
// model, capture time, artist, copyright) and `data` as the value of `key`,
// of type undefined: how a file carries a picture in a tag no reader shows.
inline QByteArray withExifBlob(const QByteArray &bytes, const char *key, const QByteArray &data)
{
    auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "Test";
    exif["Exif.Image.Model"] = "Test Camera";
    exif["Exif.Image.Artist"] = "Анна Смирнова";
    exif["Exif.Image.Copyright"] = "(c) 2024 Anna";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:20 14:30:00";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    Exiv2::DataValue value(Exiv2::undefined);
    value.read(reinterpret_cast<const Exiv2::byte *>(data.constData()), long(data.size()));
    exif.add(Exiv2::ExifKey(key), &value);
    return withMetadataWritten(*image);
}

// Photoshop's image resources, as it keeps them in IFD0 tag 0x8649: one
// "8BIM" block of the id and data given, nameless.
inline QByteArray photoshopResource(quint16 id, const QByteArray &data)
{
    QByteArray block("8BIM");
    const auto put = [&block](quint32 value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            block.append(char((value >> shift) & 0xff));
    };
    put(id, 2);
    put(0, 2); // an empty name, padded to even
    put(quint32(data.size()), 4);
    block += data;
    if (data.size() % 2)
        block.append('\0');
    return block;
}

// Photoshop's thumbnail resource (1036): a header saying it is a JPEG of
// `size`, then the JPEG.
inline QByteArray photoshopThumbnail(const QByteArray &jpegBytes, QSize size)
{
    QByteArray header;
    const auto put = [&header](quint32 value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            header.append(char((value >> shift) & 0xff));
    };
    const quint32 rowBytes = (quint32(size.width()) * 24 + 31) / 32 * 4;
    put(1, 4); // JPEG, RGB
    put(quint32(size.width()), 4);
    put(quint32(size.height()), 4);
    put(rowBytes, 4);
    put(rowBytes * quint32(size.height()), 4);
    put(quint32(jpegBytes.size()), 4);
    put(24, 2);
    put(1, 2);
    return photoshopResource(1036, header + jpegBytes);
}

// A baseline TIFF of the picture, uncompressed RGB in one strip, little
// endian: the plainest TIFF any reader takes.
inline QByteArray rgbTiff(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    const auto put = [&bytes](quint32 value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    };
    constexpr int entries = 9;
    const quint32 bitsAt = 8 + 2 + entries * 12 + 4;
    const quint32 pixelsAt = bitsAt + 6;
    const quint32 pixelBytes = quint32(rgb.width()) * 3 * quint32(rgb.height());
    put(entries, 2);
    const auto entry = [&put](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    };
    entry(256, 4, 1, quint32(rgb.width()));  // ImageWidth
    entry(257, 4, 1, quint32(rgb.height())); // ImageLength
    entry(258, 3, 3, bitsAt);                // BitsPerSample 8, 8, 8
    entry(259, 3, 1, 1);                     // no compression
    entry(262, 3, 1, 2);                     // RGB
    entry(273, 4, 1, pixelsAt);              // StripOffsets
    entry(277, 3, 1, 3);                     // SamplesPerPixel
    entry(278, 4, 1, quint32(rgb.height())); // RowsPerStrip
    entry(279, 4, 1, pixelBytes);            // StripByteCounts
    put(0, 4);
    put(8, 2);
    put(8, 2);
    put(8, 2);
    for (int y = 0; y < rgb.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return bytes;
}

// How a picture that should appear upright is stored under each EXIF
// orientation: the turn or mirror a viewer applies, undone.
inline QImage storedAs(const QImage &upright, int orientation)
{
    switch (orientation) {
    case 2:
        return upright.mirrored(true, false);
    case 3:
        return upright.transformed(QTransform().rotate(180));
    case 4:
        return upright.mirrored(false, true);
    case 5:
        return upright.transformed(QTransform().rotate(90)).mirrored(true, false); // transposed
    case 6:
        return upright.transformed(QTransform().rotate(-90));
    case 7:
        return upright.transformed(QTransform().rotate(-90)).mirrored(true, false); // transversed
    case 8:
        return upright.transformed(QTransform().rotate(90));
    default:
        return upright;
    }
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a row or column along an edge is dark on average: a black bar left.
inline bool hasDarkEdge(const QImage &image)
{
    const auto dark = [&image](QPoint from, QPoint step, int count) {
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            const QRgb p = image.pixel(from + i * step);
            sum += qMax(qRed(p), qMax(qGreen(p), qBlue(p)));
        }
        return sum < count * 64;
    };
    const int w = image.width();
    const int h = image.height();
    return dark({0, 0}, {1, 0}, w) || dark({0, h - 1}, {1, 0}, w) || dark({0, 0}, {0, 1}, h)
            || dark({w - 1, 0}, {0, 1}, h);
}

inline bool canWrite(const QByteArray &format)
{
    return format == "jpg" || format == "gif" || QImageWriter::supportedImageFormats().contains(format);
}

// The picture in a file of the format: JPEGs by TurboJPEG, GIFs by hand, the
// rest by Qt.
inline bool save(const QImage &picture, const QString &path, const QByteArray &format)
{
    if (format == "jpg")
        return writeFile(path, jpeg(picture));
    if (format == "gif")
        return writeFile(path, quadrantsGif(picture));
    return picture.save(path, format.constData());
}

} // namespace PictureFiles
