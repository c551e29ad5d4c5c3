#pragma once

#include <QColor>
#include <QPoint>

class QImage;

// Burns a tint into a picture the way QPainter's colour-burn mode does over
// opaque pixels (darkening towards the tint, keeping the detail), through
// one table per channel instead of a division per pixel: a large tile's tint
// costs a tenth of a millisecond where the painter's general path takes
// several. Pixels that are not opaque take the general formula. The image
// must be Format_ARGB32_Premultiplied or Format_RGB32.
void burnTint(QImage &image, const QColor &tint);

// The same, burnt while copying an opaque picture (Format_RGB32) into
// `target` with its top-left at `offset` (at or above and left of the
// target's origin, so the picture covers it): one pass over the pixels
// instead of a copy and a burn.
void copyBurnt(const QImage &picture, QPoint offset, QImage &target, const QColor &tint);
