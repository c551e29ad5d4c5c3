#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QImage>

// Baseline JPEG through TurboJPEG. Thread-safe: every call has a compressor
// of its own.
namespace JpegEncoder {

// `image` in Format_RGB32; chroma at full resolution (4:4:4).
Result<QByteArray> encode(const QImage &image, int quality);

} // namespace JpegEncoder
