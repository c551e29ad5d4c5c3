#include "jpeg_encoder.h"

#include "imaging/turbojpeg_handle.h"

#include <turbojpeg.h>

#include <memory>

Result<QByteArray> JpegEncoder::encode(const QImage &image, int quality)
{
    if (image.format() != QImage::Format_RGB32)
        return Result<QByteArray>::failure(QStringLiteral("неподходящий формат изображения"));
    const TurboJpegHandle handle(tjInitCompress());
    if (!handle)
        return Result<QByteArray>::failure(QString::fromUtf8(tjGetErrorStr()));
    const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    uchar *buffer = nullptr;
    unsigned long length = 0;
    const int result = tjCompress2(handle.get(), image.constBits(), image.width(), int(image.bytesPerLine()),
                                   image.height(), format, &buffer, &length, TJSAMP_444, quality, 0);
    const std::unique_ptr<uchar, void (*)(uchar *)> owned(buffer, tjFree);
    if (result != 0)
        return Result<QByteArray>::failure(QString::fromUtf8(tjGetErrorStr2(handle.get())));
    return QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length));
}
