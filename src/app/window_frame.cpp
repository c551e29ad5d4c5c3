#include "window_frame.h"

QRectF initialWindowFrame(const QRectF &screenFrame)
{
    const QPointF centre = screenFrame.center();
    const qreal width = (screenFrame.right() - screenFrame.left()) * 0.8;
    const qreal height = (screenFrame.bottom() - screenFrame.top()) * 0.8;
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}
