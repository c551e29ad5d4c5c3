// The demo copy: its size, how it stands, where the mark lies, how it is
// encoded, what EXIF it carries, and which bytes are refused.
#include "delivery/demo_image.h"
#include "imaging/image_metadata.h"

#include <QBuffer>
#include <QFuture>
#include <QTest>
#include <QtConcurrent>

// After Qt's headers, which they take for granted.
#include "support/damaged_files.h"
#include "support/picture_files.h"

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// JPEG bytes with EXIF written by Exiv2 in memory: a camera's make and
// model, an orientation, the pixel size and optionally a thumbnail.
QByteArray withExif(const QByteArray &jpeg, int orientation, QSize stored, const QByteArray &thumbnail = {})
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "Test";
    exif["Exif.Image.Model"] = "Test Camera";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(stored.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(stored.height());
    if (!thumbnail.isEmpty())
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumbnail.constData()),
                                                long(thumbnail.size()));
    return PictureFiles::withMetadataWritten(*image);
}

Exiv2::ExifData exifOf(const QByteArray &bytes)
{
    auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    return image->exifData();
}

// The pictures Exiv2 finds in the metadata, in any IFD or maker note.
std::size_t embeddedPictures(const QByteArray &bytes)
{
    auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    return Exiv2::PreviewManager(*image).getPreviewProperties().size();
}

QString tag(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? u"(none)"_s : QString::fromStdString(it->toString());
}

// The bytes of a JPEG before its first scan's data: its marker segments,
// walked by their lengths (a picture kept in a segment has a scan of its
// own, which a search for the marker would stop at).
QByteArrayView beforeScanData(const QByteArray &jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff && uchar(jpeg[at + 1]) != 0xda)
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    return QByteArrayView(jpeg).first(qMin(at, jpeg.size()));
}

// The picture streams a JPEG's metadata holds besides its own start and the
// header that opens its EXIF: each signature found, in order.
QStringList otherPictureStreams(const QByteArray &jpeg)
{
    const QByteArrayView head = beforeScanData(jpeg);
    const std::array<std::pair<QByteArrayView, QString>, 4> signatures{{{"\xff\xd8\xff", u"JPEG"_s},
                                                                        {"\x89PNG", u"PNG"_s},
                                                                        {QByteArrayView("II*\0", 4), u"TIFF"_s},
                                                                        {QByteArrayView("MM\0*", 4), u"TIFF"_s}}};
    const qsizetype exifHeader = head.indexOf(QByteArrayView("Exif\0\0", 6)) + 6;
    QStringList found;
    for (qsizetype at = 1; at < head.size(); ++at) {
        for (const auto &[signature, name] : signatures) {
            if (head.sliced(at).startsWith(signature) && !(name == u"TIFF"_s && at == exifHeader))
                found << u"%1 at %2"_s.arg(name).arg(at);
        }
    }
    return found;
}

struct JpegHeader
{
    QSize size;
    int subsampling = -1;
};

JpegHeader headerOf(const QByteArray &bytes)
{
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colourspace = 0;
    const int result =
            tjDecompressHeader3(handle, reinterpret_cast<const uchar *>(bytes.constData()),
                                static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colourspace);
    tjDestroy(handle);
    return result == 0 ? JpegHeader{QSize(width, height), subsampling} : JpegHeader{};
}

// Every quantisation table of a JPEG as written.
QByteArray quantisationTables(const QByteArray &jpeg)
{
    QByteArray tables;
    for (qsizetype at = DamagedFiles::markerAt(jpeg, 0xdb); at >= 0 && at + 4 <= jpeg.size();) {
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        tables += jpeg.mid(at, 2 + length);
        at += 2 + length;
        if (at + 1 >= jpeg.size() || uchar(jpeg[at]) != 0xff || uchar(jpeg[at + 1]) != 0xdb)
            break;
    }
    return tables;
}

QImage decoded(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

// In every band of 96 rows the text ("KVIRL DEMO" is under 300 pixels wide
// and stands in the band's top 50 rows) leaves these parts alone.
constexpr int clearFrom = 350;  // to 610, after each stamp
constexpr int clearBelow = 60;  // rows 60 to 95 of a band
constexpr int rightClear = 950; // to the right edge, after the second stamp

// A point away from every stamp near `at`.
QPoint clearPoint(QPoint at)
{
    const int x = at.x() < DemoImage::markStepX ? clearFrom + 100 : rightClear + 100;
    const int band = at.y() / DemoImage::markStepY * DemoImage::markStepY;
    return {x, band + 78};
}

char nearestQuadrant(QRgb p)
{
    for (int i = 0; i < 4; ++i) {
        const QRgb c = PictureFiles::quadrantColours[size_t(i)];
        if (qAbs(qRed(p) - qRed(c)) + qAbs(qGreen(p) - qGreen(c)) + qAbs(qBlue(p) - qBlue(c)) < 60)
            return PictureFiles::quadrantLetters[i];
    }
    return '?';
}

QString quadrantsOf(const QImage &image)
{
    QString letters;
    for (int q = 0; q < 4; ++q) {
        const QPoint centre(image.width() / 4 + (q % 2) * image.width() / 2,
                            image.height() / 4 + (q / 2) * image.height() / 2);
        letters += QLatin1Char(nearestQuadrant(image.pixel(clearPoint(centre))));
    }
    return letters;
}

// Where one stamp tints a flat grey picture: the box of the pixels lighter
// than the grey, and the lightest.
struct Tint
{
    QRect box;
    int usual = 0; // the most frequent tinted value: inside the strokes, away from JPEG's ringing
};

Tint tintIn(const QImage &image, QRect area, int grey)
{
    Tint tint;
    std::array<int, 256> counts{};
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int value = qGreen(image.pixel(x, y));
            if (value > grey + 24) {
                tint.box |= QRect(x, y, 1, 1);
                ++counts[size_t(value)];
            }
        }
    }
    tint.usual = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
    return tint;
}

// The furthest any pixel of the area strays from the grey.
int strayIn(const QImage &image, QRect area, int grey)
{
    int stray = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            stray = qMax(stray, qAbs(qGreen(image.pixel(x, y)) - grey));
    return stray;
}

int stampedBands(const QImage &image, int grey)
{
    int bands = 0;
    for (int y = 0; y < image.height(); y += DemoImage::markStepY) {
        const QRect first(0, y, 300, 50);
        if (!tintIn(image, first, grey).box.isEmpty() && !tintIn(image, first.translated(624, 0), grey).box.isEmpty())
            ++bands;
    }
    return bands;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestDemoImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ImageMetadata::prepareExiv2(); }

    // First, so the mark is drawn for the first time by racing workers.
    void sameCopyFromManyThreads()
    {
        const QImage upright = PictureFiles::quadrants(QSize(900, 600));
        const QByteArray source =
                withExif(PictureFiles::jpeg(PictureFiles::storedAs(upright, 6), TJSAMP_422), 6, QSize(600, 900));
        QList<QFuture<Result<QByteArray>>> runs;
        for (int i = 0; i < 6; ++i)
            runs.append(QtConcurrent::run([source] { return DemoImage::prepare(source); }));
        const Result<QByteArray> alone = DemoImage::prepare(source);
        QVERIFY2(alone, qPrintable(alone.error()));
        for (QFuture<Result<QByteArray>> &run : runs) {
            const Result<QByteArray> copy = run.result();
            QVERIFY2(copy, qPrintable(copy.error()));
            QCOMPARE(*copy, *alone);
        }
    }

    void sizeAndRowsOfStamps_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("copy");
        QTest::newRow("4000×3000") << QSize(4000, 3000) << QSize(1200, 900);
        QTest::newRow("3000×4000") << QSize(3000, 4000) << QSize(1200, 1600);
        QTest::newRow("800×600 is enlarged") << QSize(800, 600) << QSize(1200, 900);
        QTest::newRow("1200 wide already") << QSize(1200, 700) << QSize(1200, 700);
        QTest::newRow("a half rounds up") << QSize(800, 501) << QSize(1200, 752);
        QTest::newRow("below a half rounds down") << QSize(7, 3) << QSize(1200, 514);
    }

    void sizeAndRowsOfStamps()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, copy);
        const Result<QByteArray> made = DemoImage::prepare(PictureFiles::greyJpeg(source, 100));
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).size, copy);
        const QImage image = decoded(*made);
        // Every 96 rows from the top, down to the last that starts inside.
        QCOMPARE(stampedBands(image, 100), (copy.height() + DemoImage::markStepY - 1) / DemoImage::markStepY);
    }

    void standsUpright_data()
    {
        QTest::addColumn<int>("orientation");
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("orientation %d", orientation) << orientation;
    }

    void standsUpright()
    {
        QFETCH(int, orientation);
        const QImage upright = PictureFiles::quadrants(QSize(900, 600));
        const QImage stored = PictureFiles::storedAs(upright, orientation);
        const QByteArray source = withExif(PictureFiles::jpeg(stored, TJSAMP_444, 0, 95), orientation, stored.size());
        const Result<QByteArray> made = DemoImage::prepare(source);
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).size, QSize(1200, 800));
        QCOMPARE(quadrantsOf(decoded(*made)), u"RGBY"_s);
    }

    void stampsLieOnTheGrid()
    {
        constexpr int grey = 128;
        const Result<QByteArray> made = DemoImage::prepare(PictureFiles::greyJpeg(QSize(2400, 1800), grey));
        QVERIFY2(made, qPrintable(made.error()));
        const QImage image = decoded(*made);
        QCOMPARE(image.size(), QSize(1200, 900));
        for (int y = 0; y < image.height(); y += DemoImage::markStepY) {
            for (int x = 0; x < image.width(); x += DemoImage::markStepX) {
                const QString where = u"stamp at %1,%2"_s.arg(x).arg(y);
                // The text starts at the stamp's corner: the K's stem a few
                // pixels in, its top below the line's ascent.
                const Tint tint = tintIn(image, QRect(x, y, 330, clearBelow), grey);
                QVERIFY2(!tint.box.isEmpty(), qPrintable(where));
                QVERIFY2(tint.box.left() >= x && tint.box.left() <= x + 8, qPrintable(where));
                QVERIFY2(tint.box.top() >= y + 2 && tint.box.top() <= y + 16, qPrintable(where));
                QVERIFY2(tint.box.right() < x + 310, qPrintable(where));
                // White at alpha 90 over grey 128: 128 + 127 × 90 / 255.
                QVERIFY2(qAbs(tint.usual - 173) <= 6, qPrintable(where + u": "_s + QString::number(tint.usual)));
            }
            // Untouched: after each stamp, and below the text of the band.
            QVERIFY(strayIn(image, QRect(clearFrom, y, 610 - clearFrom, DemoImage::markStepY), grey) <= 6);
            QVERIFY(strayIn(image, QRect(rightClear, y, image.width() - rightClear, DemoImage::markStepY), grey) <= 6);
            QVERIFY(strayIn(image, QRect(0, y + clearBelow, image.width(), DemoImage::markStepY - clearBelow), grey)
                    <= 6);
        }
    }

    // The mark reads on white and on black alike: along every stamp, its
    // pixels differ from the background by a visible contrast.
    void markReadsOnWhiteAndBlack_data()
    {
        QTest::addColumn<int>("background");
        QTest::newRow("white") << 255;
        QTest::newRow("black") << 0;
    }

    void markReadsOnWhiteAndBlack()
    {
        QFETCH(int, background);
        const Result<QByteArray> made =
                DemoImage::prepare(PictureFiles::greyJpeg(QSize(2400, 1800), uchar(background)));
        QVERIFY2(made, qPrintable(made.error()));
        const QImage image = decoded(*made);
        constexpr int visible = 21; // 8 % of the luminance range
        for (int y = 0; y < image.height(); y += DemoImage::markStepY) {
            for (int x = 0; x < image.width(); x += DemoImage::markStepX) {
                QRect seen;
                int count = 0;
                const QRect stamp = QRect(x, y, 330, clearBelow) & image.rect();
                for (int v = stamp.top(); v <= stamp.bottom(); ++v) {
                    for (int u = stamp.left(); u <= stamp.right(); ++u) {
                        if (qAbs(qGray(image.pixel(u, v)) - background) >= visible) {
                            seen |= QRect(u, v, 1, 1);
                            ++count;
                        }
                    }
                }
                // Every letter of "KVIRL DEMO", from the K's stem to the O.
                const QString where = u"stamp at %1,%2: %3 pixels in %4,%5 %6×%7"_s.arg(x)
                                              .arg(y)
                                              .arg(count)
                                              .arg(seen.x())
                                              .arg(seen.y())
                                              .arg(seen.width())
                                              .arg(seen.height());
                QVERIFY2(count >= 600, qPrintable(where));
                QVERIFY2(seen.left() <= x + 8 && seen.right() >= x + 260
                                 && seen.height() >= qMin(30, stamp.height() - 12),
                         qPrintable(where));
            }
        }
    }

    void encodedAtQuality70WithoutSubsampling()
    {
        const QImage picture = PictureFiles::quadrants(QSize(1600, 1000), 20);
        const Result<QByteArray> made = DemoImage::prepare(PictureFiles::jpeg(picture, TJSAMP_420));
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).subsampling, int(TJSAMP_444));
        // Baseline, not progressive.
        QVERIFY(DamagedFiles::markerAt(*made, 0xc0) >= 0);
        QCOMPARE(DamagedFiles::markerAt(*made, 0xc2), qsizetype(-1));
        // The tables of quality 70, whatever the picture.
        const QByteArray reference = PictureFiles::jpeg(QImage(64, 64, QImage::Format_RGB32), TJSAMP_444, 0, 70);
        QCOMPARE(quantisationTables(*made), quantisationTables(reference));
        QVERIFY(quantisationTables(*made) != quantisationTables(PictureFiles::jpeg(picture, TJSAMP_444, 0, 75)));
    }

    void exifTravelsUpright()
    {
        const QImage upright = PictureFiles::quadrants(QSize(600, 900));
        const QImage stored = PictureFiles::storedAs(upright, 6);
        const QByteArray source = withExif(PictureFiles::jpeg(stored, TJSAMP_422), 6, stored.size(),
                                           PictureFiles::cameraThumbnail(stored));
        QVERIFY(Exiv2::ExifThumbC(exifOf(source)).copy().size_ > 0);
        const Result<QByteArray> made = DemoImage::prepare(source);
        QVERIFY2(made, qPrintable(made.error()));
        const Exiv2::ExifData exif = exifOf(*made);
        QCOMPARE(tag(exif, "Exif.Image.Make"), u"Test"_s);
        QCOMPARE(tag(exif, "Exif.Image.Model"), u"Test Camera"_s);
        QCOMPARE(tag(exif, "Exif.Image.Orientation"), u"1"_s);
        QCOMPARE(tag(exif, "Exif.Photo.PixelXDimension"), u"1200"_s);
        QCOMPARE(tag(exif, "Exif.Photo.PixelYDimension"), u"1800"_s);
        // The camera's thumbnail shows the photo without the mark.
        QCOMPARE(Exiv2::ExifThumbC(exif).copy().size_, 0L);
        // What the copy decodes to is what its EXIF says, not turned again.
        QCOMPARE(QImage::fromData(*made).size(), QSize(1200, 1800));
    }

    // Whatever picture of the photo its metadata holds shows it without the
    // mark, so none goes into the copy; the rest of the EXIF does.
    void noEmbeddedPictureTravels_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("make");
        const QImage picture = PictureFiles::quadrants(QSize(600, 400));
        const QByteArray plain = PictureFiles::jpeg(picture);
        const QByteArray camera = withExif(plain, 1, picture.size(), PictureFiles::cameraThumbnail(picture));
        const QByteArray preview = PictureFiles::jpeg(picture.scaled(300, 200));
        QTest::newRow("EXIF thumbnail") << camera << u"Test"_s;
        QTest::newRow("maker note preview")
                << PictureFiles::withMakerNotePreview(plain, preview) << u"NIKON CORPORATION"_s;
        QTest::newRow("both") << PictureFiles::withMakerNotePreview(camera, preview) << u"NIKON CORPORATION"_s;
    }

    void noEmbeddedPictureTravels()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, make);
        QVERIFY(embeddedPictures(source) > 0);
        const Result<QByteArray> prepared = DemoImage::prepare(source);
        QVERIFY2(prepared, qPrintable(prepared.error()));
        QCOMPARE(headerOf(*prepared).size, QSize(1200, 800));
        QCOMPARE(embeddedPictures(*prepared), std::size_t(0));
        QCOMPARE(tag(exifOf(*prepared), "Exif.Image.Make"), make);
    }

    // A picture may hide in any tag a tool writes, not only where Exiv2
    // looks for previews: Photoshop's image resources (0x8649) keep a
    // thumbnail, and a small photo's whole picture fits in one. The copy
    // carries the tags that describe the photo and no picture stream.
    void noPictureInAnyTag_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("hidingTag");
        const QImage picture = PictureFiles::quadrants(QSize(600, 400));
        const QByteArray plain = PictureFiles::jpeg(picture);
        const QByteArray unmarked = PictureFiles::jpeg(picture, TJSAMP_420, 0, 60);
        const QByteArray smallTiff = PictureFiles::rgbTiff(picture.scaled(120, 80));
        const QByteArray thumbnailResource = PictureFiles::photoshopThumbnail(unmarked, picture.size());
        const auto hidden = &PictureFiles::withExifBlob;
        QTest::newRow("Photoshop thumbnail, JPEG in a JPEG")
                << hidden(plain, "Exif.Image.ImageResources", thumbnailResource) << u"Exif.Image.ImageResources"_s;
        QTest::newRow("Photoshop resource holding a TIFF")
                << hidden(plain, "Exif.Image.ImageResources", PictureFiles::photoshopResource(1058, smallTiff))
                << u"Exif.Image.ImageResources"_s;
        QTest::newRow("Photoshop thumbnail in a TIFF photo")
                << hidden(PictureFiles::rgbTiff(picture), "Exif.Image.ImageResources", thumbnailResource)
                << u"Exif.Image.ImageResources"_s;
        QTest::newRow("JPEG in a user comment")
                << hidden(plain, "Exif.Photo.UserComment", unmarked) << u"Exif.Photo.UserComment"_s;
        QTest::newRow("PNG in DNG private data")
                << hidden(plain, "Exif.Image.DNGPrivateData", pngOf(picture.scaled(150, 100)))
                << u"Exif.Image.DNGPrivateData"_s;
        QTest::newRow("TIFF in a tag of no name")
                << hidden(plain, "Exif.Image.0xc5d0", smallTiff) << u"Exif.Image.0xc5d0"_s;
        // An allowed name is not enough: a lens model is a short text.
        QTest::newRow("JPEG as a lens model")
                << hidden(plain, "Exif.Photo.LensModel", unmarked) << u"Exif.Photo.LensModel"_s;
    }

    void noPictureInAnyTag()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, hidingTag);
        QVERIFY(tag(exifOf(source), qPrintable(hidingTag)) != u"(none)"_s);
        const Result<QByteArray> made = DemoImage::prepare(source);
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).size, QSize(1200, 800));
        const QStringList streams = otherPictureStreams(*made);
        QVERIFY2(streams.isEmpty(), qPrintable(streams.join(u", "_s)));
        QVERIFY(made->endsWith("\xff\xd9"));
        QCOMPARE(embeddedPictures(*made), std::size_t(0));
        const Exiv2::ExifData exif = exifOf(*made);
        QCOMPARE(tag(exif, qPrintable(hidingTag)), u"(none)"_s);
        QCOMPARE(tag(exif, "Exif.Image.Model"), u"Test Camera"_s);
        QCOMPARE(tag(exif, "Exif.Image.Artist"), u"Анна Смирнова"_s);
        QCOMPARE(tag(exif, "Exif.Image.Copyright"), u"(c) 2024 Anna"_s);
        QCOMPARE(tag(exif, "Exif.Photo.DateTimeOriginal"), u"2024:05:20 14:30:00"_s);
        QCOMPARE(tag(exif, "Exif.Photo.ExposureTime"), u"1/250"_s);
    }

    // The copy's last guard: a picture stream anywhere in its metadata, or
    // after its end, is found; its own start, its EXIF's header and its coded
    // data (which may hold any bytes) are not taken for one.
    void pictureInMetadataFound_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<QByteArray>("signature"); // of the stream found; empty for none
        const QImage picture = PictureFiles::quadrants(QSize(96, 64), 6);
        const QByteArray plain = PictureFiles::jpeg(picture);
        const QByteArray small = PictureFiles::jpeg(picture.scaled(24, 16));
        const QByteArray png = pngOf(picture.scaled(24, 16));
        const QByteArray withTags = withExif(plain, 1, picture.size());
        QByteArray codedPng = withTags;
        codedPng.replace(DamagedFiles::scanDataAt(codedPng) + 10, 4, "\x89PNG");
        const QByteArray exifSegment =
                DamagedFiles::segment(0xe1, QByteArray("Exif\0\0", 6) + PictureFiles::rgbTiff(picture.scaled(8, 8)));
        QByteArray cut = DamagedFiles::inserted(plain, DamagedFiles::segment(0xfe, "a comment"), false);
        cut = cut.left(4) + "\x7f\xff" + cut.mid(6) + small; // the comment claims more than the file holds
        QTest::newRow("EXIF, nothing hidden") << withTags << QByteArray();
        QTest::newRow("PNG bytes in the coded data") << codedPng << QByteArray();
        QTest::newRow("camera thumbnail in IFD1")
                << withExif(plain, 1, picture.size(), PictureFiles::cameraThumbnail(picture))
                << QByteArray("\xff\xd8\xff");
        QTest::newRow("PNG in a comment")
                << DamagedFiles::inserted(withTags, DamagedFiles::segment(0xfe, png), true) << QByteArray("\x89PNG");
        QTest::newRow("TIFF in a second EXIF segment")
                << DamagedFiles::inserted(withTags, exifSegment, true) << QByteArray("II*\0", 4);
        QTest::newRow("JPEG where the EXIF header belongs")
                << DamagedFiles::inserted(plain, DamagedFiles::segment(0xe1, QByteArray("Exif\0\0", 6) + small), false)
                << QByteArray("\xff\xd8\xff");
        QTest::newRow("JPEG after the end") << plain + small << QByteArray("\xff\xd8\xff");
        QTest::newRow("segment past the end, then a JPEG") << cut << QByteArray("\xff\xd8\xff");
    }

    void pictureInMetadataFound()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(QByteArray, signature);
        const qsizetype at = ImageMetadata::pictureInMetadataAt(jpeg);
        if (signature.isEmpty())
            QCOMPARE(at, qsizetype(-1));
        else
            QVERIFY2(at > 0 && QByteArrayView(jpeg).sliced(at).startsWith(signature), qPrintable(QString::number(at)));
    }

    // Broken EXIF is no reason to refuse a picture: it goes without.
    void brokenExifIsLeftBehind()
    {
        const QByteArray source =
                DamagedFiles::inserted(PictureFiles::greyJpeg(QSize(600, 400), 90), DamagedFiles::brokenExif(), false);
        const Result<QByteArray> made = DemoImage::prepare(source);
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).size, QSize(1200, 800));
    }

    void transparentPngOnWhite()
    {
        QImage picture(500, 300, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = picture.width() / 2; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(40, 60, 220));
        const Result<QByteArray> made = DemoImage::prepare(pngOf(picture));
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(headerOf(*made).size, QSize(1200, 720));
        const QImage image = decoded(*made);
        const QRgb left = image.pixel(clearPoint(QPoint(300, 300)));
        QVERIFY2(qMin(qRed(left), qMin(qGreen(left), qBlue(left))) >= 240, qPrintable(QString::number(left, 16)));
        QCOMPARE(nearestQuadrant(image.pixel(clearPoint(QPoint(900, 300)))), 'B');
    }

    // What a decoder leaves unwritten is never memory of the process: the
    // same file gives the same copy every time, however the memory it
    // lands in was used before, and one whose data breaks off is broken.
    void noUnwrittenMemory()
    {
        const auto churn = [] {
            std::vector<QByteArray> used;
            for (int i = 0; i < 16; ++i)
                used.emplace_back(256 * 1024, char(i * 37 + 1));
        };
        const QByteArray ended = DamagedFiles::runLengthBmp(true);
        churn();
        const Result<QByteArray> first = DemoImage::prepare(ended);
        QVERIFY2(first, qPrintable(first.error()));
        for (int i = 0; i < 3; ++i) {
            churn();
            const Result<QByteArray> again = DemoImage::prepare(ended);
            QVERIFY(again);
            QCOMPARE(*again, *first);
        }
        const Result<QByteArray> cut = DemoImage::prepare(DamagedFiles::runLengthBmp(false));
        QVERIFY(!cut);
        QVERIFY2(cut.error().contains(u"повреждён"_s), qPrintable(cut.error()));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray small = PictureFiles::jpeg(PictureFiles::quadrants(QSize(64, 64)), TJSAMP_444);
        const QByteArray progressive =
                PictureFiles::jpeg(PictureFiles::quadrants(QSize(64, 64)), TJSAMP_444, TJFLAG_PROGRESSIVE);
        const QByteArray photo = PictureFiles::jpeg(PictureFiles::quadrants(QSize(1200, 800), 30), TJSAMP_420);
        const qsizetype scan = DamagedFiles::scanDataAt(photo);
        QByteArray noise = photo;
        QRandomGenerator random(11);
        for (qsizetype i = scan; i < noise.size() - 2; ++i)
            noise[i] = char(random.bounded(256));
        const QString notAnImage = u"не распознан"_s;
        const QString tooLarge = u"слишком больш"_s;
        const QString broken = u"повреждён"_s;
        QTest::newRow("text named .jpg") << QByteArray("Заказ 17: 24 фото\n").repeated(40) << notAnImage;
        QTest::newRow("nothing") << QByteArray() << u"пустой"_s;
        QTest::newRow("JPEG start, then text") << QByteArray("\xff\xd8 not a picture at all") << notAnImage;
        QTest::newRow("progressive claiming 40000×40000")
                << DamagedFiles::claimingSize(progressive, QSize(40000, 40000)) << tooLarge;
        // Within the pixel limit, but a few hundred bytes cannot hold it.
        QTest::newRow("baseline claiming 12000×12000")
                << DamagedFiles::claimingSize(small, QSize(12000, 12000)) << broken;
        QTest::newRow("BMP claiming 16000×16000") << DamagedFiles::forgedBmp(16000, 16000) << tooLarge;
        // Within the pixel limit, beyond what Qt's reader may allocate.
        QTest::newRow("BMP claiming 10000×10000, no pixels") << DamagedFiles::forgedBmp(10000, 10000) << broken;
        QTest::newRow("JPEG cut after its header") << photo.left(scan + 16) << broken;
        QTest::newRow("JPEG body of noise") << noise << broken;
        QTest::newRow("taller than a copy may be") << PictureFiles::greyJpeg(QSize(8, 1000), 50) << tooLarge;
    }

    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const Result<QByteArray> made = DemoImage::prepare(bytes);
        QVERIFY(!made);
        QVERIFY2(made.error().contains(reason), qPrintable(made.error()));
    }
};

QTEST_MAIN(TestDemoImage)
#include "tst_demo_image.moc"
