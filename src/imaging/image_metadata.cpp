#include "image_metadata.h"

#include "common/log.h"
#include "imaging/colour_profile.h"

#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstring>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

void lockXmp(void *mutex, bool lock)
{
    auto *m = static_cast<std::recursive_mutex *>(mutex);
    if (lock)
        m->lock();
    else
        m->unlock();
}

QByteArray thumbnailOf(const Exiv2::ExifData &exif)
{
    const Exiv2::DataBuf copy = Exiv2::ExifThumbC(exif).copy();
    if (!copy.pData_ || copy.size_ <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(copy.pData_), copy.size_);
}

// Exiv2 reads the profile with the rest of the metadata, from the chunks
// before the picture data; a head that ends inside them leaves it cut short,
// which the colour conversion refuses by the size its header gives.
QByteArray iccProfileOf(Exiv2::Image &image)
{
    if (!image.iccProfileDefined())
        return {};
    const Exiv2::DataBuf *profile = image.iccProfile();
    if (!profile || !profile->pData_ || profile->size_ <= 0 || profile->size_ > ColourProfile::maxProfileBytes)
        return {};
    return QByteArray(reinterpret_cast<const char *>(profile->pData_), qsizetype(profile->size_));
}

// May throw, as Exiv2 does for a tag of an unexpected type.
int orientationOf(const Exiv2::ExifData &exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() < 1)
        return 1;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? int(value) : 1;
}

// The one place Exiv2 is handed bytes. It reads the buffer in place; throws
// for bytes of no format it knows.
Exiv2::Image::AutoPtr open(QByteArrayView bytes)
{
    ImageMetadata::prepareExiv2();
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.data()), long(bytes.size()));
}

template<typename Value>
void replaceIfPresent(Exiv2::ExifData &exif, const char *key, Value value)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end())
        *it = value;
}

// What a kept tag may look like: a short text, up to four numbers, or a
// four-byte version. A tag of the right name in another shape (a "Model" of
// 60 kB, a data area behind an offset) could carry a picture, so it stays
// behind as well.
enum class Shape { Text, Numbers, Version };

struct AllowedTag
{
    const char *key;
    Shape shape;
};

// The EXIF a copy carries: when and with what the photo was taken, by whom,
// how it stands and its colours. None of these can hold a picture; every
// other tag stays behind, as the thumbnail, maker notes (where some makes
// keep a preview), Photoshop's image resources (0x8649, with a thumbnail of
// their own, the whole picture of a small file), comments, XMP packets and
// tags no reader knows may. Pixel size, orientation and colour space are
// set to the copy's own below.
constexpr AllowedTag allowedTags[] = {
        {"Exif.Image.Make", Shape::Text},
        {"Exif.Image.Model", Shape::Text},
        {"Exif.Image.Orientation", Shape::Numbers},
        {"Exif.Image.DateTime", Shape::Text},
        {"Exif.Image.Artist", Shape::Text},
        {"Exif.Image.Copyright", Shape::Text},
        {"Exif.Photo.ExifVersion", Shape::Version},
        {"Exif.Photo.DateTimeOriginal", Shape::Text},
        {"Exif.Photo.DateTimeDigitized", Shape::Text},
        {"Exif.Photo.SubSecTimeOriginal", Shape::Text},
        {"Exif.Photo.SubSecTimeDigitized", Shape::Text},
        {"Exif.Photo.OffsetTime", Shape::Text},
        {"Exif.Photo.OffsetTimeOriginal", Shape::Text},
        {"Exif.Photo.OffsetTimeDigitized", Shape::Text},
        {"Exif.Photo.ExposureTime", Shape::Numbers},
        {"Exif.Photo.FNumber", Shape::Numbers},
        {"Exif.Photo.ExposureProgram", Shape::Numbers},
        {"Exif.Photo.ISOSpeedRatings", Shape::Numbers},
        {"Exif.Photo.SensitivityType", Shape::Numbers},
        {"Exif.Photo.ShutterSpeedValue", Shape::Numbers},
        {"Exif.Photo.ApertureValue", Shape::Numbers},
        {"Exif.Photo.ExposureBiasValue", Shape::Numbers},
        {"Exif.Photo.MaxApertureValue", Shape::Numbers},
        {"Exif.Photo.MeteringMode", Shape::Numbers},
        {"Exif.Photo.LightSource", Shape::Numbers},
        {"Exif.Photo.Flash", Shape::Numbers},
        {"Exif.Photo.FocalLength", Shape::Numbers},
        {"Exif.Photo.FocalLengthIn35mmFilm", Shape::Numbers},
        {"Exif.Photo.ExposureMode", Shape::Numbers},
        {"Exif.Photo.WhiteBalance", Shape::Numbers},
        {"Exif.Photo.LensMake", Shape::Text},
        {"Exif.Photo.LensModel", Shape::Text},
        {"Exif.Photo.LensSpecification", Shape::Numbers},
        {"Exif.Photo.ColorSpace", Shape::Numbers},
        {"Exif.Photo.PixelXDimension", Shape::Numbers},
        {"Exif.Photo.PixelYDimension", Shape::Numbers},
        {"Exif.Iop.InteroperabilityIndex", Shape::Text},
        {"Exif.Iop.InteroperabilityVersion", Shape::Version},
};

// Longer than any name, date or copyright line a camera or editor writes.
constexpr long maxTextBytes = 256;
constexpr long maxNumbers = 4; // the lens tag holds four: focal lengths and apertures at both ends

bool hasShape(const Exiv2::Exifdatum &tag, Shape shape)
{
    if (tag.sizeDataArea() > 0)
        return false;
    switch (shape) {
    case Shape::Text:
        return tag.typeId() == Exiv2::asciiString && tag.size() <= maxTextBytes;
    case Shape::Version:
        return tag.typeId() == Exiv2::undefined && tag.count() == 4;
    case Shape::Numbers:
        switch (tag.typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::unsignedRational:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::signedRational:
            return tag.count() >= 1 && tag.count() <= maxNumbers;
        default:
            return false;
        }
    }
    return false;
}

// The allowed tags of `source` in their allowed shapes, and nothing else.
// May throw.
Exiv2::ExifData allowedPartOf(const Exiv2::ExifData &source)
{
    Exiv2::ExifData kept;
    for (const AllowedTag &allowed : allowedTags) {
        const auto it = source.findKey(Exiv2::ExifKey(allowed.key));
        if (it != source.end() && hasShape(*it, allowed.shape))
            kept.add(*it);
    }
    return kept;
}

// Whether Exiv2 finds any picture in the metadata of JPEG bytes: besides the
// signatures looked for below, it knows thumbnails stored as bare pixels.
// May throw.
bool holdsEmbeddedPicture(const QByteArray &jpeg)
{
    const auto image = open(jpeg);
    image->readMetadata();
    return !Exiv2::PreviewManager(*image).getPreviewProperties().empty();
}

// Where a picture stream starts in `bytes` from `from` to `to`: the start of
// a JPEG, a PNG or a TIFF (either byte order); -1 for none.
qsizetype pictureSignatureIn(QByteArrayView bytes, qsizetype from, qsizetype to)
{
    static constexpr std::array<QByteArrayView, 4> signatures{QByteArrayView("\xff\xd8\xff", 3),
                                                              QByteArrayView("\x89PNG", 4), QByteArrayView("II*\0", 4),
                                                              QByteArrayView("MM\0*", 4)};
    for (qsizetype at = from; at < to; ++at) {
        for (const QByteArrayView signature : signatures) {
            if (bytes.sliced(at, to - at).startsWith(signature))
                return at;
        }
    }
    return -1;
}

// Whether a segment's payload opens as EXIF does: its name, then a TIFF
// header in either byte order.
bool isExifStart(QByteArrayView payload)
{
    if (!payload.startsWith(QByteArrayView("Exif\0\0", 6)) || payload.size() < 10)
        return false;
    const QByteArrayView header = payload.sliced(6, 4);
    return header == QByteArrayView("II*\0", 4) || header == QByteArrayView("MM\0*", 4);
}

} // namespace

ImageMetadata ImageMetadata::read(QByteArrayView bytes, Keep keep)
{
    ImageMetadata metadata;
    if (bytes.isEmpty())
        return metadata;
    Exiv2::Image::AutoPtr image;
    try {
        image = open(bytes);
    } catch (...) {
        return metadata; // not a format Exiv2 knows
    }
    if (!image.get())
        return metadata;
    try {
        image->readMetadata();
    } catch (...) {
        // Broken metadata, or a head that ends inside the picture data: what
        // was decoded before the throw stays in exifData().
    }
    metadata.iccProfile = iccProfileOf(*image);
    const Exiv2::ExifData &exif = image->exifData();
    try {
        metadata.orientation = orientationOf(exif);
    } catch (...) {
        return metadata; // a tag of an unexpected type: upright, nothing to carry
    }
    try {
        if (keep == Keep::Exif && !exif.empty())
            metadata.exif = std::make_shared<const Exiv2::ExifData>(exif);
        metadata.thumbnail = thumbnailOf(exif);
    } catch (...) {
        // A thumbnail whose offsets lie outside the data: none.
    }
    return metadata;
}

ImageMetadata::CaptureStamp ImageMetadata::captureStampOf(QByteArrayView head)
{
    CaptureStamp stamp;
    if (head.isEmpty())
        return stamp;
    Exiv2::Image::AutoPtr image;
    try {
        image = open(head);
    } catch (...) {
        return stamp;
    }
    if (!image.get())
        return stamp;
    try {
        image->readMetadata();
    } catch (...) {
        // A head cut inside the picture data still holds the EXIF before it.
    }
    const Exiv2::ExifData &exif = image->exifData();
    // A tag holds at most a short text here: a serial of kilobytes is not one.
    const auto textOf = [](const Exiv2::Exifdatum &tag) {
        if (tag.size() > maxTextBytes)
            return QByteArray();
        return QByteArray::fromStdString(tag.toString()).trimmed();
    };
    try {
        if (const auto it = Exiv2::dateTimeOriginal(exif); it != exif.end())
            stamp.captureTime = textOf(*it);
    } catch (...) {
    }
    try {
        // The standard tag first: Exiv2's own look-up knows only the older
        // and the makers' ones.
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.BodySerialNumber"));
        if (it == exif.end())
            it = Exiv2::serialNumber(exif);
        if (it != exif.end())
            stamp.cameraSerial = textOf(*it);
    } catch (...) {
    }
    return stamp;
}

// A copy brought to sRGB says so: ColorSpace 1, and where the camera wrote
// the interoperability index of an Adobe RGB file ("R03"), the one of a DCF
// sRGB file ("R98"), which keeps the interoperability block whole. A copy
// left as decoded keeps what the camera wrote, also a camera in Adobe RGB
// mode that embedded no profile: without one there is nothing to convert by.
QByteArray ImageMetadata::withExifOf(const QByteArray &jpeg, const ImageMetadata &source, QSize size,
                                     bool convertedToSrgb)
{
    if (!source.exif || source.exif->empty())
        return jpeg;
    try {
        Exiv2::ExifData exif = allowedPartOf(*source.exif);
        replaceIfPresent(exif, "Exif.Image.Orientation", uint16_t(1));
        replaceIfPresent(exif, "Exif.Photo.PixelXDimension", uint32_t(size.width()));
        replaceIfPresent(exif, "Exif.Photo.PixelYDimension", uint32_t(size.height()));
        if (convertedToSrgb) {
            exif["Exif.Photo.ColorSpace"] = uint16_t(1);
            replaceIfPresent(exif, "Exif.Iop.InteroperabilityIndex", std::string("R98"));
        }
        if (exif.empty())
            return jpeg;
        const auto image = open(jpeg);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        io.open();
        const Exiv2::DataBuf written = io.read(io.size());
        io.close();
        if (!written.pData_ || written.size_ <= 0)
            return jpeg;
        const QByteArray copy(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
        if (pictureInMetadataAt(copy) >= 0 || holdsEmbeddedPicture(copy)) {
            logLine(u"⚠️ [UI] Демо-копия уходит без EXIF: в нём осталась картинка без водяного знака"_s);
            return jpeg;
        }
        return copy;
    } catch (const std::exception &error) {
        logLine(u"⚠️ [UI] Демо-копия уходит без EXIF: "_s + QString::fromUtf8(error.what()));
    } catch (...) {
        logLine(u"⚠️ [UI] Демо-копия уходит без EXIF"_s);
    }
    return jpeg;
}

qsizetype ImageMetadata::pictureInMetadataAt(QByteArrayView jpeg)
{
    if (!jpeg.startsWith(QByteArrayView("\xff\xd8", 2)))
        return pictureSignatureIn(jpeg, 0, jpeg.size());
    const auto byteAt = [jpeg](qsizetype at) { return uchar(jpeg[at]); };
    // The TIFF header that opens the first EXIF segment is the EXIF itself;
    // a second such segment is no part of what the copy carries.
    bool exifSeen = false;
    qsizetype at = 2;
    while (at < jpeg.size()) {
        // What cannot be walked as segments counts as metadata to the end.
        if (at + 2 > jpeg.size() || byteAt(at) != 0xff)
            return pictureSignatureIn(jpeg, at, jpeg.size());
        const uchar marker = byteAt(at + 1);
        if (marker == 0xff) { // fill before a marker
            ++at;
            continue;
        }
        if (marker == 0xd8) // a picture starts again
            return at;
        if (marker == 0xd9) // the end of the picture: whatever follows is not the picture
            return pictureSignatureIn(jpeg, at + 2, jpeg.size());
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (at + 4 > jpeg.size())
            return pictureSignatureIn(jpeg, at, jpeg.size());
        const qsizetype end = at + 2 + ((byteAt(at + 2) << 8) | byteAt(at + 3));
        if (end < at + 4 || end > jpeg.size())
            return pictureSignatureIn(jpeg, at, jpeg.size());
        qsizetype from = at + 4;
        if (marker == 0xe1 && !exifSeen && isExifStart(jpeg.sliced(from, end - from))) {
            exifSeen = true;
            from += 7; // past the start of the TIFF header, which holds no other signature
        }
        const qsizetype found = pictureSignatureIn(jpeg, from, end);
        if (found >= 0)
            return found;
        at = end;
        if (marker != 0xda)
            continue;
        // The scan's data, up to the first marker that is neither a stuffed
        // zero nor a restart: the picture itself, not looked into.
        for (;;) {
            const void *ff = std::memchr(jpeg.data() + at, 0xff, size_t(jpeg.size() - at));
            if (!ff)
                return -1; // the data runs to the end
            at = static_cast<const char *>(ff) - jpeg.data();
            if (at + 1 >= jpeg.size())
                return -1;
            const uchar next = byteAt(at + 1);
            if (next != 0 && (next < 0xd0 || next > 0xd7))
                break;
            at += 2;
        }
    }
    return -1;
}

// Exiv2 decodes XMP as a side effect of reading any metadata; its toolkit
// must be started once, before the first worker reaches it, with a lock for
// the namespaces it registers later. Exiv2's warnings about broken metadata
// go to standard error, where thousands of odd files would bury the program's
// own log; the outcome (upright, no thumbnail) is what matters.
void ImageMetadata::prepareExiv2()
{
    static const bool prepared = [] {
        static std::recursive_mutex xmpMutex;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return Exiv2::XmpParser::initialize(&lockXmp, &xmpMutex);
    }();
    Q_UNUSED(prepared);
}

bool ImageMetadata::swapsAxes(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

QImage ImageMetadata::upright(const QImage &image, int orientation)
{
    // EXIF orientations as mirror-then-turn: 2 mirrors, 3 turns half way,
    // 4 flips, 5 flips and turns right, 6 turns right, 7 mirrors and turns
    // right, 8 turns left.
    const bool mirror = orientation == 2 || orientation == 7;
    const bool flip = orientation == 4 || orientation == 5;
    int degrees = 0;
    if (orientation == 3)
        degrees = 180;
    else if (orientation >= 5 && orientation <= 7)
        degrees = 90;
    else if (orientation == 8)
        degrees = 270;
    QImage result = (mirror || flip) ? image.mirrored(mirror, flip) : image;
    if (degrees != 0)
        result = result.transformed(QTransform().rotate(degrees));
    return result;
}
