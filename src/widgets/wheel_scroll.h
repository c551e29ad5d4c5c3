#pragma once

#include <QObject>

#include <functional>

class QAbstractScrollArea;

// How far a notch of a mouse wheel moves a scroll area. Qt moves a list in
// per-pixel mode by three of its "lines", each as tall as a row, so one
// notch over a list of large cards jumps a whole page; a strip that scrolls
// only sideways does not move at all under an ordinary vertical wheel.
// A touchpad's pixel deltas pass through as they are.
class WheelScroll : public QObject
{
    Q_OBJECT
public:
    enum class Direction { Vertical, Sideways };

    // A notch moves `area` by `pixelsPerNotch()` (asked anew each time: rows
    // change height with the window). Sideways: a vertical wheel moves the
    // horizontal scroll bar.
    static void install(QAbstractScrollArea *area, Direction direction, std::function<int()> pixelsPerNotch);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WheelScroll(QAbstractScrollArea *area, Direction direction, std::function<int()> pixelsPerNotch);

    QAbstractScrollArea *m_area;
    Direction m_direction;
    std::function<int()> m_pixelsPerNotch;
    qreal m_pending = 0; // pixels turned but not yet scrolled
};
