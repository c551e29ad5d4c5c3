// Writes a few dozen generated photos into a folder for the demo: landscape
// and portrait frames, a few whose pixels lie on their side with an EXIF
// orientation that stands them up, and a couple of PNG files. The JPEGs carry
// a 160×120 EXIF thumbnail, as cameras write them.
//
// With --camera-size N, writes N distinct 24-megapixel camera JPEGs instead,
// for benchmarks of folders of real-sized photos.
#include "sample_photos.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: kvirl-sample-photos FOLDER\n"
                 "       kvirl-sample-photos --camera-size COUNT FOLDER\n");
    return 2;
}

bool makeFolder(QDir &dir)
{
    if (dir.mkpath(QStringLiteral(".")))
        return true;
    std::fprintf(stderr, "cannot create %s\n", qPrintable(QDir::toNativeSeparators(dir.path())));
    return false;
}

int writeDemoFolder(QDir dir)
{
    if (!makeFolder(dir))
        return 1;
    if (!dir.entryList(QDir::Files).isEmpty())
        return 0; // written before

    const QSize landscape(1800, 1200);
    const QSize portrait(1200, 1800);
    for (int i = 1; i <= 36; ++i) {
        const bool isPortrait = i % 5 == 0;
        const bool onItsSide = i % 9 == 0;
        const bool png = i % 17 == 0;
        const QImage image = SamplePhotos::paintFrame(i, isPortrait || onItsSide ? portrait : landscape, onItsSide);
        const QString path = dir.filePath(QStringLiteral("IMG_%1.%2")
                                                  .arg(i, 4, 10, QLatin1Char('0'))
                                                  .arg(png ? QStringLiteral("png") : QStringLiteral("jpg")));
        const bool written =
                png ? image.save(path, "PNG") : SamplePhotos::writeCameraJpeg(path, image, onItsSide ? 6 : 1);
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QTextStream(stdout) << "Sample photos: " << dir.absolutePath() << Qt::endl;
    return 0;
}

int writeCameraSizeFolder(int count, QDir dir)
{
    if (!makeFolder(dir))
        return 1;
    for (int i = 1; i <= count; ++i) {
        const QString path = dir.filePath(QStringLiteral("CAM_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (QFile::exists(path))
            continue;
        if (!SamplePhotos::writeCameraSizeJpeg(path, i)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QTextStream(stdout) << "Camera-sized photos: " << dir.absolutePath() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 2 && argv[1][0] != '-')
        return writeDemoFolder(QDir(QString::fromLocal8Bit(argv[1])));
    if (argc == 4 && std::strcmp(argv[1], "--camera-size") == 0) {
        bool ok = false;
        const int count = QByteArray(argv[2]).toInt(&ok);
        if (ok && count > 0 && count <= 10000)
            return writeCameraSizeFolder(count, QDir(QString::fromLocal8Bit(argv[3])));
    }
    return usage();
}
