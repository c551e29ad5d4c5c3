#pragma once

#include "models/order.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class OrderPictureLoader;
class QAbstractItemView;

// Draws one order of the orders panel as a card: its picture with the status
// dot and (for an order whose photos were not sent) the reason badge, the
// order number, the description and the recorded reason. Cards are painted,
// not built from widgets, so a list of hundreds scrolls smoothly; a card's
// picture is fetched when the card first comes into view.
class OrderCard : public QStyledItemDelegate
{
    Q_OBJECT
public:
    struct Geometry
    {
        QRectF card;
        QRectF picture;
        QRectF dot;
        QRectF badge; // empty when the order has no badge
        QRectF title;
        QRectF warning; // empty without a recorded reason
        QRectF description;
        QRectF reasonBox; // empty unless a reason is shown
        QStringList descriptionLines;
        QStringList reasonLines;
    };

    static constexpr int sideInset = 16;
    static constexpr int spaceBelow = 16;
    static constexpr int preferredWidth = 240;

    OrderCard(QAbstractItemView *view, OrderPictureLoader *pictures);

    static Geometry layout(const Order &order, const QRectF &itemRect, const QFont &baseFont);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void cardTapped(int row);
    void badgeTapped(int row);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    void paintPicture(QPainter &p, const Order &order, const QRectF &rect) const;
    void paintBadge(QPainter &p, const Order &order, const QRectF &rect, bool hovered) const;

    QAbstractItemView *m_view;
    OrderPictureLoader *m_pictures;
    QPersistentModelIndex m_hoveredBadge;
};
