#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

namespace Exiv2 {
class ExifData;
}

// The EXIF facts a picture is drawn by: how it stands and the thumbnail a
// camera stored in it, read with Exiv2 from bytes in memory (the head of a
// file, or all of it), so that what is read stays bounded by what was loaded.
//
// Exiv2 reports broken metadata by throwing; read() catches everything and
// keeps what was decoded before the throw, which is also how a head that
// ends inside the picture data still gives the EXIF segment at its start.
// Thread-safe.
struct ImageMetadata
{
    int orientation = 1;  // 1 to 8; anything else read counts as upright
    QByteArray thumbnail; // the bytes labelled as the EXIF thumbnail (IFD1), unchecked

    static ImageMetadata read(QByteArrayView bytes);
    // The orientation tag of EXIF data Exiv2 has read, by the same rule.
    // May throw, as Exiv2 does for a tag of an unexpected type.
    static int orientationOf(const Exiv2::ExifData &exif);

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
