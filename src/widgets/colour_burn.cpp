#include "colour_burn.h"

#include <QImage>

#include <array>

namespace {

int div255(int x)
{
    return (x + (x >> 8) + 0x80) >> 8;
}

// One premultiplied channel: destination d with alpha da, source s with
// alpha sa, all 0-255.
int burnChannel(int d, int s, int da, int sa)
{
    const int sDa = s * da;
    const int dSa = d * sa;
    const int saDa = sa * da;
    const int rest = s * (255 - da) + d * (255 - sa);
    if (sDa + dSa < saDa)
        return div255(rest);
    if (s == 0)
        return div255(dSa + rest);
    return div255(sa * (sDa + dSa - saDa) / s + rest);
}

} // namespace

void burnTint(QImage &image, const QColor &tint)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    const QRgb source = qPremultiply(tint.rgba());
    const int sa = qAlpha(source);
    const int sr = qRed(source);
    const int sg = qGreen(source);
    const int sb = qBlue(source);
    // For an opaque pixel each channel's result depends on that channel
    // alone: three look-ups, already in place in the pixel.
    std::array<quint32, 256> red{}, green{}, blue{};
    for (int d = 0; d < 256; ++d) {
        red[d] = quint32(burnChannel(d, sr, 255, sa)) << 16;
        green[d] = quint32(burnChannel(d, sg, 255, sa)) << 8;
        blue[d] = quint32(burnChannel(d, sb, 255, sa));
    }
    const bool opaqueFormat = image.format() == QImage::Format_RGB32;
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0, width = image.width(); x < width; ++x) {
            const quint32 d = row[x];
            const int da = opaqueFormat ? 255 : int(d >> 24);
            if (da == 255) {
                row[x] = 0xff000000u | red[(d >> 16) & 0xff] | green[(d >> 8) & 0xff] | blue[d & 0xff];
            } else {
                row[x] = qRgba(burnChannel(qRed(d), sr, da, sa), burnChannel(qGreen(d), sg, da, sa),
                               burnChannel(qBlue(d), sb, da, sa), sa + da - div255(sa * da));
            }
        }
    }
}
