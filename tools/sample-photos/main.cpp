// Writes a few dozen generated photos into a folder for the demo: landscape
// and portrait frames, a few whose pixels lie on their side with an EXIF
// orientation that stands them up, and a couple of PNG files.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <exiv2/exiv2.hpp>

#include <cstdio>

namespace {

QImage paintFrame(int index, QSize size, bool lyingOnItsSide)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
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
    p.drawText(image.rect().adjusted(0, 0, 0, -size.height() / 8), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("IMG_%1").arg(index, 4, 10, QLatin1Char('0')));
    p.end();
    // Stored rotated a quarter turn to the left; EXIF orientation 6 tells a
    // viewer to turn it right again.
    return lyingOnItsSide ? image.transformed(QTransform().rotate(-90)) : image;
}

void setOrientation(const QString &path, int orientation)
{
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.Make"] = "Sample";
    image->setExifData(exif);
    image->writeMetadata();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvirl-sample-photos FOLDER\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    if (!dir.entryList(QDir::Files).isEmpty())
        return 0; // written before

    const QSize landscape(1800, 1200);
    const QSize portrait(1200, 1800);
    for (int i = 1; i <= 36; ++i) {
        const bool isPortrait = i % 5 == 0;
        const bool onItsSide = i % 9 == 0;
        const bool png = i % 17 == 0;
        const QImage image = paintFrame(i, isPortrait || onItsSide ? portrait : landscape, onItsSide);
        const QString path = dir.filePath(QStringLiteral("IMG_%1.%2").arg(i, 4, 10, QLatin1Char('0'))
                                              .arg(png ? QStringLiteral("png") : QStringLiteral("jpg")));
        if (!image.save(path, png ? "PNG" : "JPEG", png ? -1 : 88)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        if (onItsSide)
            setOrientation(path, 6);
    }
    QTextStream(stdout) << "Sample photos: " << dir.absolutePath() << Qt::endl;
    return 0;
}
