#include "wheel_scroll.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

void WheelScroll::install(QAbstractScrollArea *area, Direction direction, std::function<int()> pixelsPerNotch)
{
    // Owned by the area: it goes with it.
    auto *filter = new WheelScroll(area, direction, std::move(pixelsPerNotch));
    area->viewport()->installEventFilter(filter);
}

WheelScroll::WheelScroll(QAbstractScrollArea *area, Direction direction, std::function<int()> pixelsPerNotch)
    : QObject(area)
    , m_area(area)
    , m_direction(direction)
    , m_pixelsPerNotch(std::move(pixelsPerNotch))
{
}

bool WheelScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const auto *wheel = static_cast<QWheelEvent *>(event);
    const QPoint angle = wheel->angleDelta();
    const QPoint pixels = wheel->pixelDelta();
    const bool vertical = qAbs(angle.y()) >= qAbs(angle.x());
    // A sideways swipe over a vertical list is Qt's to handle; a sideways
    // strip takes a wheel either way.
    if (m_direction == Direction::Vertical && !vertical)
        return false;
    qreal delta = 0;
    if (!pixels.isNull()) {
        delta = vertical ? pixels.y() : pixels.x();
    } else {
        // A notch is 120 eighths of a degree; high-resolution wheels send
        // fractions of one, which add up.
        m_pending += (vertical ? angle.y() : angle.x()) * qreal(m_pixelsPerNotch()) / 120;
        delta = std::trunc(m_pending);
        m_pending -= delta;
    }
    QScrollBar *bar = m_direction == Direction::Vertical ? m_area->verticalScrollBar() : m_area->horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before - int(delta));
    // At either end the wheel goes on to what holds the area, as Qt's does.
    if (bar->value() == before && int(delta) != 0) {
        m_pending = 0;
        return false;
    }
    return true;
}
