#pragma once

#include <QStyledItemDelegate>

class OrderPickerModel;

struct OrderPickerRow;

// Paints one order of the picker and tells a tap on the round tick mark from
// a tap on the rest of the row. An order with photos that may have reached the
// customer gets a band below with that count and two small painted buttons
// (painted, not widgets, so hundreds of rows stay quick); one with photos it
// already has from another path gets a line with that count at the bottom.
class OrderPickerDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 64;       // with the gap to the next row
    static constexpr int maybeSentHeight = 54; // the band's extra height
    static constexpr int sentElsewhereHeight = 22; // the line's extra height

    static int heightOf(const OrderPickerRow &row);
    // The rows' heights together, at most `upTo`.
    static int listHeight(const OrderPickerModel &model, int upTo);

    OrderPickerDelegate(const OrderPickerModel *model, QObject *parent);

    // Without someone to record the answer the buttons are not drawn.
    void setShowsButtons(bool shows) { m_showsButtons = shows; }
    // Which band button of the focused row the keyboard is on: -1 none (the
    // row itself), 0 "Отправить снова", 1 "Считать отправленными".
    void setFocusedButton(int which) { m_focusedButton = which; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // In the item's coordinates: the framed card and the tick mark's tap area.
    static QRectF cardRect(const QRectF &item);
    static QRectF markArea(const QRectF &item);
    // The band's button: "Считать отправленными" when `countAsSent`,
    // "Отправить снова" otherwise. `font` is the view's.
    static QRectF resolveButtonArea(const QRectF &item, bool countAsSent, const QFont &font);

Q_SIGNALS:
    void markTapped(int row);
    void rowTapped(int row);
    void resolveTapped(int row, bool countAsSent);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    void paintMaybeSent(QPainter &p, const QStyleOptionViewItem &option, int index, qreal left, qreal top,
                        int focusedButton) const;

    const OrderPickerModel *m_model;
    bool m_showsButtons = false;
    int m_focusedButton = -1;
};
