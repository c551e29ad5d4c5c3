#include "order_list_model.h"

#include "widgets/order_card.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void OrderListModel::setOrders(const QList<Order> &orders, const std::optional<QString> &selectedId)
{
    const bool sameRows = orders.size() == m_orders.size()
            && std::equal(orders.cbegin(), orders.cend(), m_orders.cbegin(),
                          [](const Order &a, const Order &b) { return a.id() == b.id(); });
    if (!sameRows) {
        beginResetModel();
        m_orders = orders;
        m_selectedId = selectedId;
        endResetModel();
        return;
    }
    m_orders = orders;
    m_selectedId = selectedId;
    if (!m_orders.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_orders.size()) - 1));
}

int OrderListModel::rowOf(const QString &orderId) const
{
    for (int row = 0; row < m_orders.size(); ++row) {
        if (m_orders.at(row).id() == orderId)
            return row;
    }
    return -1;
}

int OrderListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_orders.size());
}

QVariant OrderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_orders.size())
        return {};
    const Order &order = m_orders.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return u"Заказ №"_s + order.id();
    case Qt::AccessibleTextRole:
        return spokenText(order, isSelected(index.row()));
    case Qt::AccessibleDescriptionRole:
        return order.isSent() ? u"Пробел — выбрать заказ"_s
                              : u"Пробел — выбрать заказ; клавиша меню — причина неотправки"_s;
    case Qt::ToolTipRole:
        return order.description();
    case OrderCard::IdRole:
        return order.id();
    case OrderCard::DescriptionRole:
        return order.description();
    case OrderCard::SentRole:
        return order.isSent();
    case OrderCard::ReasonIdRole:
        return order.notSentReasonId() ? QVariant(*order.notSentReasonId()) : QVariant();
    case OrderCard::ReasonTextRole:
        return order.notSentReasonText();
    case OrderCard::PhotoUrlRole:
        return order.photoUrl().value_or(QString());
    case OrderCard::SelectedRole:
        return isSelected(index.row());
    default:
        return {};
    }
}

QString OrderListModel::spokenText(const Order &order, bool selected)
{
    QStringList parts{u"Заказ №"_s + order.id()};
    if (!order.description().isEmpty())
        parts.append(order.description());
    parts.append(order.isSent() ? u"фото отправлены"_s : u"фото не отправлены"_s);
    if (order.hasReason())
        parts.append(u"причина: "_s + order.notSentReasonText());
    if (selected)
        parts.append(u"выбран"_s);
    return parts.join(u". "_s);
}
