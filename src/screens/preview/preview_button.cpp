/*
 * Draws a round, half-transparent button holding a white chevron or cross, sized from the glyph
 * box plus a fixed margin. Clicks count only inside the disc. The disc darkens when hovered or
 * pressed, and a white ring shows keyboard focus. Arrow keys are ignored here so they reach the
 * preview behind.
 */
#include "screens/preview/preview_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// Padding between the glyph box and the disc's edge, on every side.
constexpr int s_margin = 8;
}

PreviewButton::PreviewButton(Glyph glyph, int glyphSize, const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_glyphSize(glyphSize)
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab only, so a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // Sized once here; the preview only moves the buttons afterwards.
    resize(sizeHint());
}

QSize PreviewButton::sizeHint() const
{
    // A 32-pixel glyph gives a 48 x 48 button.
    return {m_glyphSize + 2 * s_margin, m_glyphSize + 2 * s_margin};
}

bool PreviewButton::hitButton(const QPoint &pos) const
{
    const QPointF offset = QPointF(pos) - QRectF(rect()).center();
    // A point counts when its distance from the centre is within half the width, compared squared
    // to avoid a root. On a 48-pixel button, the corner pixel lies about 33.9 from the centre, so
    // it misses.
    return offset.x() * offset.x() + offset.y() * offset.y() <= width() * width() / 4.0;
}

void PreviewButton::keyPressEvent(QKeyEvent *event)
{
    // The arrows page the preview, whichever of its buttons has the focus;
    // a plain button would move the focus with them.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // An ignored key event goes on to the parent widget.
        event->ignore();
        break;
    default:
        QAbstractButton::keyPressEvent(event);
        break;
    }
}

void PreviewButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the antialiased edge is not clipped at the widget's border.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Darkest while pressed, lighter when hovered, and half opacity at rest.
    const int alpha = isDown() ? 200 : underMouse() ? 160 : 128;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, alpha));
    p.drawEllipse(disc);
    // The ring shows only once the focus has moved by keyboard, not when a click gave the focus.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc.adjusted(1, 1, -1, -1));
    }

    // Drawn on a 24 x 24 grid scaled to the glyph's box.
    const QRectF box(s_margin, s_margin, m_glyphSize, m_glyphSize);
    p.translate(box.topLeft());
    // With a 32-pixel box the scale is 32/24, so the 2.4-wide pen is drawn 3.2 pixels wide.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (m_glyph) {
    case Glyph::Previous:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
    case Glyph::Next:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
}
