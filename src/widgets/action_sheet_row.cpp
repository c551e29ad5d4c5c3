/*
 * Holds the drawing helpers shared by the sheet and the two widgets drawn with them. SheetBlock
 * fills a rounded rectangle behind the header and rows. ActionSheetRow is a push button that
 * paints itself, clipping its fill, hover and pressed shading to its block's rounded shape mapped
 * into its own coordinates. Its highlights therefore follow the corners even while the rows
 * scroll. A row given no block uses itself as the block.
 */
#include "widgets/action_sheet_row.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

using namespace Qt::StringLiterals;
using namespace SheetStyle;

namespace SheetStyle {

QFont sheetFont(QFont font, int pixelSize, QFont::Weight weight)
{
    // The font arrives by value, so the caller's font is left unchanged.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPainterPath roundedBlock(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, kRadius, kRadius);
    return path;
}

void styleThinScrollBar(QScrollBar *bar, QStringView margin)
{
    // %1 fills the bar's CSS margin. The add-line and sub-line heights of 0 remove the arrow
    // buttons, leaving only a translucent handle at least 32 px tall.
    bar->setStyleSheet(
            u"QScrollBar:vertical { background: transparent; width: 8px; margin: %1; }"
            "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 0.22); border-radius: 3px; min-height: 32px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s.arg(margin));
}

} // namespace SheetStyle

void SheetBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedBlock(rect()), QColor::fromRgba(kGroupColor));
}

ActionSheetRow::ActionSheetRow(const QString &label, QWidget *block, QWidget *parent)
    : QPushButton(parent)
    , m_label(label)
    , m_block(block ? block : this)
{
    QString shown = label;
    // Ampersands are doubled so that "A & B" shows literally. m_label keeps the original text, and
    // it is m_label that gets painted and announced.
    setText(shown.replace(u'&', "&&"_L1)); // a label is no mnemonic
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The row is fixed at kRowHeight (56 px).
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // long labels elide, never widen the sheet
    setFixedHeight(kRowHeight);
}

void ActionSheetRow::setLook(QRgb textColor, QFont::Weight weight, QColor fill, bool separatorAbove)
{
    m_textColor = QColor::fromRgba(textColor);
    m_fill = fill;
    m_separatorAbove = separatorAbove;
    // Action rows use an 18 px font.
    setFont(sheetFont(font(), 18, weight));
}

void ActionSheetRow::enterEvent(QEnterEvent *event)
{
    // WA_Hover is set in the constructor; repainting on enter and leave shows or clears the hover
    // shading.
    update();
    QPushButton::enterEvent(event);
}

void ActionSheetRow::leaveEvent(QEvent *event)
{
    update();
    QPushButton::leaveEvent(event);
}

void ActionSheetRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    area.addRect(rect());
    // mapTo(m_block, QPoint()) is the row's origin in block coordinates, and negating it moves the
    // block's rect to where it lies relative to the row. A row at y=112 in the block sees the
    // block at y=-112, so only rows at the block's edges get rounded corners.
    area = area.intersected(roundedBlock(QRectF(m_block->rect()).translated(-mapTo(m_block, QPoint()))));
    if (m_fill.isValid())
        painter.fillPath(area, m_fill);
    // Pressed shading replaces hover shading; both are painted over any fill.
    if (isDown())
        painter.fillPath(area, QColor::fromRgba(kPressedColor));
    else if (underMouse())
        painter.fillPath(area, QColor::fromRgba(kHoverColor));
    if (m_separatorAbove)
        painter.fillRect(QRectF(0, 0, width(), 1.0 / devicePixelRatioF()), QColor::fromRgba(kSeparatorColor));
    // The focus ring shows only once the window has seen a keyboard focus change, so mouse clicks
    // draw none.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(QColor::fromRgba(kActionColor), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), kRadius - 4, kRadius - 4);
    }

    // Room for the mark is kept on both sides of a checkable row, 14 + 8 = 22 px, so its text
    // stays centred whether or not the mark shows.
    const int markRoom = isCheckable() ? kMarkSize + kPadding / 2 : 0;
    const QRect textRect = rect().adjusted(kPadding + markRoom, 0, -kPadding - markRoom, 0);
    painter.setPen(m_textColor);
    painter.drawText(textRect, Qt::AlignCenter, fontMetrics().elidedText(m_label, Qt::ElideRight, textRect.width()));
    if (isChecked()) {
        // The mark is a two-stroke tick inside a 14 px box, placed kPadding from the right edge
        // and vertically centred; its points are fractions of the box.
        const QRectF box(width() - kPadding - kMarkSize, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
        QPainterPath mark(QPointF(box.left() + 0.05 * kMarkSize, box.top() + 0.55 * kMarkSize));
        mark.lineTo(box.left() + 0.36 * kMarkSize, box.top() + 0.85 * kMarkSize);
        mark.lineTo(box.left() + 0.95 * kMarkSize, box.top() + 0.15 * kMarkSize);
        painter.setPen(QPen(m_textColor, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(mark);
    }
}
