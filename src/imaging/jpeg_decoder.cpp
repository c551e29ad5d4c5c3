#include "jpeg_decoder.h"
#include "enlarge.h"
#include "turbojpeg_handle.h"

#include <QList>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace {

// Where a decode broke off, the picture goes on in the grey libjpeg itself
// fills missing data with, so a damaged file looks damaged, not cropped.
constexpr QRgb missingGrey = 0xff808080;

// A damaged file is shown when at least this part of its rows came before the
// fault: enough to tell which photo it is. Less is a broken file, not a
// picture.
constexpr int shownDamagedFraction = 8;

// TurboJPEG's inks are all data: an unwritten row of the CMYK buffer is told
// by a byte pattern no decoded row repeats across its whole width.
constexpr std::array<uchar, 4> inkSentinel{0x13, 0xec, 0x37, 0xc8};

bool isFrameMarker(uchar marker)
{
    // SOF0 to SOF15, without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

qint64 ceilDiv(qint64 value, qint64 by)
{
    return (value + by - 1) / by;
}

struct Component
{
    int h = 0;
    int v = 0;
};

// The 8×8 blocks of every component; libjpeg pads each row and column of
// blocks of a component to its sampling factor when it buffers them.
qint64 blockCount(QSize size, const QList<Component> &components, bool padded)
{
    int hMax = 1;
    int vMax = 1;
    for (const Component &c : components) {
        hMax = qMax(hMax, c.h);
        vMax = qMax(vMax, c.v);
    }
    qint64 total = 0;
    for (const Component &c : components) {
        const qint64 blocksWide = ceilDiv(ceilDiv(qint64(size.width()) * c.h, hMax), 8) + (padded ? c.h : 0);
        const qint64 blocksHigh = ceilDiv(ceilDiv(qint64(size.height()) * c.v, vMax), 8) + (padded ? c.v : 0);
        total += blocksWide * blocksHigh;
    }
    return total;
}

// What libjpeg keeps for a file it must read whole before it can output a
// row: 64 coefficients of two bytes per block.
qint64 coefficientBytes(QSize size, const QList<Component> &components)
{
    return blockCount(size, components, true) * 128;
}

// Rows are written top to bottom; a row still holding the prefill was never
// reached.
int writtenRows(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(reinterpret_cast<const QRgb *>(image.constScanLine(y))[0]) == 0)
            return y;
    }
    return image.height();
}

int writtenInkRows(const QByteArray &inks, QSize size)
{
    const qsizetype pitch = qsizetype(size.width()) * 4;
    for (int y = 0; y < size.height(); ++y) {
        const uchar *row = reinterpret_cast<const uchar *>(inks.constData()) + y * pitch;
        bool untouched = true;
        for (qsizetype i = 0; i < pitch && untouched; i += 4)
            untouched = std::memcmp(row + i, inkSentinel.data(), 4) == 0;
        if (untouched)
            return y;
    }
    return size.height();
}

int scale(int channel, int by)
{
    return (channel * by + 127) / 255;
}

// No colour management: inks straight to screen colour, as every viewer does
// for a JPEG without a profile it honours. Photoshop and most tools after it
// store CMYK inverted (255 is no ink) and say so with the Adobe marker; files
// without the marker are stored the same way in practice, and Qt's reader
// and other viewers read every CMYK JPEG so. Reading one as plain ink would
// show it nearly black.
QImage inksToRgb(const QByteArray &inks, QSize size, int rows)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const auto *in = reinterpret_cast<const uchar *>(inks.constData());
    for (int y = 0; y < rows; ++y) {
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, in += 4) {
            // How much light each ink lets through, 255 for none of it.
            const int black = in[3];
            out[x] = qRgb(scale(in[0], black), scale(in[1], black), scale(in[2], black));
        }
    }
    return image;
}

// Where the data ran out, libjpeg goes on with empty blocks: a band of one
// flat colour down to the bottom. The rows above it are what arrived.
int arrivedRows(const QImage &image)
{
    const QRgb filler = reinterpret_cast<const QRgb *>(image.constScanLine(image.height() - 1))[0];
    int y = image.height();
    for (; y > 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y - 1));
        if (std::any_of(row, row + image.width(), [filler](QRgb pixel) { return pixel != filler; }))
            break;
    }
    return y;
}

struct Pass
{
    QImage image; // null when it could not be allocated
    bool clean = false;
    int rows = 0; // written from the top; those below are grey
};

// With `marked` false, the picture's buffer is not prefilled, and a pass that
// is not clean (which may not have written every row) yields no picture. The
// inks of a CMYK file are always prefilled.
Pass decompress(QByteArrayView bytes, const JpegDecoder::Header &header, QSize scaled, int flags, bool marked = true)
{
    Pass pass;
    const TurboJpegHandle handle(tjInitDecompress());
    if (!handle)
        return pass;
    const bool cmyk = header.components == 4;
    QByteArray inks;
    uchar *target = nullptr;
    int pitch = 0;
    int format = 0;
    if (cmyk) {
        // TurboJPEG turns YCCK into CMYK but never CMYK into RGB.
        pitch = scaled.width() * 4;
        inks = QByteArray(qsizetype(pitch) * scaled.height(), Qt::Uninitialized);
        for (qsizetype i = 0; i < inks.size(); i += 4)
            std::memcpy(inks.data() + i, inkSentinel.data(), 4);
        target = reinterpret_cast<uchar *>(inks.data());
        format = TJPF_CMYK;
    } else {
        pass.image = QImage(scaled, QImage::Format_RGB32);
        if (pass.image.isNull())
            return pass;
        // TurboJPEG writes every alpha byte as 0xff: a row whose first
        // alpha is still 0 was never written. (QImage::fill would set alpha
        // in this format.)
        if (marked)
            std::memset(pass.image.bits(), 0, size_t(pass.image.sizeInBytes()));
        target = pass.image.bits();
        pitch = int(pass.image.bytesPerLine());
        format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRA : TJPF_ARGB;
    }
    const int result = tjDecompress2(handle.get(), reinterpret_cast<const uchar *>(bytes.data()),
                                     static_cast<unsigned long>(bytes.size()), target, scaled.width(), pitch,
                                     scaled.height(), format, flags);
    pass.clean = result == 0;
    if (!pass.clean && !cmyk && !marked) {
        pass.image = QImage();
        return pass;
    }
    pass.rows = pass.clean ? scaled.height() : cmyk ? writtenInkRows(inks, scaled) : writtenRows(pass.image);
    if (cmyk)
        pass.image = inksToRgb(inks, scaled, pass.rows);
    for (int y = pass.rows; y < pass.image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(pass.image.scanLine(y));
        std::fill(row, row + pass.image.width(), missingGrey);
    }
    return pass;
}

// A decode of part of a picture through libjpeg itself, which TurboJPEG's
// interface of this version cannot ask for: only the columns of the part
// (whole blocks around it) go through the inverse transform and colour
// conversion, rows above it are only entropy-decoded and rows below it not
// read. Any error or warning up to its last row (damaged data, anything
// unusual) ends it: such a file takes the whole decode with its handling of
// damage.
struct PartDecode
{
    jpeg_decompress_struct info{};
    struct Errors
    {
        jpeg_error_mgr manager{};
        std::jmp_buf jump{};
    } errors;
    QImage pixels; // the part's rows, of the columns decoded around it
    int left = 0;  // where the part's columns start in them
};

[[noreturn]] void stopOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<PartDecode::Errors *>(info->err)->jump, 1);
}

void stopOnWarning(j_common_ptr info, int level)
{
    // Below zero a warning (corrupt data); above, tracing, which is ignored.
    if (level < 0)
        stopOnError(info);
}

void silent(j_common_ptr)
{
}

// Everything libjpeg is called for is here, with the jump its errors take
// back; what it yields is written to `job`, which outlives the jump.
bool runPartDecode(PartDecode &job, QByteArrayView bytes, QSize scaled, const QRect &part,
                   const tjscalingfactor &factor)
{
    jpeg_decompress_struct &info = job.info;
    if (setjmp(job.errors.jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // As the markers were read before; a file that reads otherwise to
    // libjpeg is not a plain one.
    if ((info.num_components != 1 && info.num_components != 3) || jpeg_has_multiple_scans(&info))
        return false;
    info.scale_num = unsigned(factor.num);
    info.scale_denom = unsigned(factor.denom);
    info.out_color_space = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != scaled.width() || int(info.output_height) != scaled.height()
        || info.output_components != 4)
        return false;
    // A column more on each side where there is one: the columns at the
    // edge of what is decoded have no neighbours for their colour.
    JDIMENSION left = JDIMENSION(qMax(0, part.left() - 1));
    JDIMENSION width = JDIMENSION(qMin(scaled.width(), part.right() + 2)) - left;
    jpeg_crop_scanline(&info, &left, &width);
    if (int(left) > part.left() || int(left + width) <= part.right())
        return false;
    job.pixels = QImage(int(width), part.height(), QImage::Format_RGB32);
    if (job.pixels.isNull())
        return false;
    job.left = part.left() - int(left);
    if (part.top() > 0 && jpeg_skip_scanlines(&info, JDIMENSION(part.top())) != JDIMENSION(part.top()))
        return false;
    for (int y = 0; y < part.height(); ++y) {
        JSAMPROW row = job.pixels.scanLine(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    // The rows below are not read: a fault there would not show in the part
    // after the whole decode either.
    return true;
}

// The rows of `part` of the picture decoded at `scaled`, with the columns
// around it that were decoded too (`left` says where the part starts in
// them); null pixels when the file is not a plain one or anything went wrong.
struct Part
{
    QImage pixels;
    int left = 0;
};

Part decodePart(QByteArrayView bytes, QSize stored, QSize scaled, const QRect &part)
{
    // The scale TurboJPEG would decode at to give `scaled`.
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    const tjscalingfactor *const end = factors ? factors + count : factors;
    const tjscalingfactor *factor = std::find_if(factors, end, [&](const tjscalingfactor &f) {
        return f.num <= f.denom && QSize(TJSCALED(stored.width(), f), TJSCALED(stored.height(), f)) == scaled;
    });
    if (factor == end)
        return {};
    PartDecode job;
    job.info.err = jpeg_std_error(&job.errors.manager);
    job.errors.manager.error_exit = stopOnError;
    job.errors.manager.emit_message = stopOnWarning;
    job.errors.manager.output_message = silent;
    const bool done = runPartDecode(job, bytes, scaled, part, *factor);
    jpeg_destroy_decompress(&job.info);
    if (!done)
        return {};
    return {std::move(job.pixels), job.left};
}

// The decoded pixels brought to the size asked for. TurboJPEG's scaling
// leaves them less than twice that size, often only a fifth or so larger:
// then bilinear interpolation does as well as Qt's smooth transformation, in
// a fraction of its time.
QImage shrunk(const QImage &picture, QSize size)
{
    if (2 * picture.width() <= 3 * size.width() && 2 * picture.height() <= 3 * size.height())
        return resampled(picture, size);
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

bool JpegDecoder::isJpeg(QByteArrayView bytes)
{
    // SOI alone, as libjpeg (and Qt's JPEG reader) take it: whatever either
    // would decode as a JPEG goes through the checks here.
    return bytes.size() >= 2 && uchar(bytes[0]) == 0xff && uchar(bytes[1]) == 0xd8;
}

JpegDecoder::Header JpegDecoder::readHeader(QByteArrayView bytes)
{
    Header header;
    if (!isJpeg(bytes))
        return header;
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype end = bytes.size();
    QList<Component> components;
    bool progressive = false;
    qsizetype pos = 2;
    while (pos < end) {
        // Stray bytes between segments: libjpeg skips them with a warning.
        if (data[pos] != 0xff) {
            ++pos;
            continue;
        }
        while (pos < end && data[pos] == 0xff)
            ++pos;
        if (pos >= end)
            break;
        const uchar marker = data[pos++];
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
            continue; // stand-alone markers carry no length
        if (marker == 0xd9 || pos + 2 > end)
            break;
        const int length = qFromBigEndian<quint16>(data + pos);
        if (length < 2 || pos + length > end)
            break;
        const uchar *segment = data + pos + 2;
        const int segmentLength = length - 2;
        if (isFrameMarker(marker) && components.isEmpty() && segmentLength >= 6) {
            const int height = qFromBigEndian<quint16>(segment + 1);
            const int width = qFromBigEndian<quint16>(segment + 3);
            const int count = segment[5];
            if (count < 1 || segmentLength < 6 + 3 * count)
                return {};
            for (int i = 0; i < count; ++i) {
                const int h = segment[7 + 3 * i] >> 4;
                const int v = segment[7 + 3 * i] & 0x0f;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return {};
                components.append({h, v});
            }
            progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            header.arithmetic = marker >= 0xc9;
            header.size = QSize(width, height); // a height of 0 (DNL) stays invalid
            header.components = count;
            header.blocks = blockCount(header.size, components, false);
        } else if (marker == 0xda) {
            const int inScan = segmentLength >= 1 ? segment[0] : 0;
            header.scanReached = true;
            header.multiScan = progressive || inScan < header.components;
            header.coefficientBytes = coefficientBytes(header.size, components);
            return header;
        }
        pos += length;
    }
    // No scan in reach: as costly as a file can be, to be safe.
    header.multiScan = true;
    header.coefficientBytes = components.isEmpty() ? 0 : coefficientBytes(header.size, components);
    return header;
}

QSize JpegDecoder::scaledSize(QSize stored, QSize size)
{
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    QSize best = stored;
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        const QSize scaled(TJSCALED(stored.width(), f), TJSCALED(stored.height(), f));
        if (scaled.width() >= size.width() && scaled.height() >= size.height()
            && qint64(scaled.width()) * scaled.height() < qint64(best.width()) * best.height())
            best = scaled;
    }
    return best;
}

bool JpegDecoder::claimsTooMuch(const Header &header, const Limits &limits, qint64 fileBytes)
{
    if (qint64(header.size.width()) * header.size.height() > limits.maxPixels)
        return true;
    if (header.scanReached && header.multiScan && header.coefficientBytes > limits.maxCoefficientBytes)
        return true;
    // Huffman coding spends at least a bit on every block (its DC code), so
    // a file smaller than that holds a fraction of the picture its header
    // claims: a forged header, or a file that broke off at the start, whose
    // decoding would cost as much as the whole picture for nothing.
    return !header.arithmetic && fileBytes * 8 < header.blocks;
}

QImage JpegDecoder::decode(QByteArrayView bytes, const Header &header, QSize size, const Limits &limits, QSize keep)
{
    if (!header.isValid() || claimsTooMuch(header, limits, bytes.size()))
        return {};
    if (header.components != 1 && header.components != 3 && header.components != 4)
        return {};
    if (size.isEmpty() || size.width() > header.size.width() || size.height() > header.size.height())
        size = header.size;
    const QSize scaled = scaledSize(header.size, size);
    if (qint64(scaled.width()) * scaled.height() * 4 > limits.maxOutputBytes)
        return {};
    keep = keep.isEmpty() ? size : keep.boundedTo(size);
    // The centre that becomes `keep`, in the decoded pixels.
    QRect part(QPoint(), scaled);
    if (keep != size) {
        part.setSize(QSize(
                std::clamp(int(std::lround(double(keep.width()) * scaled.width() / size.width())), 1, scaled.width()),
                std::clamp(int(std::lround(double(keep.height()) * scaled.height() / size.height())), 1,
                           scaled.height())));
        part.moveTopLeft(QPoint((scaled.width() - part.width()) / 2, (scaled.height() - part.height()) / 2));
    }
    const auto finished = [&](const QImage &decoded, QPoint at) {
        const QImage centre(decoded.constScanLine(at.y()) + qsizetype(at.x()) * 4, part.width(), part.height(),
                            decoded.bytesPerLine(), decoded.format());
        if (part.size() == keep)
            return centre.copy();
        return shrunk(centre, keep);
    };
    // A tile keeps the square in the middle of a photo: the columns beside
    // it (a third of a 3:2 photo's) are not decoded at all where the file is
    // a plain one.
    if (part.size() != scaled && header.components != 4 && !header.multiScan) {
        if (const Part decoded = decodePart(bytes, header.size, scaled, part); !decoded.pixels.isNull())
            return finished(decoded.pixels, QPoint(decoded.left, 0));
    }

    // Scans beyond libjpeg-turbo's limit are refused: a file of thousands of
    // tiny progressive scans would otherwise cost a full pass each.
    // Nearly every file decodes cleanly, writing every row: its buffer is
    // not filled beforehand. One that does not is decoded again into a
    // filled buffer, which tells the rows written from those never reached.
    Pass pass = decompress(bytes, header, scaled, TJFLAG_LIMITSCANS, false);
    if (!pass.clean && header.components != 4)
        pass = decompress(bytes, header, scaled, TJFLAG_LIMITSCANS);
    if (!pass.clean) {
        // Broken data is only a warning to the decoder, and what it leaves
        // may hold nothing: past the break it goes on with empty blocks, a
        // flat band down to the bottom. When nearly everything arrived (a
        // stray byte, a progressive file cut short whose early scans already
        // cover the picture), that is the picture. Otherwise the file is
        // decoded again up to its first fault: a file cut short (a card
        // pulled while copying) shows what came before the break, the rest
        // grey, so the photographer can tell which photo it is and that it is
        // damaged; where less than an eighth came before it, or the data is
        // noise from the start, it is a failure.
        // (A multi-scan file is read whole before a row is written: stopping
        // at its fault leaves nothing, so it gets no second pass.)
        const int height = scaled.height();
        if (pass.rows == 0 || arrivedRows(pass.image) < height - height / shownDamagedFraction) {
            if (header.multiScan)
                return {};
            pass = decompress(bytes, header, scaled, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING);
            if (pass.rows < qMax(1, height / shownDamagedFraction))
                return {};
        }
    }
    if (pass.image.isNull())
        return {};
    if (part.size() == scaled && keep == size)
        return scaled != size ? shrunk(pass.image, size) : pass.image;
    return finished(pass.image, part.topLeft());
}
