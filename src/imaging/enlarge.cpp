#include "enlarge.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KVIRL_ENLARGE_SSE2 1
#endif

namespace {

// Where each target column or row takes its two source pixels, and the
// weight of the second in 256ths. Pixel centres line up: the first and last
// source pixels reach half a target step past their centres, as in Qt.
struct Taps
{
    std::vector<int> first;
    std::vector<int> weight;
};

Taps tapsFor(int source, int target)
{
    Taps taps;
    taps.first.resize(size_t(target));
    taps.weight.resize(size_t(target));
    const double step = double(source) / target;
    for (int i = 0; i < target; ++i) {
        const double at = qBound(0.0, (i + 0.5) * step - 0.5, double(source - 1));
        int first = int(at);
        int weight = int((at - first) * 256 + 0.5);
        if (weight == 256) {
            ++first;
            weight = 0;
        }
        if (first >= source - 1) {
            first = source - 1;
            weight = 0;
        }
        taps.first[size_t(i)] = first;
        taps.weight[size_t(i)] = weight;
    }
    return taps;
}

// Two pixels mixed, each channel by the same weight in 256ths.
inline quint32 mix(quint32 a, quint32 b, quint32 weight)
{
    const quint32 keep = 256 - weight;
    const quint32 redBlue = (((a & 0xff00ffu) * keep + (b & 0xff00ffu) * weight) >> 8) & 0xff00ffu;
    const quint32 alphaGreen = (((a >> 8) & 0xff00ffu) * keep + ((b >> 8) & 0xff00ffu) * weight) & 0xff00ff00u;
    return redBlue | alphaGreen;
}

// One source row stretched across the target width.
void stretchRow(const quint32 *in, quint32 *out, const Taps &across)
{
    // A weight above 0 comes with a second pixel inside the row.
    for (size_t x = 0, width = across.first.size(); x < width; ++x) {
        const int first = across.first[x];
        const quint32 weight = quint32(across.weight[x]);
        out[x] = weight ? mix(in[first], in[first + 1], weight) : in[first];
    }
}

// Two stretched rows mixed into a target row, byte by byte.
void mixRows(const quint32 *upper, const quint32 *lower, quint32 *out, int width, int weight)
{
    if (weight == 0) {
        std::copy(upper, upper + width, out);
        return;
    }
    int x = 0;
#ifdef KVIRL_ENLARGE_SSE2
    const __m128i keep = _mm_set1_epi16(short(256 - weight));
    const __m128i take = _mm_set1_epi16(short(weight));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + x));
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), keep),
                                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), take)),
                                           8);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), keep),
                                                          _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), take)),
                                            8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x)
        out[x] = mix(upper[x], lower[x], quint32(weight));
}

} // namespace

QImage enlarged(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    if (size.width() < picture.width() || size.height() < picture.height())
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
    return resampled(picture, size);
}

QImage resampled(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    const Taps across = tapsFor(source.width(), size.width());
    const Taps down = tapsFor(source.height(), size.height());
    // The two source rows the current target row lies between, stretched.
    std::vector<quint32> upper(size_t(size.width()));
    std::vector<quint32> lower(size_t(size.width()));
    int upperRow = -1;
    int lowerRow = -1;
    const auto sourceRow = [&](int row) { return reinterpret_cast<const quint32 *>(source.constScanLine(row)); };
    for (int y = 0; y < size.height(); ++y) {
        const int first = down.first[size_t(y)];
        const int second = qMin(first + 1, source.height() - 1);
        if (first != upperRow) {
            if (first == lowerRow)
                std::swap(upper, lower);
            else
                stretchRow(sourceRow(first), upper.data(), across);
            upperRow = first;
            lowerRow = -1;
        }
        if (second != lowerRow) {
            stretchRow(sourceRow(second), lower.data(), across);
            lowerRow = second;
        }
        mixRows(upper.data(), lower.data(), reinterpret_cast<quint32 *>(result.scanLine(y)), size.width(),
                down.weight[size_t(y)]);
    }
    return result;
}
