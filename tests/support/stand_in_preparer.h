#pragma once

// A stand-in for the demo copy, for tests and benchmarks of the delivery: the
// picture scaled to 1200 pixels wide (decoded at a reduced size where the
// format allows), as a JPEG of quality 70. Bytes that are no picture, or
// whose header claims more pixels than the decoders accept, fail, as the
// real copy does when it would be the unchanged input.

#include "common/result.h"
#include "providers/image_loader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cmath>

inline Result<QByteArray> standInDemoCopy(const QByteArray &original)
{
    QByteArray input = original; // QBuffer wants a non-const array; shares the bytes
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageLoader::maxPixels)
        return Result<QByteArray>::failure(QStringLiteral("not a picture the decoders accept"));
    reader.setScaledSize(QSize(1200, int(std::lround(double(size.height()) / size.width() * 1200))));
    const QImage image = reader.read();
    if (image.isNull())
        return Result<QByteArray>::failure(reader.errorString());
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    if (!image.save(&sink, "JPEG", 70))
        return Result<QByteArray>::failure(QStringLiteral("could not encode the demo copy"));
    return out;
}
