#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <memory>

namespace Exiv2 {
class ExifData;
}

// The metadata a picture is drawn by: how it stands, the thumbnail a camera
// stored in it, the colour profile its pixels are in, and the EXIF a copy of
// it carries along, read with Exiv2 from
// bytes in memory (the head of a file, or all of it), so that what is read
// stays bounded by what was loaded. Every use of Exiv2 goes through here.
//
// Exiv2 reports broken metadata by throwing; read() catches everything and
// keeps what was decoded before the throw, which is also how a head that
// ends inside the picture data still gives the EXIF segment at its start.
// Thread-safe.
struct ImageMetadata
{
    int orientation = 1;  // 1 to 8; anything else read counts as upright
    QByteArray thumbnail; // the bytes labelled as the EXIF thumbnail (IFD1), unchecked
    // The embedded ICC profile (JPEG APP2, PNG iCCP, WebP ICCP), unchecked;
    // empty when there is none or it is larger than ColourProfile accepts.
    QByteArray iccProfile;
    // The whole EXIF as read, for a copy to carry; only when asked for.
    std::shared_ptr<const Exiv2::ExifData> exif;

    enum class Keep { Drawing, Exif };
    static ImageMetadata read(QByteArrayView bytes, Keep keep = Keep::Drawing);

    // A JPEG made from the picture `source` was read from, with the part of
    // the source's EXIF that cannot hold a picture written into it: capture
    // time, camera and lens, exposure, artist and copyright, colour space,
    // each in the shape its kind allows. The pixels now stand upright at
    // `size`, and the tags say so. Everything else stays behind, since any
    // other tag may hold the photo without what the copy added; IPTC and
    // XMP never travel. A copy whose metadata still holds a picture stream
    // (pictureInMetadataAt) or a preview Exiv2 finds goes without EXIF, as
    // does one whose EXIF cannot be written (larger than a JPEG segment
    // holds, or broken); the reason is logged. A copy whose pixels were
    // brought to sRGB (`convertedToSrgb`) says so in its colour tags.
    static QByteArray withExifOf(const QByteArray &jpeg, const ImageMetadata &source, QSize size, bool convertedToSrgb);

    // Where a JPEG, PNG or TIFF stream starts in the metadata of JPEG bytes
    // (every marker segment, and whatever follows the end of the picture),
    // not counting the picture's own start and the TIFF header that opens
    // its EXIF; -1 for none. Bytes that cannot be walked as segments count
    // as metadata. Reads the bytes alone, without Exiv2.
    static qsizetype pictureInMetadataAt(QByteArrayView jpeg);

    // What tells one camera's shot from another's when the pixels agree: the
    // EXIF capture time (DateTimeOriginal) and the camera's serial (the
    // standard tags or the maker's own, as Exiv2 finds them), read from the
    // head of a file; empty texts for what is missing or unreadable.
    struct CaptureStamp
    {
        QByteArray captureTime;
        QByteArray cameraSerial;
    };
    static CaptureStamp captureStampOf(QByteArrayView head);

    // Sets Exiv2 up for use from many threads (its XMP toolkit needs a lock
    // and a single start) and mutes its warnings about broken files. read()
    // does it on first use; other code that runs Exiv2 on worker threads
    // calls it before the first one starts.
    static void prepareExiv2();

    // Whether the picture is stored on its side (orientations 5 to 8).
    static bool swapsAxes(int orientation);
    // The stored picture turned and mirrored to stand upright.
    static QImage upright(const QImage &image, int orientation);
};
