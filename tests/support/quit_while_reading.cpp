// Starts a preview read of a large photo and quits at once, the way a
// photographer closes the program while a photo is still opening. The read
// must be over once the application object is gone: past that, Qt's image
// workers are torn down under it and the quit crashes or hangs. Prints
// "quit" and exits 0 when it was; exits 1 when the read was still running.
#include "imaging/preview_image.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    QFuture<PreviewImage> last;
    {
        QCoreApplication app(argc, argv);
        const QString small = dir.filePath(u"small.jpg"_s);
        const QString large = dir.filePath(u"large.jpg"_s);
        QImage picture(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QLinearGradient(0, 0, 6000, 4000));
        painter.end();
        if (!picture.scaled(1800, 1200).save(small, "JPEG") || !picture.save(large, "JPEG", 95)) {
            std::fprintf(stderr, "could not write the photos\n");
            return 2;
        }
        auto wanted = std::make_shared<const std::atomic_bool>(true);
        // A first read finished, so the workers and the scaling behind them
        // are all up before the second one starts.
        PreviewImage::readLater(small, QSize(800, 600), wanted).waitForFinished();
        // Not a whole multiple of the stored size: the picture is scaled
        // after decoding, on Qt's image workers.
        last = PreviewImage::readLater(large, QSize(2500, 1700), wanted);
    }
    if (!last.isFinished()) {
        std::fprintf(stderr, "the read was still running after the application was gone\n");
        return 1;
    }
    std::printf("quit\n");
    return 0;
}
