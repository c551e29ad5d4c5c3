#include "screens/order_picker_delegate.h"

#include "screens/order_picker_model.h"
#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr qreal s_gap = 6;       // between two cards
constexpr qreal s_rowPadding = 12;
constexpr qreal s_mark = 24;
constexpr qreal s_rowRadius = 10;

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void paintMark(QPainter &p, const QRectF &box, bool ticked, bool dark)
{
    const QColor colour = QColor::fromRgba(dark ? Colors::accent : Colors::disabledGrey);
    if (!ticked) {
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        return;
    }
    // The icon's disc leaves a margin; grown so the disc fills the box.
    const qreal grow = box.width() / 10;
    paintIcon(p, IconKind::CheckFilled, box.adjusted(-grow, -grow, grow, grow), colour);
}

} // namespace

OrderPickerDelegate::OrderPickerDelegate(const OrderPickerModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

QRectF OrderPickerDelegate::cardRect(const QRectF &item)
{
    return item.adjusted(1, s_gap / 2, -1, -s_gap / 2);
}

QRectF OrderPickerDelegate::markArea(const QRectF &item)
{
    const QRectF card = cardRect(item);
    return QRectF(card.left(), card.top(), s_rowPadding * 2 + s_mark, card.height());
}

QSize OrderPickerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), rowHeight);
}

void OrderPickerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const OrderPickerRow &row = m_model->row(index.row());
    const bool ticked = m_model->isTicked(index.row());
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!row.enabled)
        p.setOpacity(0.5);

    const QRectF card = cardRect(QRectF(option.rect));
    const qreal border = ticked ? 2 : 1;
    p.setPen(QPen(QColor::fromRgba(ticked ? Colors::accent : Colors::border), border));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card.adjusted(border / 2, border / 2, -border / 2, -border / 2), s_rowRadius, s_rowRadius);
    // The ring only once the keyboard is in use, as elsewhere in the program.
    const bool keyboard = option.widget && option.widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    if (keyboard && (option.state & QStyle::State_HasFocus)) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(3, 3, -3, -3), s_rowRadius - 3, s_rowRadius - 3);
    }

    const QRectF mark(card.left() + s_rowPadding, card.center().y() - s_mark / 2, s_mark, s_mark);
    paintMark(p, mark, ticked, row.hasPhotos);

    const QFont countFont = sized(option.font, 14, QFont::DemiBold);
    const QString count = OrderPickerModel::countText(row);
    const qreal countWidth = QFontMetricsF(countFont).horizontalAdvance(count);
    const QRectF countRect(card.right() - s_rowPadding - countWidth, card.top(), countWidth, card.height());
    p.setFont(countFont);
    p.setPen(QColor::fromRgba(row.hasPhotos ? Colors::accent : Colors::grey));
    p.drawText(countRect, Qt::AlignVCenter | Qt::AlignRight, count);

    const qreal textLeft = mark.right() + s_rowPadding;
    const qreal textWidth = qMax<qreal>(0, countRect.left() - s_rowPadding - textLeft);
    const QFont titleFont = sized(option.font, 15, QFont::DemiBold);
    const QFont descriptionFont = sized(option.font, 12);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF descriptionMetrics(descriptionFont);
    const bool hasDescription = !row.description.isEmpty();
    const qreal textHeight = titleMetrics.height() + (hasDescription ? 2 + descriptionMetrics.height() : 0);
    qreal y = card.center().y() - textHeight / 2;
    p.setFont(titleFont);
    p.setPen(QColor::fromRgba(Colors::text));
    const QString title = QStringLiteral("Заказ №") + row.orderId;
    p.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    if (hasDescription) {
        y += titleMetrics.height() + 2;
        // One line: breaks in the backend's text would otherwise start new ones.
        const QString description = row.description.simplified();
        p.setFont(descriptionFont);
        p.setPen(QColor::fromRgba(Colors::grey));
        p.drawText(QRectF(textLeft, y, textWidth, descriptionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   descriptionMetrics.elidedText(description, Qt::ElideRight, textWidth));
    }
    p.restore();
}

bool OrderPickerDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPointF at = mouse->position();
        if (mouse->button() != Qt::LeftButton || !cardRect(QRectF(option.rect)).contains(at))
            return false;
        if (markArea(QRectF(option.rect)).contains(at))
            Q_EMIT markTapped(index.row());
        else
            Q_EMIT rowTapped(index.row());
        return true;
    }
    default:
        return false;
    }
}
