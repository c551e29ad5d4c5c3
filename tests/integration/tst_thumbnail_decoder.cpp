// The gallery's tile decoder: the camera's EXIF thumbnail first, then the
// picture at the size it is drawn, both upright for every format, with the
// right colours for grey and CMYK JPEGs, and nothing but a null image for
// files that are not what they claim.
#include "delivery/demo_image.h"
#include "imaging/picture_limits.h"
#include "imaging/preview_image.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/thumbnail_decoder.h"
#include "sample_photos.h"
#include "support/damaged_files.h"
#include "support/picture_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;
using namespace PictureFiles;
using namespace DamagedFiles;

// Tests for ThumbnailDecoder, with JpegDecoder, PreviewImage and DemoImage alongside. Every test
// writes its files into the one temporary directory m_dir, which lives as long as the test object,
// so files from earlier rows and tests stay there until the run ends.
class TestThumbnailDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Before the fixtures' own Exiv2 writes, as the program does before its
    // workers start.
    void initTestCase() { ImageMetadata::prepareExiv2(); }
    // Runs before each test function. A directory that could not be created would make every write
    // below fail, so the test stops here instead.
    void init() { QVERIFY(m_dir.isValid()); }

    // Each row stores a JPEG of the given size, optionally with an EXIF block holding the given
    // thumbnail bytes, and names the size the extracted preview should have.
    void embeddedPreview_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QByteArray>("thumbnail"); // empty: no thumbnail written
        QTest::addColumn<bool>("exif");
        QTest::addColumn<QSize>("expected"); // invalid: none
        const QImage landscape = quadrants(QSize(480, 320));
        const QImage portrait = quadrants(QSize(320, 480));
        // A 3:2 picture framed in 160×120 fills 160 × 106.7, which the expected 160×107 rounds to.
        // For the 2:3 portrait below, 120 rows high gives 80 columns.
        QTest::newRow("camera thumbnail with black bars, cut to the picture")
                << landscape.size() << cameraThumbnail(landscape) << true << QSize(160, 107);
        QTest::newRow("portrait picture framed in 160×120")
                << portrait.size() << cameraThumbnail(portrait) << true << QSize(80, 120);
        // A thumbnail already in the picture's proportions has nothing to cut, so it comes back at
        // its full 240×160.
        QTest::newRow("thumbnail in the picture's proportions")
                << landscape.size() << jpeg(landscape.scaled(240, 160)) << true << QSize(240, 160);
        // Neither of these two rows has thumbnail bytes. The first writes no EXIF at all, the
        // second EXIF without a thumbnail, and either way the preview must be null.
        QTest::newRow("no EXIF") << landscape.size() << QByteArray() << false << QSize();
        QTest::newRow("EXIF without a thumbnail") << landscape.size() << QByteArray() << true << QSize();
        // A fixed seed gives the same 2000 bytes every run. fillRange writes noise.size()/4 = 500
        // 32-bit words, which covers the whole buffer.
        QRandomGenerator random(3);
        QByteArray noise(2000, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QTest::newRow("other bytes labelled as thumbnail") << landscape.size() << noise << true << QSize();
        // Only a JPEG start marker and end marker with nothing between them.
        QTest::newRow("4-byte thumbnail") << landscape.size() << "\xff\xd8\xff\xd9"_ba << true << QSize();
        // This thumbnail decodes, but the expected size is invalid, so one this small must not
        // count as a preview.
        QTest::newRow("12×8 thumbnail") << landscape.size() << jpeg(landscape.scaled(12, 8)) << true << QSize();
        // The thumbnail's header claims 40,000 × 40,000 while its data holds 48×32. It must be
        // refused as a whole picture of that size would be.
        QTest::newRow("thumbnail claiming 40,000 × 40,000")
                << landscape.size()
                << claimingSize(jpeg(landscape.scaled(48, 32), TJSAMP_420, TJFLAG_PROGRESSIVE), {40000, 40000}) << true
                << QSize();
        // A 160×107 landscape thumbnail in a 320×480 portrait picture: its proportions disagree
        // with the pixels, and it must be ignored.
        QTest::newRow("thumbnail left from before the pixels were turned")
                << portrait.size() << jpeg(landscape.scaled(160, 107)) << true << QSize();
    }

    void embeddedPreview()
    {
        QFETCH(QSize, stored);
        QFETCH(QByteArray, thumbnail);
        QFETCH(bool, exif);
        QFETCH(QSize, expected);
        // Every row writes the same file name, so each replaces the previous row's file.
        const QString path = m_dir.filePath(u"thumbnail.jpg"_s);
        QVERIFY(writeFile(path, jpeg(quadrants(stored))));
        if (exif)
            writeExif(path, 1, thumbnail);

        const QImage preview = ThumbnailDecoder::embeddedPreview(path);
        // A null preview is expected exactly where the row gives an invalid size.
        QCOMPARE(preview.isNull(), !expected.isValid());
        if (expected.isValid()) {
            // The picture's proportions, give or take the pixel of the bars'
            // blurred edge.
            QVERIFY2(qAbs(preview.width() - expected.width()) <= 2 && qAbs(preview.height() - expected.height()) <= 2,
                     qPrintable(u"%1×%2"_s.arg(preview.width()).arg(preview.height())));
            // The bars must be gone from every edge, the quadrants in place and the pixels in
            // RGB32, whatever the thumbnail was encoded as.
            QVERIFY(!hasDarkEdge(preview));
            QCOMPARE(quadrantsOf(preview), u"RGBY"_s);
            QCOMPARE(preview.format(), QImage::Format_RGB32);
        }
        // A broken or absent thumbnail must not keep the main picture from decoding.
        QCOMPARE(ThumbnailDecoder::decode(path, QSize(64, 64)).isNull(), false); // the picture is fine
    }

    // Each row names a file format, the EXIF orientation written into it and the picture's size
    // once upright. The stored pixels come from storedAs for that orientation, and every decode
    // must give the upright size back.
    void turnsUpright_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("orientation"); // -1: no tag
        QTest::addColumn<QSize>("upright");
        // The eight orientation values EXIF defines. In each, the upright picture is 320×480.
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("JPEG, orientation %d", o) << "jpg"_ba << o << QSize(320, 480);
        // Values outside 1 to 8 are treated like 1: the 480×320 picture comes back as stored.
        QTest::newRow("JPEG, orientation 0 counts as upright") << "jpg"_ba << 0 << QSize(480, 320);
        QTest::newRow("JPEG, orientation 9 counts as upright") << "jpg"_ba << 9 << QSize(480, 320);
        QTest::newRow("JPEG without the tag") << "jpg"_ba << -1 << QSize(480, 320);
        // Larger than the head the first stage reads: its metadata comes
        // before the pixel data.
        QTest::newRow("PNG, orientation 6") << "png"_ba << 6 << QSize(600, 900);
        QTest::newRow("PNG, orientation 3") << "png"_ba << 3 << QSize(480, 320);
        QTest::newRow("WebP, orientation 8") << "webp"_ba << 8 << QSize(320, 480);
        QTest::newRow("WebP, orientation 6") << "webp"_ba << 6 << QSize(320, 480);
        // Written as a 32-bit value, which some tools do.
        QTest::newRow("JPEG, orientation 6 as a LONG") << "jpg-long"_ba << 6 << QSize(320, 480);
    }

    void turnsUpright()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, orientation);
        QFETCH(QSize, upright);
        // "jpg-long" is no writer format. It selects JPEG and sets longTag, which rewrites the
        // orientation tag afterwards.
        const bool longTag = format == "jpg-long";
        if (longTag)
            format = "jpg";
        // The row is skipped, not failed, where Qt has no writer for the format.
        if (!canWrite(format))
            QSKIP("no Qt image plugin for this format");
        const QImage picture = quadrants(upright, format == "png" ? 24 : 0);
        const QImage stored = storedAs(picture, orientation);
        const QString path = m_dir.filePath(u"upright."_s + QString::fromLatin1(format));
        QVERIFY(save(stored, path, format));
        // -1 becomes no orientation tag at all. The camera thumbnail, made from the stored pixels,
        // is written either way.
        writeExif(path, orientation < 0 ? std::nullopt : std::optional(orientation), cameraThumbnail(stored));
        if (longTag) {
            // Reopened with Exiv2 after writeExif. Assigning a uint32_t replaces the tag's value
            // with a 32-bit one, and writeMetadata puts it back into the file.
            auto image = Exiv2::ImageFactory::open(path.toStdString());
            image->readMetadata();
            image->exifData()["Exif.Image.Orientation"] = uint32_t(orientation);
            image->writeMetadata();
        }
        if (format == "jpg" && !longTag) {
            // Qt's own reader stands the fixture the same way.
            QImageReader reader(path);
            reader.setAutoTransform(true);
            QCOMPARE(quadrantsOf(reader.read()), u"RGBY"_s);
        }
        // Guards the row with the 600×900 PNG: should it compress below headBytes, it would no
        // longer test a file longer than the head.
        if (upright.width() >= 600)
            QVERIFY(QFileInfo(path).size() > ThumbnailDecoder::headBytes);

        // An invalid box asks for the whole picture, at full resolution and upright.
        const QImage whole = ThumbnailDecoder::decode(path, QSize());
        QCOMPARE(whole.size(), upright);
        QCOMPARE(quadrantsOf(whole), u"RGBY"_s);
        const QImage tile = ThumbnailDecoder::decode(path, QSize(100, 100));
        // The tile covers the 100×100 box and is cut to it. For 320×480 the cover is 100×150
        // (scale 100/320), bounded to 100×100. For 480×320 it is 150×100, also bounded to 100×100.
        QCOMPARE(tile.size(), ThumbnailDecoder::coverSize(upright, QSize(100, 100)).boundedTo(QSize(100, 100)));
        QCOMPARE(quadrantsOf(tile), u"RGBY"_s);
        const QImage preview = ThumbnailDecoder::embeddedPreview(path);
        QVERIFY(!preview.isNull());
        // The embedded thumbnail must be turned too: a portrait picture gives a portrait preview.
        QCOMPARE(preview.width() < preview.height(), upright.width() < upright.height());
        QCOMPARE(quadrantsOf(preview), u"RGBY"_s);
        // The full-size preview, whole and in part, stands the same way.
        const PreviewImage shown = PreviewImage::read(path, QSize(2000, 2000));
        QVERIFY2(shown.isValid(), qPrintable(shown.error));
        QCOMPARE(shown.fullSize, upright);
        QCOMPARE(shown.image.size(), upright);
        QCOMPARE(quadrantsOf(shown.image), u"RGBY"_s);
        // The region is in fractions of the upright picture, x from 0 to 0.5 at full height, so
        // the left half of 320×480 is 160×480.
        const PreviewImage left = PreviewImage::readRegion(path, QRectF(0, 0, 0.5, 1), QSize(2000, 2000));
        QVERIFY2(left.isValid(), qPrintable(left.error));
        QCOMPARE(left.image.size(), QSize(upright.width() / 2, upright.height()));
        QCOMPARE(left.region, QRectF(0, 0, 0.5, 1));
        // Shrunk to 2×2, the left half shows the whole picture's red and blue quadrants in both of
        // its columns, hence red, red, blue, blue.
        QCOMPARE(quadrantsOf(left.image.scaled(2, 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), u"RRBB"_s);
    }

    // Each row is JPEG bytes and the colour all of its pixels should have. The tolerances below
    // allow for JPEG's rounding.
    void coloursOfGreyAndCmyk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QColor>("expected");
        const QSize size(96, 64);
        QTest::newRow("grey, light") << greyJpeg(size, 200) << QColor(200, 200, 200);
        QTest::newRow("grey, dark") << greyJpeg(size, 40) << QColor(40, 40, 40);
        // Stored inverted, as Photoshop writes CMYK (and says so with its
        // Adobe marker): 255 is no ink.
        QTest::newRow("CMYK red") << cmykJpeg(size, {255, 0, 0, 255}) << QColor(255, 0, 0);
        QTest::newRow("CMYK yellow") << cmykJpeg(size, {255, 255, 0, 255}) << QColor(255, 255, 0);
        QTest::newRow("CMYK half black") << cmykJpeg(size, {255, 255, 255, 127}) << QColor(127, 127, 127);
        QTest::newRow("CMYK no ink") << cmykJpeg(size, {255, 255, 255, 255}) << QColor(255, 255, 255);
        // The same convention without the marker that says so.
        QImage green(size, QImage::Format_RGB32);
        green.fill(QColor(60, 140, 50));
        QTest::newRow("CMYK without the Adobe marker") << cmykJpegWithoutMarker(green) << QColor(60, 140, 50);
    }

    void coloursOfGreyAndCmyk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QColor, expected);
        // An empty result would mean the helper could not make this kind of JPEG, and the row
        // would test nothing.
        QVERIFY(!bytes.isEmpty());
        const QString path = m_dir.filePath(u"colour.jpg"_s);
        QVERIFY(writeFile(path, bytes));
        // Qt's own reader shows the fixture so.
        const QColor byQt = QImage(path).pixelColor(48, 32);
        QVERIFY2(qAbs(byQt.red() - expected.red()) <= 4 && qAbs(byQt.green() - expected.green()) <= 4
                         && qAbs(byQt.blue() - expected.blue()) <= 4,
                 qPrintable(byQt.name()));
        // The same bytes go through DemoImage::prepare. Its output is decoded again and checked
        // with a looser 6 per channel.
        const Result<QByteArray> copy = DemoImage::prepare(bytes);
        QVERIFY2(copy, qPrintable(copy.error()));
        // Beside the stamps (they start at the left edge of each row).
        const QColor inCopy = QImage::fromData(*copy).pixelColor(1150, 80);
        QVERIFY2(qAbs(inCopy.red() - expected.red()) <= 6 && qAbs(inCopy.green() - expected.green()) <= 6
                         && qAbs(inCopy.blue() - expected.blue()) <= 6,
                 qPrintable(inCopy.name() + u" in the demo copy instead of "_s + expected.name()));
        // Both the whole picture and a 12×8 box, an eighth of 96×64, so the colours must hold at
        // an eighth of the size as well as at full size.
        for (const QSize box : {QSize(), QSize(12, 8)}) {
            const QImage image = ThumbnailDecoder::decode(path, box);
            QVERIFY(!image.isNull());
            QCOMPARE(image.format(), QImage::Format_RGB32);
            const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
            QVERIFY2(qAbs(centre.red() - expected.red()) <= 4 && qAbs(centre.green() - expected.green()) <= 4
                             && qAbs(centre.blue() - expected.blue()) <= 4,
                     qPrintable(centre.name() + u" instead of "_s + expected.name()));
        }
    }

    // Each row is a file the decoder must give up on. byJpegHeader marks those whose refusal must
    // already follow from the header, before any scan is decoded.
    void refusesHostileFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("byJpegHeader"); // refused from the markers before the first scan
        const QImage picture = quadrants(QSize(320, 240), 30);
        const QByteArray baseline = jpeg(picture);
        // At 12,000 × 12,000 this 4:2:0 file holds 144 million luma coefficients plus 36 million
        // for each chroma plane. That is 216 million at two bytes each, the 430 MB named below. At
        // 4:4:4 it is three full planes, about 860 MB.
        const QByteArray progressive = jpeg(picture, TJSAMP_420, TJFLAG_PROGRESSIVE);
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("text named .jpg") << "This is not a photo, only its name says so.\n"_ba.repeated(40) << false;
        // Each would have TurboJPEG or Qt allocate gigabytes and take
        // seconds, even for a scaled decode.
        QTest::newRow("progressive JPEG claiming 40,000 × 40,000") << claimingSize(progressive, {40000, 40000}) << true;
        QTest::newRow("baseline JPEG claiming 40,000 × 40,000") << claimingSize(baseline, {40000, 40000}) << true;
        // Fewer pixels than the limit, but libjpeg would buffer 860 MB of
        // coefficients before writing a row.
        QTest::newRow("progressive 4:4:4 JPEG claiming 12,000 × 12,000")
                << claimingSize(jpeg(picture, TJSAMP_444, TJFLAG_PROGRESSIVE), {12000, 12000}) << true;
        // Within both limits, still 430 MB and seconds of work for a file that
        // cannot hold a bit for each of its blocks.
        QTest::newRow("progressive 4:2:0 JPEG claiming 12,000 × 12,000")
                << claimingSize(progressive, {12000, 12000}) << true;
        // A strip of 130 million pixels, refused from the header like the square claims.
        QTest::newRow("baseline JPEG claiming 65,000 × 2,000") << claimingSize(baseline, {65000, 2000}) << true;
        // insert(2, '\0') puts a zero byte right after the two-byte start marker. The header must
        // still be read past it for claimsTooMuch to see the claimed size.
        QTest::newRow("JPEG with a stray byte after SOI claiming 12,000 × 12,000")
                << claimingSize(progressive, {12000, 12000}).insert(2, '\0') << true;
        // Forged BMP claims are refused too, but not through the JPEG header check, as they are no
        // JPEGs.
        QTest::newRow("BMP claiming 40,000 × 40,000") << forgedBmp(40000, 40000) << false;
        QTest::newRow("BMP claiming 10,000 × 10,000") << forgedBmp(10000, 10000) << false;
        // scanDataAt gives the offset where scan data begins. Cutting there leaves markers with no
        // body, and 40 bytes further leaves a body cut short.
        const qsizetype data = scanDataAt(baseline);
        QTest::newRow("JPEG header without a body") << baseline.left(data) << false;
        QTest::newRow("JPEG cut after its first bytes of data") << baseline.left(data + 40) << false;
        // Everything from the scan data up to the last two bytes is replaced, so the markers and
        // the closing two bytes stay as jpeg() wrote them.
        QByteArray noise = baseline;
        QRandomGenerator random(11);
        for (qsizetype i = data; i < noise.size() - 2; ++i)
            noise[i] = char(random.bounded(256));
        QTest::newRow("JPEG whose body is noise") << noise << false;
        QTest::newRow("progressive JPEG without a body") << progressive.left(scanDataAt(progressive)) << false;
        // The eight bytes of the PNG signature and nothing after them.
        QTest::newRow("PNG signature only") << "\x89PNG\r\n\x1a\n"_ba << false;
    }

    void refusesHostileFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, byJpegHeader);
        // All rows share the name hostile.jpg: the extension says JPEG whatever the bytes are.
        const QString path = m_dir.filePath(u"hostile.jpg"_s);
        QVERIFY(writeFile(path, bytes));
        // The same file must fail for a scaled tile, a whole decode and the embedded preview
        // alike.
        QVERIFY(ThumbnailDecoder::decode(path, QSize(256, 256)).isNull());
        QVERIFY(ThumbnailDecoder::decode(path, QSize()).isNull());
        QVERIFY(ThumbnailDecoder::embeddedPreview(path).isNull());
        if (byJpegHeader) {
            // Built from the same constants ThumbnailDecoder exposes. The file size goes in as
            // well, so a claim can be weighed against the bytes that are actually there, as the
            // 4:2:0 row needs.
            const JpegDecoder::Limits limits{PictureLimits::maxPixels, ThumbnailDecoder::maxOutputBytes,
                                             ThumbnailDecoder::maxCoefficientBytes};
            QVERIFY(JpegDecoder::claimsTooMuch(JpegDecoder::readHeader(bytes), limits, bytes.size()));
        }
    }

    // Each row cuts a 320×240 JPEG to 60% of its bytes and decodes it into a box. shown is the
    // quadrant string expected.
    void showsWhatArrivedOfACutFile_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QString>("shown"); // the quadrants, '?' for grey
        QTest::newRow("baseline: the top, grey below the break") << 0 << QSize(160, 120) << u"RG??"_s;
        // Only the middle columns are decoded for a square: the break
        // must show all the same.
        QTest::newRow("baseline, its centre: the top, grey below the break") << 0 << QSize(120, 120) << u"RG??"_s;
        QTest::newRow("progressive: the whole picture from the scans that arrived")
                << int(TJFLAG_PROGRESSIVE) << QSize(160, 120) << u"RGBY"_s;
    }

    void showsWhatArrivedOfACutFile()
    {
        QFETCH(int, flags);
        QFETCH(QSize, box);
        QFETCH(QString, shown);
        const QByteArray whole = jpeg(quadrants(QSize(320, 240), 30), TJSAMP_420, flags);
        const QString path = m_dir.filePath(u"cut.jpg"_s);
        // Integer arithmetic on the byte count: a 10,000-byte JPEG keeps its first 6,000 bytes.
        QVERIFY(writeFile(path, whole.left(whole.size() * 6 / 10)));
        const QImage image = ThumbnailDecoder::decode(path, box);
        // 320×240 into 160×120 is exactly half with nothing cut. Into 120×120 the cover is
        // 160×120, and 20 columns go from each side.
        QCOMPARE(image.size(), box);
        QCOMPARE(quadrantsOf(image), shown);
        // Where rows are missing, the decoder must fill with mid grey 128, checked at the centre
        // of the bottom row.
        if (shown.endsWith(u'?'))
            QCOMPARE(image.pixel(box.width() / 2, box.height() - 1), qRgb(128, 128, 128));
    }

    // Each row puts metadata Exiv2 cannot parse into a JPEG whose pixels are stored as for
    // orientation 6. afterExif rows first write a valid EXIF block with orientation 6 and a
    // thumbnail.
    void exiv2ThrowingLeavesThePixels_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<bool>("afterExif");
        // What a 120 × 120 box gets: cut to it, so which way up it stands
        // shows in its quadrants only.
        QTest::addColumn<QSize>("expected");
        QTest::newRow("broken EXIF: as stored, no thumbnail") << brokenExif() << false << QSize(120, 120);
        // Exiv2 throws after it decoded the EXIF segment: what it decoded
        // still counts.
        QTest::newRow("broken ICC profile after the EXIF: upright, thumbnail")
                << brokenIccProfile() << true << QSize(120, 120);
    }

    void exiv2ThrowingLeavesThePixels()
    {
        QFETCH(QByteArray, broken);
        QFETCH(bool, afterExif);
        QFETCH(QSize, expected);
        const QString path = m_dir.filePath(u"broken-metadata.jpg"_s);
        // Upright, the picture is 320×480. The 120×120 box makes the tile square whichever way the
        // pixels stand, so only the quadrants show the turn.
        const QImage stored = storedAs(quadrants(QSize(320, 480)), 6);
        QVERIFY(writeFile(path, jpeg(stored)));
        if (afterExif)
            writeExif(path, 6, cameraThumbnail(stored));
        // The bytes are read back after writeExif, so the broken part goes into the file that
        // already holds the EXIF.
        QVERIFY(writeFile(path, inserted(readAll(path), broken, afterExif)));
        // The fixture does what it is for: Exiv2 throws on it.
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        QVERIFY_THROWS_EXCEPTION(Exiv2::AnyError, image->readMetadata());

        // Without usable EXIF the tile keeps the stored orientation and must match the stored
        // quadrants. With the EXIF decoded before the throw, it must stand upright.
        const QImage decoded = ThumbnailDecoder::decode(path, QSize(120, 120));
        QCOMPARE(decoded.size(), expected);
        QCOMPARE(quadrantsOf(decoded), afterExif ? u"RGBY"_s : quadrantsOf(stored));
        const QImage preview = ThumbnailDecoder::embeddedPreview(path);
        QCOMPARE(preview.isNull(), !afterExif);
        if (afterExif)
            QCOMPARE(quadrantsOf(preview), u"RGBY"_s);
    }

    // coverSize scales the stored size by the larger of the two box-to-picture ratios, never above
    // 1. TurboJPEG then decodes at the smallest eighth that still covers that size, as the rows
    // trace.
    void coversTheBoxAtTheSmallestScale_data()
    {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("scaled"); // what TurboJPEG decodes to
        QTest::addColumn<QSize>("result"); // covering the box
        QTest::addColumn<QSize>("shown");  // the result cut to the box
        // The picture is 1600 × 1200.
        QTest::newRow("an eighth covers exactly")
                << QSize(150, 150) << QSize(200, 150) << QSize(200, 150) << QSize(150, 150);
        // 250/1200 beats 250/1600, so the cover is 1600×1200 at 0.208, which gives 333×250. One
        // eighth, 200×150, is too small; two eighths, 400×300, cover it.
        QTest::newRow("an eighth is too small")
                << QSize(250, 250) << QSize(400, 300) << QSize(333, 250) << QSize(250, 250);
        // 400/1200 = 1/3 gives 533×400. Three eighths, 600×450, is the first scale to cover it,
        // and the 100-wide box then keeps the middle columns.
        QTest::newRow("tall box, width follows")
                << QSize(100, 400) << QSize(600, 450) << QSize(533, 400) << QSize(100, 400);
        // 700/1600 = 0.4375 gives 700×525. Three eighths reach only 600 columns, so four are used:
        // 800×600.
        QTest::newRow("wide box") << QSize(700, 100) << QSize(800, 600) << QSize(700, 525) << QSize(700, 100);
        QTest::newRow("just under full size")
                << QSize(1500, 1100) << QSize(1600, 1200) << QSize(1500, 1125) << QSize(1500, 1100);
        // The scale never exceeds 1. A box beyond the picture gets it at its own size, and one
        // wider than it keeps all 1600 columns but only 100 rows.
        QTest::newRow("box larger than the picture")
                << QSize(2000, 2000) << QSize(1600, 1200) << QSize(1600, 1200) << QSize(1600, 1200);
        QTest::newRow("box wider than the picture")
                << QSize(2000, 100) << QSize(1600, 1200) << QSize(1600, 1200) << QSize(1600, 100);
        QTest::newRow("no box: the whole picture")
                << QSize() << QSize(1600, 1200) << QSize(1600, 1200) << QSize(1600, 1200);
    }

    void coversTheBoxAtTheSmallestScale()
    {
        QFETCH(QSize, box);
        QFETCH(QSize, scaled);
        QFETCH(QSize, result);
        QFETCH(QSize, shown);
        const QSize stored(1600, 1200);
        // Both sizes are checked as numbers first, so a failure shows whether the cover size or
        // the chosen scale is off.
        QCOMPARE(ThumbnailDecoder::coverSize(stored, box), result);
        QCOMPARE(JpegDecoder::scaledSize(stored, result), scaled);
        const QString path = m_dir.filePath(u"large.jpg"_s);
        // The same 1600×1200 file serves every row. m_dir keeps it between rows, so it is encoded
        // only once.
        if (!QFileInfo::exists(path))
            QVERIFY(writeFile(path, jpeg(quadrants(stored))));
        const QImage image = ThumbnailDecoder::decode(path, box);
        QCOMPARE(image.size(), shown);
        QCOMPARE(quadrantsOf(image), u"RGBY"_s);
        // Qt's readers follow the same rule.
        const QString png = m_dir.filePath(u"large.png"_s);
        if (!QFileInfo::exists(png))
            QVERIFY(quadrants(stored).save(png));
        // The PNG goes through Qt's readers rather than TurboJPEG and must be cut to the same
        // size.
        QCOMPARE(ThumbnailDecoder::decode(png, box).size(), shown);
    }

    // What sticks out of the box is cut away evenly from both sides, along
    // the picture's long side as it is stored: bands there never show.
    void keepsTheCentre_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("stored");
        QTest::newRow("JPEG, wide") << "jpg"_ba << QSize(1600, 1200);
        QTest::newRow("JPEG, tall") << "jpg"_ba << QSize(1200, 1600);
        QTest::newRow("PNG, wide") << "png"_ba << QSize(1600, 1200);
        QTest::newRow("PNG, tall") << "png"_ba << QSize(1200, 1600);
    }

    void keepsTheCentre()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, stored);
        // Magenta bands a tenth of the long side wide at both of its ends;
        // a square box keeps the middle three quarters, grey.
        QImage picture(stored, QImage::Format_RGB32);
        picture.fill(qRgb(128, 128, 128));
        const bool wide = stored.width() > stored.height();
        // For 1600×1200 each band is 160 columns. The 150 box is covered at 200×150, whose outer
        // 25 columns on each side, 200 stored columns, are cut away: more than the band.
        const int band = qMax(stored.width(), stored.height()) / 10;
        QPainter p(&picture);
        const QColor magenta(255, 0, 255);
        if (wide) {
            p.fillRect(0, 0, band, stored.height(), magenta);
            p.fillRect(stored.width() - band, 0, band, stored.height(), magenta);
        } else {
            p.fillRect(0, 0, stored.width(), band, magenta);
            p.fillRect(0, stored.height() - band, stored.width(), band, magenta);
        }
        p.end();
        const QString path = m_dir.filePath(u"bands."_s + QString::fromLatin1(format));
        // JPEG goes through the test's own encoder, other formats through Qt's writer.
        QVERIFY(format == "jpg" ? writeFile(path, jpeg(picture)) : save(picture, path, format));
        const QImage tile = ThumbnailDecoder::decode(path, QSize(150, 150));
        QCOMPARE(tile.size(), QSize(150, 150));
        // The four edge midpoints and the centre. Magenta has red and green 255 apart and grey has
        // them equal, so a difference under 24 means no band reached the tile.
        for (const QPoint at : {QPoint(0, 75), QPoint(149, 75), QPoint(75, 0), QPoint(75, 149), QPoint(75, 75)}) {
            const QColor pixel = tile.pixelColor(at);
            QVERIFY2(qAbs(pixel.red() - pixel.green()) < 24,
                     qPrintable(u"(%1, %2) is %3"_s.arg(at.x()).arg(at.y()).arg(pixel.name())));
        }
    }

    // Only the kept centre of a JPEG is decoded where it can be; it must be
    // what the whole decode shows there, pixel for pixel, whatever the
    // subsampling, the scale and the side cut away.
    void theCentreAloneIsTheWholeDecodesCentre_data()
    {
        // Each row gives the subsampling, the stored size, the scaled size the decoder should
        // reach and the centre to keep from it.
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("keep");
        QTest::newRow("4:2:0, wide, at 3/8")
                << int(TJSAMP_420) << QSize(1600, 1064) << QSize(600, 399) << QSize(399, 399);
        QTest::newRow("4:2:0, tall, at 3/8")
                << int(TJSAMP_420) << QSize(1064, 1600) << QSize(399, 600) << QSize(399, 399);
        // At 1/1, keeping 101×77 of 333×221 starts the centre at (116, 72). 116 is not a multiple
        // of 8.
        QTest::newRow("4:2:0, odd sizes, at 1/1")
                << int(TJSAMP_420) << QSize(333, 221) << QSize(333, 221) << QSize(101, 77);
        QTest::newRow("4:2:2, wide, at 1/2")
                << int(TJSAMP_422) << QSize(1200, 800) << QSize(600, 400) << QSize(400, 400);
        QTest::newRow("4:4:4, tall, at 1/4")
                << int(TJSAMP_444) << QSize(800, 1200) << QSize(200, 300) << QSize(200, 200);
        QTest::newRow("4:4:0, wide, at 5/8")
                << int(TJSAMP_440) << QSize(800, 600) << QSize(500, 375) << QSize(375, 375);
        QTest::newRow("grey, wide, at 1/2")
                << int(TJSAMP_GRAY) << QSize(1200, 800) << QSize(600, 400) << QSize(400, 400);
    }

    void theCentreAloneIsTheWholeDecodesCentre()
    {
        QFETCH(int, subsampling);
        QFETCH(QSize, stored);
        QFETCH(QSize, size);
        QFETCH(QSize, keep);
        // Fine detail everywhere: a seam or a shifted column would show.
        QImage picture(stored, QImage::Format_RGB32);
        // A fixed seed for the blue channel, so a failure repeats exactly.
        QRandomGenerator random(11);
        for (int y = 0; y < stored.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < stored.width(); ++x)
                row[x] = qRgb((x * 7 + y) % 256, (y * 5) % 256, int(random.bounded(256)));
        }
        const QByteArray bytes = jpeg(picture, subsampling);
        // The header is read once and passed to both decodes with the same limits, so only the
        // kept size differs between them.
        const JpegDecoder::Header header = JpegDecoder::readHeader(bytes);
        const JpegDecoder::Limits limits{PictureLimits::maxPixels, ThumbnailDecoder::maxOutputBytes,
                                         ThumbnailDecoder::maxCoefficientBytes};
        // Guards the row: the scaled size must be one the decoder reaches exactly, or the whole
        // and the centre would not line up.
        QCOMPARE(JpegDecoder::scaledSize(stored, size), size);
        const QImage whole = JpegDecoder::decode(bytes, header, size, limits);
        QCOMPARE(whole.size(), size);
        const QImage centre = JpegDecoder::decode(bytes, header, size, limits, keep);
        QCOMPARE(centre.size(), keep);
        // The centre's place in the whole decode is half of what is cut along each side, rounded
        // down. For the first row, (600 - 399) / 2 = 100 columns.
        const QRect inWhole(QPoint((size.width() - keep.width()) / 2, (size.height() - keep.height()) / 2), keep);
        const QImage expected = whole.copy(inWhole);
        for (int y = 0; y < keep.height(); ++y) {
            for (int x = 0; x < keep.width(); ++x) {
                // An exact comparison with no tolerance. The failure message prints both pixels as
                // eight hex digits.
                if (centre.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(u"(%1, %2) is %3, the whole decode has %4"_s.arg(x)
                                             .arg(y)
                                             .arg(centre.pixel(x, y), 8, 16, QChar(u'0'))
                                             .arg(expected.pixel(x, y), 8, 16, QChar(u'0'))));
            }
        }
    }

    // Each row names a format, a file name whose extension may not match it, and the QImage format
    // expected.
    void decodesOtherFormatsByContent_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage::Format>("expected");
        QTest::newRow("PNG") << "png"_ba << u"a.png"_s << QImage::Format_RGB32;
        // Only a picture with transparency keeps an alpha channel, premultiplied. Every other row
        // comes back RGB32.
        QTest::newRow("PNG with alpha") << "png-alpha"_ba << u"b.png"_s << QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("GIF") << "gif"_ba << u"c.gif"_s << QImage::Format_RGB32;
        QTest::newRow("BMP") << "bmp"_ba << u"d.bmp"_s << QImage::Format_RGB32;
        QTest::newRow("WebP") << "webp"_ba << u"e.webp"_s << QImage::Format_RGB32;
        // These last two rows carry the wrong extension, so the decoder must go by the content.
        QTest::newRow("PNG named .jpg") << "png"_ba << u"f.jpg"_s << QImage::Format_RGB32;
        QTest::newRow("JPEG named .png") << "jpg"_ba << u"g.png"_s << QImage::Format_RGB32;
    }

    void decodesOtherFormatsByContent()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, name);
        QFETCH(QImage::Format, expected);
        const bool alpha = format == "png-alpha";
        const QByteArray writer = alpha ? "png"_ba : format;
        if (!canWrite(writer))
            QSKIP("no Qt image plugin for this format");
        QImage picture = quadrants(QSize(240, 160));
        if (alpha) {
            picture = picture.convertToFormat(QImage::Format_ARGB32);
            // One transparent corner pixel makes the PNG carry alpha while the quadrants stay as
            // they were.
            picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
        }
        const QString path = m_dir.filePath(name);
        QVERIFY(save(picture, path, writer));
        const QImage image = ThumbnailDecoder::decode(path, QSize(60, 60));
        // 240×160 into 60×60 is covered at 90×60 and cut to the square.
        QCOMPARE(image.size(), QSize(60, 60));
        QCOMPARE(image.format(), expected);
        QCOMPARE(quadrantsOf(image), u"RGBY"_s);
    }

    // Each row writes a sample camera JPEG, upright or stored on its side with orientation 6, and
    // gives the upright size to expect.
    void samplePhotosCarryCameraThumbnails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onItsSide");
        QTest::addColumn<QSize>("upright");
        QTest::newRow("landscape") << u"IMG_0009.jpg"_s << false << QSize(1800, 1200);
        QTest::newRow("portrait stored on its side, orientation 6") << u"IMG_0009.jpg"_s << true << QSize(1200, 1800);
        // Windows gives narrow-character file interfaces the machine's code
        // page, where these letters may be missing.
        QTest::newRow("Cyrillic folder and name") << u"Фото/Снимок.jpg"_s << true << QSize(1200, 1800);
    }

    void samplePhotosCarryCameraThumbnails()
    {
        QFETCH(QString, name);
        QFETCH(bool, onItsSide);
        QFETCH(QSize, upright);
        const QString path = m_dir.filePath(name);
        // mkpath creates the Cyrillic folder. For the other rows the directory already exists.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(SamplePhotos::writeCameraJpeg(path, SamplePhotos::paintFrame(9, upright, onItsSide),
                                              onItsSide ? 6 : 1));
        const QImage preview = ThumbnailDecoder::embeddedPreview(path);
        // The camera thumbnail's long side is 160, and it stands the way the upright picture does.
        QCOMPARE(qMax(preview.width(), preview.height()), 160);
        QCOMPARE(preview.width() < preview.height(), onItsSide);
        const QImage tile = ThumbnailDecoder::decode(path, QSize(160, 160));
        // 1200×1800 into 160×160 is covered at 160×240 and cut to 160×160.
        QCOMPARE(tile.size(), ThumbnailDecoder::coverSize(upright, QSize(160, 160)).boundedTo(QSize(160, 160)));
        // The thumbnail shows the picture: its colour wash, top and bottom.
        for (const qreal y : {0.1, 0.9}) {
            const QColor a = preview.pixelColor(preview.width() / 2, int(y * preview.height()));
            const QColor b = tile.pixelColor(tile.width() / 2, int(y * tile.height()));
            QVERIFY2(qAbs(a.hue() - b.hue()) <= 12 && qAbs(a.value() - b.value()) <= 24,
                     qPrintable(a.name() + u" against "_s + b.name()));
        }
    }

#ifdef Q_OS_UNIX
    void neverWaitsOnAPipeNamedLikeAPhoto()
    {
        const QString path = m_dir.filePath(u"pipe.jpg"_s);
        // mkfifo must succeed or the test means nothing. Mode 0600 gives access to the owner only.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Opening a FIFO for reading blocks until a writer comes, and none ever does here. Both
        // calls must return null instead of hanging the test.
        QVERIFY(ThumbnailDecoder::decode(path, QSize(64, 64)).isNull());
        QVERIFY(ThumbnailDecoder::embeddedPreview(path).isNull());
    }
#endif

    void decodesOnManyThreadsAtOnce()
    {
        // Every kind of file at once, as the image loader's workers meet them.
        QStringList paths;
        // Eight JPEG and eight PNG files, each stored turned as for orientation 6 and given a
        // camera thumbnail, followed by one JPEG with broken EXIF.
        for (int i = 0; i < 8; ++i) {
            const QString jpg = m_dir.filePath(u"many-%1.jpg"_s.arg(i));
            const QImage stored = storedAs(quadrants(QSize(320, 480)), 6);
            QVERIFY(writeFile(jpg, jpeg(stored)));
            writeExif(jpg, 6, cameraThumbnail(stored));
            const QString png = m_dir.filePath(u"many-%1.png"_s.arg(i));
            QVERIFY(stored.save(png));
            writeExif(png, 6, cameraThumbnail(stored));
            paths << jpg << png;
        }
        const QString broken = m_dir.filePath(u"many-broken.jpg"_s);
        QVERIFY(writeFile(broken, inserted(jpeg(quadrants(QSize(320, 480))), brokenExif(), false)));
        paths << broken;
        // Four copies of the 17 paths, 68 in all, so the same file may be read by several threads
        // at once.
        paths = paths + paths + paths + paths;
        // blockingMapped keeps the order of its input, so shown[i] belongs to paths[i].
        const QList<QString> shown = QtConcurrent::blockingMapped(paths, [](const QString &path) {
            return quadrantsOf(ThumbnailDecoder::decode(path, QSize(64, 64)))
                    + quadrantsOf(ThumbnailDecoder::embeddedPreview(path));
        });
        for (qsizetype i = 0; i < shown.size(); ++i)
            QCOMPARE(shown[i], paths[i] == broken ? u"RGBYnull"_s : u"RGBYRGBY"_s);
    }

    void quittingWhileThePreviewReads()
    {
        // The photographer closes the program while a large photo is still
        // opening in the preview.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The helper program lies beside the test binary, under the name KVIRL_QUIT_WHILE_READING
        // gives. Its errors pass through to the test's output, while its standard output is kept
        // and read below.
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" KVIRL_QUIT_WHILE_READING),
                    QStringList());
        // A minute at most: a child that hangs while quitting fails here.
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Beyond the zero exit code, "quit" on its standard output shows the helper reached its
        // end.
        QCOMPARE(child.readAllStandardOutput().trimmed(), "quit"_ba);
    }

private:
    // Shared by every test function and row, so file names are chosen per test and rows that reuse
    // a name overwrite the file.
    QTemporaryDir m_dir;
};

// QTEST_MAIN creates the application object that QCoreApplication::applicationDirPath relies on in
// quittingWhileThePreviewReads.
QTEST_MAIN(TestThumbnailDecoder)
#include "tst_thumbnail_decoder.moc"
