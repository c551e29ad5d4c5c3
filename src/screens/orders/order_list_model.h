#pragma once

#include "models/order.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

// The orders shown in the orders panel, one row per order card, with the
// roles the card reads.
class OrderListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Rows keep their place when only the data changed (a reason, the
    // selection), so the list does not jump.
    void setOrders(const QList<Order> &orders, const std::optional<QString> &selectedId);

    const Order &order(int row) const { return m_orders.at(row); }
    bool isSelected(int row) const { return m_selectedId && m_orders.at(row).id() == *m_selectedId; }
    int rowOf(const QString &orderId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // What assistive technology reads for a card.
    static QString spokenText(const Order &order, bool selected);

private:
    QList<Order> m_orders;
    std::optional<QString> m_selectedId;
};
