/*
 * Paints a fixed set of vector icons with QPainter and turns them into QIcons. paintIcon maps a 24
 * by 24 design grid onto the requested rectangle and draws the chosen kind in the stroke colour.
 * It uses the mark colour for cut-outs and for symbols over filled shapes. drawnIcon renders an
 * icon at one and two device pixels per unit and bundles both pixmaps into one icon.
 */
#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Every icon is drawn on a 24 x 24 grid scaled into the target rectangle.
void exclamation(QPainter &p, const QColor &color, qreal top, qreal bottom)
{
    // The stem runs from top to bottom and the dot sits 3.6 units below it. The function leaves
    // the pen off and the brush set, and each caller's case ends right after the call.
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, top), QPointF(12, bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, bottom + 3.6), 1.3, 1.3);
}

} // namespace

void paintIcon(QPainter &painter, IconKind kind, const QRectF &rect, const QColor &color, const QColor &mark)
{
    QPainter &p = painter;
    // Saved here and restored at the end, so the transform, pen and brush changes never reach the
    // caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    // A 48 by 48 rectangle scales by 2, so the 1.8-unit stroke comes out 3.6 pixels wide. A
    // rectangle that is not square stretches the icon.
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    const QPen stroke(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);

    switch (kind) {
    case IconKind::Refresh: {
        // Angles are in sixteenths of a degree. The arc starts at 60 degrees and runs 280, which
        // leaves an 80-degree gap on the right. The arrow head is drawn near the arc's start.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(15.2, 2.8);
        head.lineTo(19.6, 5.6);
        head.lineTo(15.0, 8.4);
        p.drawPath(head);
        break;
    }
    case IconKind::Sliders:
        for (const auto &[y, knob] : {std::pair{6.0, 15.0}, {12.0, 8.0}, {18.0, 13.0}}) {
            p.drawLine(QPointF(3, y), QPointF(21, y));
            // The white fill makes each knob hide the line running under it. The brush goes back
            // to none before the next line is drawn.
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(knob, y), 2.4, 2.4);
            p.setBrush(Qt::NoBrush);
        }
        break;
    case IconKind::Document: {
        QPainterPath page;
        page.moveTo(6, 2.5);
        page.lineTo(14, 2.5);
        page.lineTo(19, 7.5);
        page.lineTo(19, 21.5);
        page.lineTo(6, 21.5);
        page.closeSubpath();
        p.drawPath(page);
        // The page's top right is cut from (14, 2.5) to (19, 7.5), and this polyline draws the
        // fold's inner edges.
        p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
        p.drawLine(QPointF(9, 12), QPointF(16, 12));
        p.drawLine(QPointF(9, 15.5), QPointF(16, 15.5));
        p.drawLine(QPointF(9, 19), QPointF(13, 19));
        break;
    }
    case IconKind::Image:
    case IconKind::BrokenImage: {
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawEllipse(QPointF(8.5, 9), 1.6, 1.6);
        p.drawPolyline(QPolygonF(
                {QPointF(3.5, 17.5), QPointF(9, 12.5), QPointF(12.5, 15.5), QPointF(15.5, 12.5), QPointF(20.5, 17)}));
        if (kind == IconKind::BrokenImage) {
            // Torn across in the background colour: the picture did not arrive.
            p.setPen(QPen(mark, 3.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            p.drawPolyline(QPolygonF({QPointF(14, 2), QPointF(11, 8.5), QPointF(15, 13), QPointF(11.5, 22)}));
            p.setPen(stroke);
        }
        break;
    }
    case IconKind::Warning: {
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(22.5, 21);
        triangle.lineTo(1.5, 21);
        triangle.closeSubpath();
        // The triangle is filled and outlined in the same colour; its thinner, round-joined pen
        // softens the corners. The "!" is always white, whatever mark is.
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(triangle);
        exclamation(p, Qt::white, 9, 14.5);
        break;
    }
    case IconKind::Info:
        // Here the dot sits above the stem, so the "i" is drawn directly rather than through
        // exclamation.
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.4), 1.3, 1.3);
        break;
    case IconKind::AlertFilled: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(disc);
        exclamation(p, mark, 6.5, 13.5);
        break;
    }
    case IconKind::AlertOutline:
        p.drawEllipse(QPointF(12, 12), 9.2, 9.2);
        exclamation(p, color, 6.8, 13.3);
        break;
    case IconKind::Folder: {
        QPainterPath folder;
        folder.moveTo(3, 6.5);
        folder.lineTo(9.5, 6.5);
        folder.lineTo(11.5, 8.5);
        folder.lineTo(21, 8.5);
        folder.lineTo(21, 18.5);
        folder.lineTo(3, 18.5);
        folder.closeSubpath();
        p.drawPath(folder);
        break;
    }
    case IconKind::Calendar:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15), 2.5, 2.5);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
        p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
        break;
    case IconKind::ChevronDown:
        p.drawPolyline(QPolygonF({QPointF(6, 9.5), QPointF(12, 15.5), QPointF(18, 9.5)}));
        break;
    case IconKind::CloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(7, 18);
        cloud.cubicTo(2.5, 18, 2.5, 11.5, 7, 11.5);
        cloud.cubicTo(7.5, 6, 15.5, 5, 17, 10);
        cloud.cubicTo(21.5, 10, 22, 18, 17, 18);
        p.drawPath(cloud);
        p.drawLine(QPointF(12, 20), QPointF(12, 12.5));
        p.drawPolyline(QPolygonF({QPointF(9.5, 15), QPointF(12, 12.5), QPointF(14.5, 15)}));
        break;
    }
    case IconKind::PhotoStack:
        p.drawRoundedRect(QRectF(7, 3.5, 13.5, 11.5), 2, 2);
        p.drawPolyline(QPolygonF(
                {QPointF(4.5, 7.5), QPointF(3.5, 7.5), QPointF(3.5, 20.5), QPointF(16.5, 20.5), QPointF(16.5, 17.5)}));
        p.drawPolyline(
                QPolygonF({QPointF(9, 13), QPointF(12, 9.5), QPointF(14, 11.5), QPointF(15.5, 10), QPointF(18.5, 13)}));
        break;
    case IconKind::PersonFilled: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(disc);
        p.setBrush(mark);
        // The head is filled in the mark colour, with the pen still off from drawing the disc.
        p.drawEllipse(QPointF(12, 9.3), 3.7, 3.7);
        // Shoulders: the top of a wide oval, cut off by the disc's edge.
        QPainterPath shoulders;
        shoulders.addEllipse(QPointF(12, 21.8), 7.4, 6.2);
        // The shoulder oval reaches down to 28 units, past the disc's bottom at 22. Intersecting
        // keeps only the part inside the disc.
        p.drawPath(shoulders.intersected(disc));
        break;
    }
    case IconKind::PaperPlane: {
        QPainterPath plane;
        plane.moveTo(21.5, 2.5);
        plane.lineTo(2.5, 10.2);
        plane.lineTo(10.2, 13.8);
        plane.lineTo(13.8, 21.5);
        plane.closeSubpath();
        p.drawPath(plane);
        // The fold from the tail to the nose.
        p.drawLine(QPointF(10.2, 13.8), QPointF(21.5, 2.5));
        break;
    }
    case IconKind::CheckFilled: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // The disc is filled without an outline. The check is then stroked in the mark colour with
        // no brush, so the polyline is not filled into a triangle.
        p.setPen(QPen(mark, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(7, 12.4), QPointF(10.6, 16), QPointF(17, 8.6)}));
        break;
    }
    }
    p.restore();
}

QIcon drawnIcon(IconKind kind, const QColor &color, int size)
{
    QIcon icon;
    // One pixmap is made per ratio: at the default size of 24, these are 24 by 24 and 48 by 48
    // device pixels. Each is tagged with its ratio, so the icon can pick the sharper one on a
    // high-density screen.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's pixels are undefined, so it is cleared to transparent before painting.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintIcon(painter, kind, QRectF(0, 0, size, size), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
