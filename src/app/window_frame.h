#pragma once

#include <QRectF>

// The first frame of the main window: 0.8 of the screen's frame in each
// direction, centred on it. Fractions are kept; the caller rounds where the
// platform wants whole pixels.
QRectF initialWindowFrame(const QRectF &screenFrame);
