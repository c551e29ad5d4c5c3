// Photos tagged with a wide-gamut profile, brought to sRGB: the profile read
// from JPEG, PNG and WebP files, the conversion measured against LittleCMS'
// own jpgicc for the tile, the preview and the demo copy, and every picture
// that must stay as decoded (untagged, sRGB under several makers' profiles,
// broken, grey profiles).
#include "delivery/demo_image.h"
#include "imaging/colour_profile.h"
#include "imaging/image_metadata.h"
#include "imaging/preview_image.h"
#include "imaging/thumbnail_decoder.h"

#include <QBuffer>
#include <QThreadPool>
#include <QtEndian>
#include <QColorSpace>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QtConcurrent>

// After Qt's headers, which it takes for granted.
#include "sample_photos.h"
#include "support/picture_files.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr cmsUInt32Number pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TYPE_BGRA_8 : TYPE_ARGB_8;

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

QByteArray saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size))
        return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    cmsCloseProfile(profile);
    return bytes;
}

// A profile with the primaries of Adobe RGB (1998), D65 white and a gamma of
// 2.2 (its own gamma is 563/256, close enough to tell nothing apart), made
// by LittleCMS as a camera in that mode would embed it.
QByteArray rgbProfile(const cmsCIExyYTRIPLE &primaries, double gamma)
{
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    const QByteArray bytes = saved(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

QByteArray wideGamutProfile(double gamma = 2.2)
{
    return rgbProfile({{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, gamma);
}

// Saturated colours and smooth gradients: a hue sweep fading to black down
// the top half, a grey ramp, and patches of full and half primaries and
// secondaries.
QImage testPicture(QSize size = QSize(480, 320))
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width();
    const int h = size.height();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (y < h * 3 / 4) {
                const int band = y * 4 / (h * 3 / 4); // four bands of brightness
                const int within = y % (h * 3 / 16);
                row[x] = QColor::fromHsv(x * 359 / w, 255 - within * 160 / (h * 3 / 16), 255 - band * 45).rgb();
            } else if (y < h * 13 / 16) {
                const int v = x * 255 / (w - 1);
                row[x] = qRgb(v, v, v);
            } else {
                static const QRgb patches[] = {qRgb(255, 0, 0),    qRgb(0, 255, 0),   qRgb(0, 0, 255),
                                               qRgb(0, 255, 255),  qRgb(255, 0, 255), qRgb(255, 255, 0),
                                               qRgb(128, 0, 0),    qRgb(0, 128, 0),   qRgb(0, 0, 128),
                                               qRgb(200, 120, 60), qRgb(60, 140, 90), qRgb(230, 200, 170)};
                const int column = x * 6 / w;
                const int band = (y - h * 13 / 16) * 2 / (h - h * 13 / 16);
                row[x] = patches[qMin(band, 1) * 6 + column];
            }
        }
    }
    return image;
}

// The profile in APP2 segments right after SOI, as cameras and editors write
// it: "ICC_PROFILE", the chunk's number and the count, at most 65519 bytes
// of profile each.
QByteArray withIccSegments(const QByteArray &jpeg, const QByteArray &profile)
{
    constexpr qsizetype chunk = 65519;
    const qsizetype count = (profile.size() + chunk - 1) / chunk;
    QByteArray out = jpeg.left(2);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(i * chunk, chunk);
        const int length = int(2 + 12 + 2 + part.size());
        out.append(char(0xff)).append(char(0xe2)).append(char(length >> 8)).append(char(length & 0xff));
        out.append("ICC_PROFILE", 12).append(char(i + 1)).append(char(count)).append(part);
    }
    return out + jpeg.mid(2);
}

// EXIF as a camera in Adobe RGB mode writes it, with a thumbnail if given.
QByteArray withCameraExif(const QByteArray &jpeg, uint16_t colourSpace, const char *interoperability,
                          const QByteArray &thumbnail = {})
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "Test";
    exif["Exif.Photo.ColorSpace"] = colourSpace;
    exif["Exif.Iop.InteroperabilityIndex"] = interoperability;
    if (!thumbnail.isEmpty())
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumbnail.constData()),
                                                long(thumbnail.size()));
    return PictureFiles::withMetadataWritten(*image);
}

QString exifTag(const QByteArray &bytes, const char *key)
{
    auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? u"(none)"_s : QString::fromStdString(it->toString());
}

QByteArray encoded(const QImage &image, const char *format, const QByteArray &profile)
{
    QImage tagged = image;
    if (!profile.isEmpty())
        tagged.setColorSpace(QColorSpace::fromIccProfile(profile));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    return writer.write(tagged) ? bytes : QByteArray();
}

// Mean CIEDE2000 difference of two sRGB pictures of the same size, through
// LittleCMS' Lab (D50).
double meanDeltaE(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    const Profile srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    const Profile lab(cmsCreateLab4Profile(nullptr), &cmsCloseProfile);
    cmsHTRANSFORM toLab =
            cmsCreateTransform(srgb.get(), pixelFormat, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<cmsCIELab> labX(size_t(x.width()));
    std::vector<cmsCIELab> labY(size_t(x.width()));
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        cmsDoTransform(toLab, x.constScanLine(row), labX.data(), cmsUInt32Number(x.width()));
        cmsDoTransform(toLab, y.constScanLine(row), labY.data(), cmsUInt32Number(x.width()));
        for (size_t i = 0; i < labX.size(); ++i)
            sum += cmsCIE2000DeltaE(&labX[i], &labY[i], 1, 1, 1);
    }
    cmsDeleteTransform(toLab);
    return sum / (double(x.width()) * x.height());
}

bool samePixels(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size() || x.isNull())
        return false;
    for (int row = 0; row < x.height(); ++row) {
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), size_t(x.width()) * 4) != 0)
            return false;
    }
    return true;
}

QImage decodedCopy(const QByteArray &photo)
{
    const Result<QByteArray> copy = DemoImage::prepare(photo);
    return copy ? QImage::fromData(*copy) : QImage();
}

// The wide-gamut profile gone wrong in the ways a file can carry it.
QList<QPair<const char *, QByteArray>> brokenProfiles()
{
    const QByteArray wide = wideGamutProfile();
    QByteArray noise(4000, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    QByteArray tagsGone = wide.left(128) + noise.left(wide.size() - 128);
    QByteArray tooManyTags = wide;
    qToBigEndian<quint32>(0x7fffffff, tooManyTags.data() + 128);
    QByteArray claimsMore = wide;
    qToBigEndian<quint32>(quint32(wide.size() + 1000), claimsMore.data());
    QByteArray huge = wide + QByteArray(ColourProfile::maxProfileBytes, '\0');
    qToBigEndian<quint32>(quint32(huge.size()), huge.data());
    return {
            {"cut short", wide.left(wide.size() / 2)},
            {"header only", wide.left(128)},
            {"noise", noise},
            {"noise after the header", tagsGone},
            {"tag count beyond the bytes", tooManyTags},
            {"claims more than it holds", claimsMore},
            {"larger than accepted", huge},
            {"grey",
             saved(cmsCreateGrayProfile(cmsD50_xyY(),
                                        std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)>(
                                                cmsBuildGamma(nullptr, 2.2), &cmsFreeToneCurve)
                                                .get()))},
            {"Lab", saved(cmsCreateLab4Profile(nullptr))},
    };
}

} // namespace

class TestColourProfile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        return PictureFiles::writeFile(path, bytes) ? path : QString();
    }

    // jpgicc's sRGB version of the file: relative colorimetric with black-
    // point compensation, as the program converts, at a high quality so that
    // its own encoding adds little to the difference measured.
    QByteArray jpgicc(const QString &in)
    {
        const QString out = in + u".srgb.jpg"_s;
        QProcess process;
        process.start(QStandardPaths::findExecutable(u"jpgicc"_s), {u"-t1"_s, u"-b"_s, u"-q98"_s, in, out});
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return {};
        return PictureFiles::readAll(out);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ImageMetadata::prepareExiv2();
        QVERIFY(m_dir.isValid());
    }

    // The profile as Exiv2 reads it from the metadata of each format Qt
    // writes with an embedded one, and from APP2 segments written by hand
    // (one, and several for a profile larger than a segment).
    void profileIsReadFromMetadata_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("profile");
        const QImage picture = testPicture(QSize(64, 48));
        const QByteArray wide = wideGamutProfile();
        for (const char *format : {"jpg", "png", "webp"}) {
            if (!QImageWriter::supportedImageFormats().contains(format))
                continue;
            QTest::addRow("%s by Qt", format) << encoded(picture, format, wide) << wide;
            QTest::addRow("%s untagged", format) << encoded(picture, format, {}) << QByteArray();
        }
        QTest::newRow("jpeg, one segment") << withIccSegments(PictureFiles::jpeg(picture), wide) << wide;
        // Curves as tables of 40000 entries, each its own: 240 KB, four
        // segments.
        cmsToneCurve *curves[3] = {};
        for (int c = 0; c < 3; ++c) {
            std::vector<cmsUInt16Number> table(40000);
            for (size_t i = 0; i < table.size(); ++i)
                table[i] =
                        cmsUInt16Number(std::pow(double(i) / double(table.size() - 1), 2.2 + c * 0.01) * 65535 + 0.5);
            curves[c] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
        }
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        const QByteArray large = saved(cmsCreateRGBProfile(&d65, &primaries, curves));
        for (cmsToneCurve *curve : curves)
            cmsFreeToneCurve(curve);
        QVERIFY(large.size() > 3 * 65519);
        QTest::newRow("jpeg, four segments") << withIccSegments(PictureFiles::jpeg(picture), large) << large;
    }

    void profileIsReadFromMetadata()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, profile);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(ImageMetadata::read(bytes).iccProfile, profile);
    }

    // The tile, the preview and the demo copy of a photo tagged with the
    // wide-gamut profile against jpgicc's sRGB version of it, each shown the
    // same way (the copies get the same resampling and mark). Against the
    // same photo left unconverted the difference must shrink to a fraction,
    // so a conversion left out or half done cannot pass.
    void matchesJpgicc_data()
    {
        QTest::addColumn<QString>("route");
        for (const char *route : {"conversion", "tile", "preview", "demo copy"})
            QTest::newRow(route) << QString::fromLatin1(route);
    }

    void matchesJpgicc()
    {
        QFETCH(QString, route);
        if (QStandardPaths::findExecutable(u"jpgicc"_s).isEmpty()) {
#ifdef Q_OS_WIN
            QSKIP("jpgicc, the reference, is a tool of the Linux build (Debian: liblcms2-utils)");
#else
            QSKIP("jpgicc is not installed (Debian: liblcms2-utils, which scripts/install-deps installs)");
#endif
        }
        const QByteArray plain = PictureFiles::jpeg(testPicture(), TJSAMP_444, 0, 95);
        const QByteArray tagged = withIccSegments(plain, wideGamutProfile());
        const QByteArray reference = jpgicc(write(u"wide.jpg"_s, tagged));
        QVERIFY(!reference.isEmpty());
        const auto shown = [&](const QByteArray &bytes, const QString &name) -> QImage {
            if (route == u"conversion") {
                QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
                ColourProfile::toSrgb(image, ImageMetadata::read(bytes).iccProfile);
                return image;
            }
            if (route == u"tile")
                return ThumbnailDecoder::decodeBytes(bytes, QSize());
            if (route == u"preview")
                return PreviewImage::read(write(name, bytes), QSize()).image;
            return decodedCopy(bytes);
        };
        const QImage theirs = shown(reference, u"reference.jpg"_s);
        const QImage ours = shown(tagged, u"tagged.jpg"_s);
        const QImage unconverted = shown(plain, u"plain.jpg"_s);
        QVERIFY(!theirs.isNull() && !ours.isNull() && !unconverted.isNull());
        const double difference = meanDeltaE(ours, theirs);
        const double unconvertedDifference = meanDeltaE(unconverted, theirs);
        qInfo("%s: mean CIEDE2000 %.3f against jpgicc, %.3f unconverted", qPrintable(route), difference,
              unconvertedDifference);
        QVERIFY2(difference <= 2, qPrintable(QString::number(difference)));
        QVERIFY2(difference < unconvertedDifference / 3, qPrintable(QString::number(unconvertedDifference)));
    }

    // The camera's thumbnail, shown first, is a picture of the photo in the
    // photo's colours: it is converted by the photo's profile.
    void cameraThumbnailIsConverted()
    {
        const QByteArray wide = wideGamutProfile();
        const QImage picture = testPicture();
        const QByteArray plain = withCameraExif(PictureFiles::jpeg(picture), 0xffff, "R03",
                                                PictureFiles::cameraThumbnail(picture, QSize(150, 100)));
        const QImage unconverted = ThumbnailDecoder::previewFromHead(plain.left(ThumbnailDecoder::headBytes));
        QVERIFY(!unconverted.isNull());
        QImage expected = unconverted;
        QVERIFY(ColourProfile::toSrgb(expected, wide));
        const QByteArray tagged = withIccSegments(plain, wide);
        QVERIFY(samePixels(ThumbnailDecoder::previewFromHead(tagged.left(ThumbnailDecoder::headBytes)), expected));
    }

    // sRGB needs nothing: a photo tagged with LittleCMS' sRGB profile or
    // Qt's (the same colours in other bytes, as makers' sRGB profiles are)
    // shows exactly as it does untagged, on every route.
    void srgbShowsAsUntagged_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("route");
        const QList<QPair<const char *, QByteArray>> profiles{
                {"LittleCMS sRGB", saved(cmsCreate_sRGBProfile())},
                {"Qt sRGB", QColorSpace(QColorSpace::SRgb).iccProfile()},
        };
        for (const auto &[name, profile] : profiles) {
            for (const char *route : {"tile", "preview", "demo copy"})
                QTest::addRow("%s, %s", name, route) << profile << QString::fromLatin1(route);
        }
    }

    void srgbShowsAsUntagged()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, route);
        QVERIFY(!profile.isEmpty());
        QVERIFY(!ColourProfile::convertsToSrgb(profile));
        const QByteArray plain = PictureFiles::jpeg(testPicture(), TJSAMP_444, 0, 95);
        const QByteArray tagged = withIccSegments(plain, profile);
        QCOMPARE(ImageMetadata::read(tagged).iccProfile, profile);
        const auto shown = [&](const QByteArray &bytes, const QString &name) -> QImage {
            if (route == u"tile")
                return ThumbnailDecoder::decodeBytes(bytes, QSize());
            if (route == u"preview")
                return PreviewImage::read(write(name, bytes), QSize()).image;
            return decodedCopy(bytes);
        };
        const QImage untagged = shown(plain, u"plain.jpg"_s);
        QVERIFY(!untagged.isNull());
        QVERIFY(samePixels(shown(tagged, u"srgb.jpg"_s), untagged));
    }

    // A profile that cannot be used leaves the picture as decoded, as the
    // function and on the way through the tile's decode.
    void brokenProfilesLeavePicturesAlone_data()
    {
        QTest::addColumn<QByteArray>("profile");
        for (const auto &[name, profile] : brokenProfiles())
            QTest::newRow(name) << profile;
    }

    void brokenProfilesLeavePicturesAlone()
    {
        QFETCH(QByteArray, profile);
        QVERIFY(!profile.isEmpty());
        const QImage picture = testPicture(QSize(96, 64));
        QImage converted = picture;
        QVERIFY(!ColourProfile::toSrgb(converted, profile));
        QVERIFY(samePixels(converted, picture));
        QVERIFY(!ColourProfile::convertsToSrgb(profile));
        const QByteArray plain = PictureFiles::jpeg(picture, TJSAMP_444, 0, 95);
        QVERIFY(samePixels(ThumbnailDecoder::decodeBytes(withIccSegments(plain, profile), QSize()),
                           ThumbnailDecoder::decodeBytes(plain, QSize())));
    }

    // Half-transparent pixels are converted as the colours they stand for:
    // the premultiplied picture comes out as the straight one does,
    // premultiplied, and alpha stays as it was.
    void premultipliedAlphaIsConvertedAsStraightColour()
    {
        const QByteArray wide = wideGamutProfile();
        QImage straight = testPicture(QSize(96, 64)).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < straight.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(straight.scanLine(y));
            for (int x = 0; x < straight.width(); ++x)
                row[x] = (row[x] & 0x00ffffff) | (quint32(64 + (x + y) % 192) << 24);
        }
        QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(ColourProfile::toSrgb(straight, wide));
        QVERIFY(ColourProfile::toSrgb(premultiplied, wide));
        QCOMPARE(premultiplied.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage expected = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y);
                const QRgb b = premultiplied.pixel(x, y);
                QCOMPARE(qAlpha(b), 64 + (x + y) % 192);
                worst = qMax(
                        worst,
                        qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)))));
            }
        }
        // A colour stored premultiplied at alpha 64 is known to four levels,
        // which the curves may widen a little; converting the premultiplied
        // values as they are is off by over thirty levels here.
        QVERIFY2(worst <= 10, qPrintable(QString::number(worst)));
    }

    // Workers convert at once through more profiles than the cache keeps:
    // every picture comes out as it does alone, whichever transform was
    // dropped from the cache meanwhile.
    void sharedAcrossThreads()
    {
        QList<QByteArray> profiles;
        for (int i = 0; i < ColourProfile::cachedProfiles + 4; ++i)
            profiles.append(wideGamutProfile(1.8 + 0.1 * i));
        const QImage picture = testPicture(QSize(96, 64));
        QList<QImage> expected;
        for (const QByteArray &profile : profiles) {
            QImage image = picture;
            QVERIFY(ColourProfile::toSrgb(image, profile));
            expected.append(image);
        }
        QList<int> jobs;
        for (int i = 0; i < 20 * profiles.size(); ++i)
            jobs.append(int(i * 7 % profiles.size()));
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        const QList<bool> matched = QtConcurrent::blockingMapped(&pool, jobs, [&](int index) {
            QImage image = picture;
            return ColourProfile::toSrgb(image, profiles[index]) && image == expected[index];
        });
        QVERIFY(std::all_of(matched.begin(), matched.end(), [](bool ok) { return ok; }));
    }

    // A converted copy says sRGB in its EXIF: ColorSpace 1, and the
    // interoperability index of a DCF sRGB file. An unconverted one keeps
    // what the camera wrote, also a camera in Adobe RGB mode that embedded
    // no profile (its pixels were never converted).
    void demoCopyExifTellsItsColours_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("colourSpace");
        QTest::addColumn<QString>("interoperability");
        QTest::newRow("wide gamut") << wideGamutProfile() << u"1"_s << u"R98"_s;
        QTest::newRow("sRGB") << saved(cmsCreate_sRGBProfile()) << u"65535"_s << u"R03"_s;
        QTest::newRow("untagged") << QByteArray() << u"65535"_s << u"R03"_s;
    }

    void demoCopyExifTellsItsColours()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, colourSpace);
        QFETCH(QString, interoperability);
        const QByteArray plain = withCameraExif(PictureFiles::jpeg(testPicture()), 0xffff, "R03");
        const QByteArray photo = profile.isEmpty() ? plain : withIccSegments(plain, profile);
        const Result<QByteArray> copy = DemoImage::prepare(photo);
        QVERIFY(copy);
        QCOMPARE(exifTag(*copy, "Exif.Image.Make"), u"Test"_s);
        QCOMPARE(exifTag(*copy, "Exif.Photo.ColorSpace"), colourSpace);
        QCOMPARE(exifTag(*copy, "Exif.Iop.InteroperabilityIndex"), interoperability);
    }

    // Pictures for people to look at: set KVIRL_SCREENSHOT_DIR. A camera
    // frame as the photographer saw it, its demo copy from a file tagged with
    // the wide-gamut profile, and what a viewer that ignores the profile
    // shows of the file itself; and the demo copy of a white photo and of a
    // near-white one.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("KVIRL_SCREENSHOT_DIR is not set");
        QDir().mkpath(folder);
        QImage seen = SamplePhotos::paintFrame(3, QSize(2400, 1600), false).convertToFormat(QImage::Format_RGB32);
        seen.setColorSpace(QColorSpace(QColorSpace::SRgb));
        // The same colours as a camera in the wide-gamut mode stores them.
        const QByteArray profile = wideGamutProfile();
        QImage stored = seen.convertedToColorSpace(QColorSpace::fromIccProfile(profile));
        stored.setColorSpace(QColorSpace());
        const QByteArray photo = withIccSegments(PictureFiles::jpeg(stored, TJSAMP_444, 0, 95), profile);
        const Result<QByteArray> copy = DemoImage::prepare(photo);
        QVERIFY(copy);
        const QImage shown = seen.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage ignored = stored.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage sideBySide(QSize(1200, 2400), QImage::Format_RGB32);
        QPainter painter(&sideBySide);
        painter.drawImage(0, 0, shown);
        painter.drawImage(0, 800, QImage::fromData(*copy));
        painter.drawImage(0, 1600, ignored);
        painter.end();
        QVERIFY(sideBySide.save(folder + u"/colour-wide-gamut.png"_s));
        QVERIFY(PictureFiles::writeFile(folder + u"/demo-wide-gamut.jpg"_s, *copy));

        QImage white(QSize(3000, 2000), QImage::Format_RGB32);
        white.fill(Qt::white);
        const Result<QByteArray> whiteCopy = DemoImage::prepare(PictureFiles::jpeg(white));
        QVERIFY(whiteCopy);
        QVERIFY(PictureFiles::writeFile(folder + u"/demo-white.jpg"_s, *whiteCopy));
        QImage studio = SamplePhotos::paintFrame(7, QSize(3000, 2000), false).convertToFormat(QImage::Format_RGB32);
        QPainter haze(&studio);
        haze.fillRect(studio.rect(), QColor(250, 250, 248, 215));
        haze.end();
        const Result<QByteArray> studioCopy = DemoImage::prepare(PictureFiles::jpeg(studio));
        QVERIFY(studioCopy);
        QVERIFY(PictureFiles::writeFile(folder + u"/demo-near-white.jpg"_s, *studioCopy));
    }
};

QTEST_MAIN(TestColourProfile)
#include "tst_colour_profile.moc"
