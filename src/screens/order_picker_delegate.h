#pragma once

#include <QStyledItemDelegate>

class OrderPickerModel;

// Paints one order of the picker and tells a tap on the round tick mark from
// a tap on the rest of the row.
class OrderPickerDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 64; // with the gap to the next row

    OrderPickerDelegate(const OrderPickerModel *model, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // In the item's coordinates: the framed card and the tick mark's tap area.
    static QRectF cardRect(const QRectF &item);
    static QRectF markArea(const QRectF &item);

Q_SIGNALS:
    void markTapped(int row);
    void rowTapped(int row);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    const OrderPickerModel *m_model;
};
