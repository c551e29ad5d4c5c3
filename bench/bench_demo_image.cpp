// How fast a demo copy is made: 20 camera JPEGs (6000 × 4000, about 7 MB
// each, 3 of them standing on their side with EXIF orientation 6), each
// turned into its demo copy on one core. Measured in one run against
//  - the floor: TurboJPEG alone decoding the same bytes at the scale the
//    copy decodes them at (a portrait needs a larger scale than a landscape
//    photo to reach 1200 wide once upright);
//  - vipsthumbnail making a 1200-wide JPEG at quality 70 without chroma
//    subsampling, on one thread, many files per start so that its start-up
//    is spread thin (its time includes reading the files from the page
//    cache; the copy gets the bytes in memory, as the upload hands them).
// Everything runs on one core; every figure is the best of several rounds,
// which interleave the three: the machine is shared.
// The same twenty photos are measured again tagged with a wide-gamut ICC
// profile (Adobe RGB (1998) primaries, gamma 2.2, made with LittleCMS), whose
// copies are brought to sRGB on the way: the "_tagged" figures.
// The photos are kept between runs under build-bench/demo-image-photos/.
#include "bench_support.h"
#include "delivery/demo_image.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_decoder.h"
#include "sample_photos.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lcms2.h>
#include <turbojpeg.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_rounds = 5;

struct Photo
{
    QString path;
    QByteArray bytes;
    bool portrait = false;
    QSize stored; // as the file stores it
    QSize scaled; // what the copy decodes it to
    QSize copy;   // the demo copy's size, upright
};

using BenchSupport::print;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_demo_image: could not measure: %s\n", qPrintable(why));
    std::exit(1);
}

// The wide-gamut profile, as a camera in Adobe RGB mode embeds one.
QByteArray wideGamutProfile()
{
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    const cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    QByteArray bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// The JPEG with the profile in an APP2 segment after its EXIF segment, where
// cameras write it.
QByteArray tagged(const QByteArray &jpeg, const QByteArray &profile)
{
    qsizetype at = 2;
    const auto marker = [&jpeg](qsizetype pos) {
        return pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xff ? uchar(jpeg[pos + 1]) : 0;
    };
    while (marker(at) == 0xe0 || marker(at) == 0xe1)
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    const int length = int(2 + 14 + profile.size());
    QByteArray segment;
    segment.append(char(0xff)).append(char(0xe2)).append(char(length >> 8)).append(char(length & 0xff));
    segment.append("ICC_PROFILE", 12).append(char(1)).append(char(1)).append(profile);
    return jpeg.left(at) + segment + jpeg.mid(at);
}

// Indices 1 to 19 and 21: sample photo n stands on its side when n is a
// multiple of 5, so three of the twenty do.
QList<Photo> preparePhotos(const QString &folder, const QByteArray &profile = {})
{
    QDir().mkpath(folder);
    QList<Photo> photos;
    for (int index = 1; index <= 21; ++index) {
        if (index == 20)
            continue;
        Photo photo;
        photo.path = folder + u"/IMG_%1.jpg"_s.arg(index, 4, 10, QChar(u'0'));
        if (!QFile::exists(photo.path) && !SamplePhotos::writeCameraSizeJpeg(photo.path, index))
            fail(u"cannot write "_s + photo.path);
        if (!profile.isEmpty()) {
            const QString untagged = photo.path;
            photo.path = folder + u"/IMG_%1_wide.jpg"_s.arg(index, 4, 10, QChar(u'0'));
            QFile in(untagged);
            QFile out(photo.path);
            if (!QFile::exists(photo.path)
                && (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)
                    || out.write(tagged(in.readAll(), profile)) < 0 || !out.flush()))
                fail(u"cannot write "_s + photo.path);
        }
        QFile file(photo.path);
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read "_s + photo.path);
        photo.bytes = file.readAll();
        const int orientation = ImageMetadata::read(photo.bytes).orientation;
        photo.portrait = orientation == 6;
        photo.stored = JpegDecoder::readHeader(photo.bytes).size;
        const bool swaps = ImageMetadata::swapsAxes(orientation);
        photo.copy = DemoImage::targetSize(swaps ? photo.stored.transposed() : photo.stored);
        photo.scaled = JpegDecoder::scaledSize(photo.stored, swaps ? photo.copy.transposed() : photo.copy);
        photos.append(photo);
    }
    return photos;
}

double msOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void keepBest(double &best, double ms)
{
    best = best == 0 ? ms : std::min(best, ms);
}

Result<QByteArray> demoCopy(const Photo &photo, double &bestMs)
{
    Result<QByteArray> copy;
    keepBest(bestMs, msOf([&] { copy = DemoImage::prepare(photo.bytes); }));
    if (!copy)
        fail(photo.path + u": "_s + copy.error());
    return copy;
}

void decodeFloor(const Photo &photo, double &bestMs)
{
    tjhandle handle = tjInitDecompress();
    keepBest(bestMs, msOf([&] {
                 QImage out(photo.scaled, QImage::Format_RGB32);
                 const int result =
                         tjDecompress2(handle, reinterpret_cast<const uchar *>(photo.bytes.constData()),
                                       static_cast<unsigned long>(photo.bytes.size()), out.bits(), photo.scaled.width(),
                                       int(out.bytesPerLine()), photo.scaled.height(), TJPF_BGRX, TJFLAG_LIMITSCANS);
                 if (result != 0)
                     fail(photo.path + u": TurboJPEG: "_s + QString::fromUtf8(tjGetErrorStr2(handle)));
             }));
    tjDestroy(handle);
}

// vipsthumbnail over the photos, each listed `repeat` times, in one start;
// the time per photo.
double vipsMsPerPhoto(const QString &vips, const QList<Photo> &photos, int repeat, const QString &out)
{
    QStringList arguments{u"--size"_s, u"1200x"_s, u"-o"_s, out + u"/%s.jpg[Q=70,no_subsample]"_s};
    for (int i = 0; i < repeat; ++i)
        for (const Photo &photo : photos)
            arguments.append(photo.path);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VIPS_CONCURRENCY"_s, u"1"_s);
    const double ms = msOf([&] {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(vips, arguments);
        if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            fail(u"vipsthumbnail failed: "_s + QString::fromLocal8Bit(process.readAllStandardError()));
    });
    for (const Photo &photo : photos) {
        const QString made = out + u'/' + QFileInfo(photo.path).completeBaseName() + u".jpg"_s;
        const QSize size = QImage(made).size();
        if (size.width() != photo.copy.width() || qAbs(size.height() - photo.copy.height()) > 1)
            fail(u"vipsthumbnail made %1×%2 of %3"_s.arg(size.width()).arg(size.height()).arg(photo.path));
    }
    return ms / double(repeat * photos.size());
}

struct Figures
{
    double demo = 0;
    double floor = 0;
    double vips = 0;
};

// Rounds interleave the three, so that a burst of load on the shared
// machine weighs on all of them alike; each keeps its best round.
Figures measure(const QString &vips, const QList<Photo> &photos)
{
    std::vector<double> demo(size_t(photos.size()), 0.0);
    std::vector<double> floor(size_t(photos.size()), 0.0);
    double vipsBest = 0;
    QTemporaryDir out;
    // About twenty photos per start, whatever the set's size.
    const int repeat = std::max<int>(1, int(20 / photos.size()));
    for (int round = 0; round < s_rounds; ++round) {
        for (qsizetype i = 0; i < photos.size(); ++i) {
            const Result<QByteArray> copy = demoCopy(photos[i], demo[size_t(i)]);
            if (round == 0 && JpegDecoder::readHeader(*copy).size != photos[i].copy)
                fail(photos[i].path + u": the copy has the wrong size"_s);
            decodeFloor(photos[i], floor[size_t(i)]);
        }
        keepBest(vipsBest, vipsMsPerPhoto(vips, photos, repeat, out.path()));
    }
    Figures f;
    for (size_t i = 0; i < demo.size(); ++i) {
        f.demo += demo[i] / double(demo.size());
        f.floor += floor[i] / double(floor.size());
    }
    f.vips = vipsBest;
    return f;
}

void report(const char *kind, const Figures &f)
{
    const QByteArray suffix = kind[0] ? QByteArray("_") + kind : QByteArray();
    print(("demo_copy_ms_per_photo" + suffix).constData(), f.demo);
    print(("decode_floor_ms_per_photo" + suffix).constData(), f.floor);
    print(("vipsthumbnail_ms_per_photo" + suffix).constData(), f.vips);
    print(("demo_over_floor" + suffix).constData(), f.demo / f.floor);
    print(("demo_over_vips" + suffix).constData(), f.demo / f.vips);
}

} // namespace

int main(int argc, char *argv[])
{
    // The mark is drawn with a font: a QGuiApplication must exist.
    QGuiApplication app(argc, argv);
    // One core for everything measured, vipsthumbnail included (its
    // children inherit it): no helper thread may borrow the other.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        fail(u"cannot keep to one core"_s);
    const QString vips = QStandardPaths::findExecutable(u"vipsthumbnail"_s);
    if (vips.isEmpty())
        fail(u"vipsthumbnail is not installed (Debian: libvips-tools)"_s);

    const QString folder = QDir::currentPath() + u"/build-bench/demo-image-photos"_s;
    std::fprintf(stderr, "preparing %s ...\n", qPrintable(folder));
    const QList<Photo> photos = preparePhotos(folder);
    QList<Photo> landscape;
    QList<Photo> portrait;
    for (const Photo &photo : photos)
        (photo.portrait ? portrait : landscape).append(photo);
    if (landscape.isEmpty() || portrait.isEmpty())
        fail(u"the photos lack a landscape or a portrait one"_s);
    print("photos", photos.size());
    print("portrait_photos", portrait.size());
    print("decode_scale_landscape", double(landscape.first().scaled.width()) / landscape.first().stored.width());
    print("decode_scale_portrait", double(portrait.first().scaled.width()) / portrait.first().stored.width());

    // The first copy draws the mark's row; it is not what a photo costs.
    if (!DemoImage::prepare(photos.first().bytes))
        fail(u"the first copy failed"_s);

    const Figures l = measure(vips, landscape);
    const Figures p = measure(vips, portrait);
    const auto weighted = [&](double Figures::*field) {
        return (l.*field * landscape.size() + p.*field * portrait.size()) / photos.size();
    };
    report("", {weighted(&Figures::demo), weighted(&Figures::floor), weighted(&Figures::vips)});
    report("landscape", l);
    report("portrait", p);

    // The same photos tagged: the same decode floor, and the conversion on
    // top of the copy.
    const QList<Photo> taggedPhotos = preparePhotos(folder, wideGamutProfile());
    if (ImageMetadata::read(taggedPhotos.first().bytes).iccProfile.isEmpty())
        fail(u"the tagged photos carry no profile"_s);
    if (!DemoImage::prepare(taggedPhotos.first().bytes))
        fail(u"the first tagged copy failed"_s);
    report("tagged", measure(vips, taggedPhotos));
    return 0;
}
