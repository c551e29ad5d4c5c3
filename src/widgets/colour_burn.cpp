/*
 * Burns a tint into 32-bit pixels using colour-burn arithmetic on premultiplied values. Both entry
 * points first build a BurnTables from the tint. Opaque pixels then take its per-channel look-ups,
 * and other pixels call burnChannel directly. copyBurnt reads from a larger picture while it
 * burns.
 */
#include "colour_burn.h"

#include <QImage>

#include <array>

namespace {

// Gives x / 255, rounded, without a division: for 65025, (65025 + 254 + 128) >> 8 gives 255.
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
    // Below this threshold only the uncovered parts remain. s == 0 gets its own branch so the last
    // line never divides by zero. For an opaque d = s = 128, the last line gives div255(65025 /
    // 128) = div255(508) = 2.
    if (sDa + dSa < saDa)
        return div255(rest);
    if (s == 0)
        return div255(dSa + rest);
    return div255(sa * (sDa + dSa - saDa) / s + rest);
}

struct BurnTables
{
    int sr, sg, sb, sa;
    // For an opaque pixel each channel's result depends on that channel
    // alone: three look-ups, already in place in the pixel.
    std::array<quint32, 256> red{}, green{}, blue{};

    explicit BurnTables(const QColor &tint)
    {
        const QRgb source = qPremultiply(tint.rgba());
        sa = qAlpha(source);
        sr = qRed(source);
        sg = qGreen(source);
        sb = qBlue(source);
        // The tables are built with da = 255 and shifted into each channel's place, so opaque()
        // only ORs three look-ups onto an alpha of 0xff.
        for (int d = 0; d < 256; ++d) {
            red[d] = quint32(burnChannel(d, sr, 255, sa)) << 16;
            green[d] = quint32(burnChannel(d, sg, 255, sa)) << 8;
            blue[d] = quint32(burnChannel(d, sb, 255, sa));
        }
    }

    quint32 opaque(quint32 d) const
    {
        return 0xff000000u | red[(d >> 16) & 0xff] | green[(d >> 8) & 0xff] | blue[d & 0xff];
    }

    quint32 any(quint32 d, int da) const
    {
        return qRgba(burnChannel(qRed(d), sr, da, sa), burnChannel(qGreen(d), sg, da, sa),
                     burnChannel(qBlue(d), sb, da, sa), sa + da - div255(sa * da));
    }
};

} // namespace

void burnTint(QImage &image, const QColor &tint)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    const BurnTables tables(tint);
    const bool opaqueFormat = image.format() == QImage::Format_RGB32;
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0, width = image.width(); x < width; ++x) {
            const quint32 d = row[x];
            // RGB32 counts as opaque whatever its top byte holds.
            const int da = opaqueFormat ? 255 : int(d >> 24);
            row[x] = da == 255 ? tables.opaque(d) : tables.any(d, da);
        }
    }
}

void copyBurnt(const QImage &picture, QPoint offset, QImage &target, const QColor &tint)
{
    Q_ASSERT(picture.format() == QImage::Format_RGB32);
    Q_ASSERT(target.format() == QImage::Format_ARGB32_Premultiplied || target.format() == QImage::Format_RGB32);
    Q_ASSERT(offset.x() <= 0 && offset.y() <= 0 && picture.width() + offset.x() >= target.width()
             && picture.height() + offset.y() >= target.height());
    const BurnTables tables(tint);
    for (int y = 0; y < target.height(); ++y) {
        // With offset (-3, -2), target pixel (0, 0) reads picture pixel (3, 2). Every written
        // pixel gets alpha 0xff.
        const auto *in = reinterpret_cast<const quint32 *>(picture.constScanLine(y - offset.y())) - offset.x();
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(y));
        for (int x = 0, width = target.width(); x < width; ++x)
            out[x] = tables.opaque(in[x] | 0xff000000u);
    }
}
