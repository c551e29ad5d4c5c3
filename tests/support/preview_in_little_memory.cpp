// Previews a small photo with the address space limited to what the process
// has mapped plus a margin (the first argument, in MiB), the way a machine
// that commits every allocation runs out when a read asks for far more than
// the file holds. Prints the preview's size, or why there is none, and exits
// 0 when the photo was shown.
#include "imaging/preview_image.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

qint64 mappedBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readLine(64).split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 marginMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"small.jpg"_s);
    QImage picture(300, 200, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QLinearGradient(0, 0, 300, 200));
    painter.end();
    if (marginMiB <= 0 || !picture.save(path, "JPEG", 90)) {
        std::fprintf(stderr, "usage: preview_in_little_memory MARGIN_MIB (and a writable temporary folder)\n");
        return 2;
    }
    auto wanted = std::make_shared<const std::atomic_bool>(true);
    // A first read unlimited: the preview's workers, their heaps and the
    // JPEG reader are all up, so the margin is left for the photo alone.
    PreviewImage::readLater(path, QSize(800, 600), wanted).waitForFinished();

    const qint64 mapped = mappedBytes();
    if (mapped <= 0) {
        std::fprintf(stderr, "could not tell what the process has mapped\n");
        return 2;
    }
    const rlimit limit{rlim_t(mapped + marginMiB * 1024 * 1024), rlim_t(mapped + marginMiB * 1024 * 1024)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "could not limit the address space\n");
        return 2;
    }
    const PreviewImage shown = PreviewImage::readLater(path, QSize(800, 600), wanted).result();
    if (!shown.isValid()) {
        std::printf("%s (file of %lld bytes)\n", shown.error.toUtf8().constData(), QFile(path).size());
        return 1;
    }
    std::printf("%dx%d\n", shown.image.width(), shown.image.height());
    return 0;
}
