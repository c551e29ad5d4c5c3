/*
 * Turns a picture number into PNG bytes. png() first checks the number against count and returns a
 * cached encoding when there is one. Otherwise draw() paints a 400×400 scene, and png() stores its
 * PNG encoding in m_cache, so later requests for the same number skip both painting and encoding.
 */
#include "demo_pictures.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

std::optional<QByteArray> DemoPictures::png(int number)
{
    // Numbers outside 1..count, such as 0 or 404, give nullopt and are never drawn or cached.
    if (number < 1 || number > count)
        return std::nullopt;
    if (const auto cached = m_cache.constFind(number); cached != m_cache.constEnd())
        return *cached;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    draw(number).save(&buffer, "PNG");
    m_cache.insert(number, bytes);
    return bytes;
}

QImage DemoPictures::draw(int number)
{
    // Shapes only: text would need a font database, which a console server
    // without a QGuiApplication does not have.
    constexpr int side = 400;
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // Every colour and offset derives from the number, so each picture differs; number 3 gives hue
    // 141 and a sun centred at x = 80 + 111 = 191.
    const int hue = (number * 47) % 360;
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 255));
    painter.fillRect(image.rect(), sky);

    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 255));
    painter.drawEllipse(QPointF(80 + (number * 37) % 240, 90), 42, 42);

    QPainterPath hills;
    hills.moveTo(0, 300);
    hills.cubicTo(100, 220 + (number % 4) * 10, 220, 340, side, 260);
    hills.lineTo(side, side);
    hills.lineTo(0, side);
    hills.closeSubpath();
    painter.setBrush(QColor::fromHsv((hue + 100) % 360, 170, 150));
    painter.drawPath(hills);

    // A figure standing on the hill, nudged per picture.
    const qreal x = 150 + (number * 53) % 120;
    painter.setBrush(QColor::fromHsv((hue + 250) % 360, 180, 110));
    painter.drawRoundedRect(QRectF(x - 22, 230, 44, 90), 14, 14);
    painter.setBrush(QColor(240, 205, 170));
    painter.drawEllipse(QPointF(x, 210), 22, 22);
    return image;
}
