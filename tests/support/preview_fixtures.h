#pragma once

// Photos and pointer input for the tests of the full-size preview. Every
// picture is made by the test that uses it.

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <exiv2/exiv2.hpp>

#include "support/damaged_files.h"

namespace PreviewFixtures {

// A gradient with the photo's number across it.
inline QImage paintedPhoto(QSize size, int number)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv((number * 47) % 360, 80, 240));
    sky.setColorAt(1, QColor::fromHsv((number * 47 + 160) % 360, 140, 120));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(qMax(8, qMin(size.width(), size.height()) / 4));
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("IMG_%1").arg(number, 4, 10, QLatin1Char('0')));
    return image;
}

using DamagedFiles::forgedBmp;

inline QByteArray pngBytes(QSize size)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    paintedPhoto(size, 7).save(stream.device(), "PNG");
    return bytes;
}

inline QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Writes the EXIF orientation a viewer stands the picture up by.
inline void setOrientation(const QString &path, int orientation)
{
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    image->setExifData(exif);
    image->writeMetadata();
}

inline void sendWheel(QWidget *widget, QPointF at, int angleDelta)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// A drag that starts at the middle of the widget, in a few steps, through
// the window as the platform delivers it: whoever takes the press gets the
// rest. A slow one pauses before letting go, so it is no flick.
inline void drag(QWidget *widget, int dx, bool slow, int dy = 0)
{
    QWindow *window = widget->window()->windowHandle();
    const QPoint from = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    constexpr int steps = 6;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, from + QPoint(dx * i / steps, dy * i / steps));
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(dx, dy), slow ? 150 : -1);
}

} // namespace PreviewFixtures
