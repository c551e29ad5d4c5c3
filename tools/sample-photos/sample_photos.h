#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Generated photos as cameras write them: a JPEG with EXIF (make, model, the
// orientation tag, always present) and a 160×120 JPEG thumbnail in IFD1, the
// picture fitted into it with black bars. Used by the demo's sample folder
// and by benchmarks that need folders of camera-sized files.
//
// Painting uses fonts: a QGuiApplication must exist.
namespace SamplePhotos {

// A frame that tells itself apart from its neighbours: a colour wash by index,
// a sun, and the file's number. Lying on its side, it is stored turned a
// quarter to the left, as a camera stores a portrait shot (orientation 6).
QImage paintFrame(int index, QSize size, bool lyingOnItsSide);

// The thumbnail a camera stores for these pixels: 160×120, black bars.
QByteArray cameraThumbnail(const QImage &stored);

// Writes `stored` as a camera JPEG with the given EXIF orientation.
bool writeCameraJpeg(const QString &path, const QImage &stored, int orientation, int quality = 88);

// A 6000×4000 (24 MP) photo with fine grain throughout, so that it weighs and
// decodes like a real one; every fifth stands on its side (orientation 6).
bool writeCameraSizeJpeg(const QString &path, int index);

} // namespace SamplePhotos
