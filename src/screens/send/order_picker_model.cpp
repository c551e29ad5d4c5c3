#include "screens/send/order_picker_model.h"

#include "delivery/delivery_run.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

void OrderPickerRow::setPhotoCount(qsizetype count)
{
    photoCount = qMax<qsizetype>(0, count);
    hasPhotos = photoCount > 0;
    enabled = isChoosable() && !alreadySent;
}

bool OrderPickerRow::isChoosable() const
{
    return hasPhotos && !sending && photoCount >= DeliveryRun::minimumPhotos;
}

qsizetype OrderPickerRow::photosShort() const
{
    return hasPhotos && !sending ? qMax<qsizetype>(0, DeliveryRun::minimumPhotos - photoCount) : 0;
}

OrderPickerModel::OrderPickerModel(QList<OrderPickerRow> rows, QObject *parent)
    : QAbstractListModel(parent)
    , m_rows(std::move(rows))
{
    for (const OrderPickerRow &row : std::as_const(m_rows)) {
        if (row.initiallyTicked && row.isChoosable() && !m_ticked.contains(row.orderId)) {
            m_ticked.insert(row.orderId);
            m_tickedIds.append(row.orderId);
        }
    }
}

bool OrderPickerModel::tapMark(int index)
{
    if (index < 0 || index >= m_rows.size() || !m_rows.at(index).isChoosable())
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
    rowsOfOrderChanged(id);
    Q_EMIT tickedChanged();
}

void OrderPickerModel::rowsOfOrderChanged(const QString &orderId)
{
    // The backend may list an id twice; both rows show the one state.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).orderId == orderId)
            Q_EMIT dataChanged(this->index(i), this->index(i));
    }
}

void OrderPickerModel::setResolving(const QString &orderId, bool resolving)
{
    const bool changed = resolving ? !m_resolving.contains(orderId) : m_resolving.contains(orderId);
    if (!changed)
        return;
    if (resolving)
        m_resolving.insert(orderId);
    else
        m_resolving.remove(orderId);
    rowsOfOrderChanged(orderId);
    Q_EMIT resolvingChanged();
}

void OrderPickerModel::updateOrder(const QString &orderId, OrderPickerRow updated)
{
    updated.orderId = orderId;
    bool found = false;
    for (OrderPickerRow &row : m_rows) {
        if (row.orderId == orderId) {
            row = updated;
            found = true;
        }
    }
    if (!found)
        return;
    const bool untick = untickIfNotChoosable(updated);
    rowsOfOrderChanged(orderId);
    if (untick)
        Q_EMIT tickedChanged();
    if (!updated.uncountedPhotos.isEmpty())
        Q_EMIT photosToCount(orderId, updated.uncountedPhotos);
}

void OrderPickerModel::setCounted(const QString &orderId, const QStringList &photos, qsizetype existing)
{
    std::optional<OrderPickerRow> counted;
    for (OrderPickerRow &row : m_rows) {
        if (row.orderId == orderId && !row.uncountedPhotos.isEmpty() && row.uncountedPhotos == photos) {
            row.uncountedPhotos.clear();
            row.setPhotoCount(existing);
            counted = row;
        }
    }
    if (!counted)
        return;
    const bool untick = untickIfNotChoosable(*counted);
    rowsOfOrderChanged(orderId);
    if (untick)
        Q_EMIT tickedChanged();
}

bool OrderPickerModel::untickIfNotChoosable(const OrderPickerRow &row)
{
    // An order that cannot be chosen cannot stay ticked.
    if (row.isChoosable() || !m_ticked.remove(row.orderId))
        return false;
    m_tickedIds.removeOne(row.orderId);
    return true;
}

bool OrderPickerModel::hasTallRows() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const OrderPickerRow &row) {
        return row.maybeSentCount > 0 || row.sentElsewhereCount > 0;
    });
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
        if (row.photosShort() > 0)
            spoken += u"; "_s + shortText(row);
        if (!row.description.isEmpty())
            spoken = row.description + u"; "_s + spoken;
        if (row.alreadySent && row.hasPhotos)
            spoken += u"; уже отправлен"_s;
        if (row.maybeSentCount > 0)
            spoken += u"; "_s + maybeSentText(row);
        if (row.sentElsewhereCount > 0)
            spoken += u"; "_s + sentElsewhereText(row);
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
    // An order that cannot be chosen reads as unavailable, unless photos
    // that may have been sent wait for an answer there (the view's keyboard
    // skips rows that are not enabled).
    const OrderPickerRow &row = m_rows.at(index.row());
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (row.isChoosable())
        flags |= Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    else if (row.maybeSentCount > 0)
        flags |= Qt::ItemIsEnabled;
    return flags;
}

QString OrderPickerModel::countText(const OrderPickerRow &row)
{
    if (row.sending)
        return u"отправляется"_s;
    return row.hasPhotos ? QString::number(row.photoCount) + u" фото"_s : u"Нет фото"_s;
}

QString OrderPickerModel::maybeSentText(const OrderPickerRow &row)
{
    return u"Возможно, уже отправлены: "_s + QString::number(row.maybeSentCount);
}

QString OrderPickerModel::shortText(const OrderPickerRow &row)
{
    const qsizetype missing = row.photosShort();
    return missing > 0 ? u"нужно ещё "_s + QString::number(missing) : QString();
}

QString OrderPickerModel::sentElsewhereText(const OrderPickerRow &row)
{
    return u"уже отправлены из другой папки: "_s + QString::number(row.sentElsewhereCount);
}
