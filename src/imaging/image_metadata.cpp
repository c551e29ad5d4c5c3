#include "image_metadata.h"

#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <exception>
#include <mutex>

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

} // namespace

ImageMetadata ImageMetadata::read(QByteArrayView bytes)
{
    ImageMetadata metadata;
    if (bytes.isEmpty())
        return metadata;
    prepareExiv2();
    Exiv2::Image::AutoPtr image;
    try {
        // Exiv2 reads the buffer in place.
        image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.data()), long(bytes.size()));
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
    try {
        const Exiv2::ExifData &exif = image->exifData();
        metadata.orientation = orientationOf(exif);
        metadata.thumbnail = thumbnailOf(exif);
    } catch (...) {
        // A tag of an unexpected type or a thumbnail whose offsets lie
        // outside the data: no thumbnail, upright.
    }
    return metadata;
}

int ImageMetadata::orientationOf(const Exiv2::ExifData &exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() < 1)
        return 1;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? int(value) : 1;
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
