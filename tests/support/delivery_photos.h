#pragma once

// Small photos for delivery tests: each JPEG differs from the others in its
// bytes, so an object in the bucket tells which file it came from.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

namespace DeliveryPhotos {

inline bool writePhoto(const QString &path, int index, QSize size = QSize(160, 120))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb((index * 37) % 256, (index * 91) % 256, (index * 53) % 256));
    // The index in a row of pixels, so two photos never share their bytes.
    for (int bit = 0; bit < 16; ++bit)
        image.setPixel(bit * 4, 0, (index >> bit) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image.save(path, "JPEG", 90);
}

// count photos named photo_<first+i>.jpg in dir, in order.
inline QStringList writePhotos(const QString &dir, int count, int first = 0)
{
    QStringList paths;
    for (int i = first; i < first + count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("photo_%1.jpg").arg(i, 3, 10, QChar(u'0')));
        if (!writePhoto(path, i))
            return {};
        paths << path;
    }
    return paths;
}

inline QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace DeliveryPhotos
