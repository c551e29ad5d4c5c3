/*
 * Draws a push button that switches between an idle and a busy look. setBusy changes the text,
 * accessible name and enabled state, and starts or stops a 40 ms timer whose ticks advance
 * m_spinnerAngle. paintEvent draws the rounded fill and the focus ring, then centres either the
 * refresh icon or a spinning arc, followed by the text, as one group.
 */
#include "refresh_button.h"

#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

RefreshButton::RefreshButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // 24 degrees every 40 ms turns the arc fully in 15 ticks, or 600 ms.
    m_spinner.setInterval(40);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 24) % 360;
        update();
    });
    // Sets the initial text and accessible name through the same path as later changes.
    setBusy(false);
}

void RefreshButton::setBusy(bool busy)
{
    m_busy = busy;
    setText(busy ? QStringLiteral("Обновление...") : QStringLiteral("Обновить"));
    setAccessibleName(text());
    // Disabled while busy, so it cannot be clicked again until setBusy(false).
    setEnabled(!busy);
    if (busy)
        m_spinner.start();
    else
        m_spinner.stop();
    update();
}

QSize RefreshButton::sizeHint() const
{
    return QSize(120, 38);
}

void RefreshButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Colors::accentColor;
    // Disabled wins over pressed, and pressed wins over hover.
    if (!isEnabled())
        fill.setAlphaF(0.55);
    else if (isDown())
        fill = fill.darker(130);
    else if (underMouse())
        fill = fill.lighter(125);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }

    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    // Measured with the 13 px painting font, not the widget's own font.
    const int textWidth = QFontMetrics(f).horizontalAdvance(text());
    const int iconSize = 16;
    const int gap = 8;
    // Centres icon, gap and text together: width 120 with text 60 wide gives left = (120 - 16 - 8
    // - 60) / 2 = 18.
    const int left = (width() - iconSize - gap - textWidth) / 2;
    const QRectF iconRect(left, (height() - iconSize) / 2.0, iconSize, iconSize);
    if (m_busy) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc takes angles in sixteenths of a degree; the negated start moves the arc
        // clockwise as the angle grows, and the 270-degree span leaves a gap that shows the
        // turning.
        p.drawArc(iconRect.adjusted(1.5, 1.5, -1.5, -1.5), -m_spinnerAngle * 16, 270 * 16);
    } else {
        paintIcon(p, IconKind::Refresh, iconRect, Qt::white);
    }
    p.setPen(Qt::white);
    p.drawText(QRectF(left + iconSize + gap, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
