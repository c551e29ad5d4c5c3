#pragma once

#include <QImage>
#include <QSize>

// Stretches a small picture over a larger size by bilinear interpolation, as
// Qt's smooth transformation does when enlarging, in a fraction of its time:
// a camera's 160-pixel thumbnail over a large tile takes about a millisecond
// rather than six. The result is Format_RGB32 (alpha is dropped; other
// formats are converted first). When `size` is not larger than the picture
// on both sides, Qt's smooth transformation does the work.
QImage enlarged(const QImage &picture, QSize size);

// The same bilinear interpolation at any size. Shrinking to two thirds or
// more it looks like Qt's smooth transformation at a fraction of its cost;
// shrinking further it blurs less than it should, and towards half it would
// skip pixels: Qt's smooth transformation is the one to use there.
QImage resampled(const QImage &picture, QSize size);
