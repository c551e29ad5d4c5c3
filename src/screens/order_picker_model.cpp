#include "screens/order_picker_model.h"

using namespace Qt::StringLiterals;

OrderPickerModel::OrderPickerModel(QList<OrderPickerRow> rows, QObject *parent)
    : QAbstractListModel(parent)
    , m_rows(std::move(rows))
{
    for (const OrderPickerRow &row : std::as_const(m_rows)) {
        if (row.initiallyTicked && !m_ticked.contains(row.orderId)) {
            m_ticked.insert(row.orderId);
            m_tickedIds.append(row.orderId);
        }
    }
}

bool OrderPickerModel::tapMark(int index)
{
    if (index < 0 || index >= m_rows.size() || !m_rows.at(index).hasPhotos)
        return false;
    toggle(index);
    return true;
}

bool OrderPickerModel::tapRow(int index)
{
    if (index < 0 || index >= m_rows.size() || !m_rows.at(index).enabled)
        return false;
    toggle(index);
    return true;
}

void OrderPickerModel::toggle(int index)
{
    const QString &id = m_rows.at(index).orderId;
    if (m_ticked.remove(id))
        m_tickedIds.removeOne(id);
    else {
        m_ticked.insert(id);
        m_tickedIds.append(id);
    }
    // The backend may list an id twice; both rows show the one tick.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).orderId == id)
            Q_EMIT dataChanged(this->index(i), this->index(i));
    }
    Q_EMIT tickedChanged();
}

int OrderPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OrderPickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const OrderPickerRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return u"Заказ №"_s + row.orderId;
    case Qt::AccessibleDescriptionRole: {
        QString spoken = countText(row);
        if (!row.description.isEmpty())
            spoken = row.description + u"; "_s + spoken;
        if (row.alreadySent && row.hasPhotos)
            spoken += u"; уже отправлен"_s;
        return spoken;
    }
    case Qt::ToolTipRole:
        return row.description.isEmpty() ? QVariant() : QVariant(row.description);
    case Qt::CheckStateRole:
        return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

Qt::ItemFlags OrderPickerModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    // An order without photos can never be ticked: it reads as unavailable.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_rows.at(index.row()).hasPhotos)
        flags |= Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    return flags;
}

QString OrderPickerModel::countText(const OrderPickerRow &row)
{
    return row.hasPhotos ? QString::number(row.photoCount) + u" фото"_s : u"Нет фото"_s;
}
