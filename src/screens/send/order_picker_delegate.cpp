#include "screens/send/order_picker_delegate.h"

#include "screens/send/order_picker_model.h"
#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr qreal s_gap = 6; // between two cards
constexpr qreal s_rowPadding = 12;
constexpr qreal s_mark = 24;
constexpr qreal s_rowRadius = 10;
constexpr qreal s_textLeft = s_rowPadding + s_mark + s_rowPadding; // from the card's left edge
constexpr qreal s_bandTop = -4;  // the band's line, from the bottom of the usual row's content
constexpr qreal s_bandLine = 16; // "Возможно, уже отправлены" line
constexpr qreal s_bandButton = 26;
constexpr qreal s_bandGap = 6; // between the line and the buttons, and between the buttons
constexpr qreal s_buttonPadding = 10;
constexpr qreal s_buttonRadius = 7;

const QString &resendText()
{
    static const QString text = QStringLiteral("Отправить снова");
    return text;
}

const QString &countAsSentText()
{
    static const QString text = QStringLiteral("Считать отправленными");
    return text;
}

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

QFont buttonFont(const QFont &base)
{
    return sized(base, 12, QFont::DemiBold);
}

// The part of the card that every row has: mark, title, description, count.
QRectF headRect(const QRectF &card)
{
    return QRectF(card.left(), card.top(), card.width(), OrderPickerDelegate::rowHeight - s_gap);
}

void paintButton(QPainter &p, const QRectF &box, const QString &text, const QFont &font, bool enabled)
{
    p.setPen(QPen(QColor::fromRgba(enabled ? Colors::border : Colors::separator), 1));
    p.setBrush(enabled ? QColor(Qt::white) : QColor::fromRgba(Colors::groupedBackground));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), s_buttonRadius, s_buttonRadius);
    p.setFont(font);
    p.setPen(QColor::fromRgba(enabled ? Colors::blue : Colors::disabledGrey));
    p.drawText(box, Qt::AlignCenter, text);
}

// A line below the head: an icon, then a short text cut to the room.
void paintLine(QPainter &p, IconKind icon, QRgb iconColour, const QString &text, const QFont &base, const QRectF &box)
{
    const QRectF mark(box.left(), box.top() + (box.height() - 14) / 2, 14, 14);
    paintIcon(p, icon, mark, QColor::fromRgba(iconColour));
    const QFont font = sized(base, 12, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QRectF room(mark.right() + 6, box.top(), qMax<qreal>(0, box.right() - mark.right() - 6), box.height());
    p.setFont(font);
    p.setPen(QColor::fromRgba(Colors::secondaryText));
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, room.width()));
}

// The count at the right of the head; answers where it begins.
qreal paintCount(QPainter &p, const OrderPickerRow &row, const QFont &base, const QRectF &head, qreal right)
{
    // An order short of photos says below it how many more it needs,
    // readable even on a dimmed row.
    const QFont countFont = sized(base, 14, QFont::DemiBold);
    const QFont shortFont = sized(base, 12, QFont::DemiBold);
    const QFontMetricsF countMetrics(countFont);
    const QFontMetricsF shortMetrics(shortFont);
    const QString count = OrderPickerModel::countText(row);
    const QString missing = OrderPickerModel::shortText(row);
    const qreal width = qMax(countMetrics.horizontalAdvance(count),
                             missing.isEmpty() ? 0.0 : shortMetrics.horizontalAdvance(missing));
    const qreal left = right - width;
    const qreal height = countMetrics.height() + (missing.isEmpty() ? 0 : 2 + shortMetrics.height());
    const qreal top = head.center().y() - height / 2;
    p.setFont(countFont);
    // Grey while the files on disk are being counted: the number may drop.
    p.setPen(QColor::fromRgba(row.hasPhotos && row.uncountedPhotos.isEmpty() ? Colors::accent : Colors::grey));
    p.drawText(QRectF(left, top, width, countMetrics.height()), Qt::AlignVCenter | Qt::AlignRight, count);
    if (!missing.isEmpty()) {
        const qreal opacity = p.opacity();
        p.setOpacity(1.0);
        p.setFont(shortFont);
        p.setPen(QColor::fromRgba(Colors::secondaryText));
        p.drawText(QRectF(left, top + countMetrics.height() + 2, width, shortMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignRight, missing);
        p.setOpacity(opacity);
    }
    return left;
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

QRectF OrderPickerDelegate::resolveButtonArea(const QRectF &item, bool countAsSent, const QFont &font)
{
    // Both buttons sit side by side under the band's line, left-aligned with
    // the title.
    const QRectF head = headRect(cardRect(item));
    const QFontMetricsF metrics(buttonFont(font));
    const qreal resendWidth = metrics.horizontalAdvance(resendText()) + 2 * s_buttonPadding;
    const qreal top = head.bottom() + s_bandTop + s_bandLine + s_bandGap;
    const qreal left = head.left() + s_textLeft;
    if (!countAsSent)
        return QRectF(left, top, resendWidth, s_bandButton);
    return QRectF(left + resendWidth + s_bandGap, top,
                  metrics.horizontalAdvance(countAsSentText()) + 2 * s_buttonPadding, s_bandButton);
}

int OrderPickerDelegate::heightOf(const OrderPickerRow &row)
{
    return rowHeight + (row.maybeSentCount > 0 ? maybeSentHeight : 0)
            + (row.sentElsewhereCount > 0 ? sentElsewhereHeight : 0);
}

int OrderPickerDelegate::listHeight(const OrderPickerModel &model, int upTo)
{
    int height = 0;
    for (int i = 0; i < model.rowCount() && height < upTo; ++i)
        height += heightOf(model.row(i));
    return qMin(height, upTo);
}

QSize OrderPickerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool known = index.isValid() && index.row() < m_model->rowCount();
    return QSize(option.rect.width(), known ? heightOf(m_model->row(index.row())) : rowHeight);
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
    const bool bandButtonFocused = m_showsButtons && m_focusedButton >= 0 && row.maybeSentCount > 0;
    const bool focused = keyboard && (option.state & QStyle::State_HasFocus);
    if (focused && !bandButtonFocused) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(3, 3, -3, -3), s_rowRadius - 3, s_rowRadius - 3);
    }

    const QRectF head = headRect(card);
    const QRectF mark(card.left() + s_rowPadding, head.center().y() - s_mark / 2, s_mark, s_mark);
    paintMark(p, mark, ticked, row.isChoosable());

    const qreal countLeft = paintCount(p, row, option.font, head, card.right() - s_rowPadding);
    const qreal textLeft = card.left() + s_textLeft;
    const qreal textWidth = qMax<qreal>(0, countLeft - s_rowPadding - textLeft);
    const QFont titleFont = sized(option.font, 15, QFont::DemiBold);
    const QFont descriptionFont = sized(option.font, 12);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF descriptionMetrics(descriptionFont);
    const bool hasDescription = !row.description.isEmpty();
    const qreal textHeight = titleMetrics.height() + (hasDescription ? 2 + descriptionMetrics.height() : 0);
    qreal y = head.center().y() - textHeight / 2;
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
    if (row.sentElsewhereCount > 0) {
        const qreal top = head.bottom() + s_bandTop + (row.maybeSentCount > 0 ? maybeSentHeight : 0);
        paintLine(p, IconKind::Info, Colors::grey, OrderPickerModel::sentElsewhereText(row), option.font,
                  QRectF(textLeft, top, card.right() - s_rowPadding - textLeft, s_bandLine));
    }
    if (row.maybeSentCount > 0)
        paintMaybeSent(p, option, index.row(), textLeft, head.bottom() + s_bandTop, focused ? m_focusedButton : -1);
    p.restore();
}

void OrderPickerDelegate::paintMaybeSent(QPainter &p, const QStyleOptionViewItem &option, int index, qreal left,
                                         qreal top, int focusedButton) const
{
    // The photographer has to answer this even for a dimmed row.
    p.setOpacity(1.0);
    const OrderPickerRow &row = m_model->row(index);
    const QRectF item(option.rect);
    const qreal right = cardRect(item).right() - s_rowPadding;
    paintLine(p, IconKind::Warning, Colors::orange, OrderPickerModel::maybeSentText(row), option.font,
              QRectF(left, top, qMax<qreal>(0, right - left), s_bandLine));

    if (!m_showsButtons)
        return;
    const bool enabled = !m_model->isResolving(index);
    const QFont font = buttonFont(option.font);
    for (const bool countAsSent : {false, true}) {
        const QRectF box = resolveButtonArea(item, countAsSent, option.font);
        paintButton(p, box, countAsSent ? countAsSentText() : resendText(), font, enabled);
        if (focusedButton == int(countAsSent)) {
            p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(-2, -2, 2, 2), s_buttonRadius + 2, s_buttonRadius + 2);
        }
    }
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
        if (m_showsButtons && index.row() < m_model->rowCount() && m_model->row(index.row()).maybeSentCount > 0) {
            for (const bool countAsSent : {false, true}) {
                if (resolveButtonArea(QRectF(option.rect), countAsSent, option.font).contains(at)) {
                    if (!m_model->isResolving(index.row()))
                        Q_EMIT resolveTapped(index.row(), countAsSent);
                    return true;
                }
            }
        }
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
