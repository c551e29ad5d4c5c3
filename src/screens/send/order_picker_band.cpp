#include "screens/send/order_picker_band.h"

#include "common/start_task.h"
#include "screens/send/order_picker_delegate.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>

OrderPickerBand::OrderPickerBand(OrderPickerResolver resolve, OrderPickerModel *model, OrderPickerDelegate *delegate,
                                 QListView *list, QObject *parent)
    : QObject(parent)
    , m_resolve(std::move(resolve))
    , m_model(model)
    , m_delegate(delegate)
    , m_list(list)
{
    m_delegate->setShowsButtons(bool(m_resolve));
    connect(m_delegate, &OrderPickerDelegate::resolveTapped, this,
            [this](int row, bool countAsSent) { startTask(record(row, countAsSent)); });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { setFocusedButton(-1); });
}

bool OrderPickerBand::hasButtons(int row) const
{
    return m_resolve && row >= 0 && row < m_model->rowCount() && m_model->row(row).maybeSentCount > 0;
}

QRect OrderPickerBand::buttonRect(int row, bool countAsSent) const
{
    if (!hasButtons(row))
        return {};
    const QRect item = m_list->visualRect(m_model->index(row));
    return OrderPickerDelegate::resolveButtonArea(QRectF(item), countAsSent, m_list->font()).toRect();
}

bool OrderPickerBand::focusStep(bool next)
{
    if (!currentHasButtons())
        return false;
    const int which = m_focusedButton + (next ? 1 : -1);
    if (which < -1 || which > 1) {
        setFocusedButton(-1);
        return false;
    }
    setFocusedButton(which);
    return true;
}

void OrderPickerBand::enteredBackwards()
{
    if (currentHasButtons())
        setFocusedButton(1);
}

bool OrderPickerBand::press()
{
    if (m_focusedButton < 0)
        return false;
    startTask(record(m_list->currentIndex().row(), m_focusedButton == 1));
    return true;
}

QCoro::Task<> OrderPickerBand::record(int row, bool countAsSent)
{
    if (!m_resolve || m_stopped || row < 0 || row >= m_model->rowCount() || m_model->isResolving(row))
        co_return;
    QPointer self(this);
    const QString orderId = m_model->row(row).orderId;
    // The copy keeps the resolver, and what it holds, alive while it runs.
    const OrderPickerResolver resolver = m_resolve;
    m_model->setResolving(orderId, true);
    const std::optional<OrderPickerRow> updated = co_await resolver(orderId, countAsSent);
    if (!self || m_stopped)
        co_return;
    m_model->setResolving(orderId, false);
    if (!updated)
        co_return;
    m_model->updateOrder(orderId, *updated);
    // The band goes away (or stays) with the new values: rows change height.
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (m_model->row(i).orderId == orderId)
            Q_EMIT m_delegate->sizeHintChanged(m_model->index(i));
    }
    if (!currentHasButtons())
        setFocusedButton(-1);
    Q_EMIT rowsResized();
}

bool OrderPickerBand::currentHasButtons() const
{
    return hasButtons(m_list->currentIndex().row());
}

void OrderPickerBand::setFocusedButton(int which)
{
    if (m_focusedButton == which)
        return;
    m_focusedButton = which;
    m_delegate->setFocusedButton(which);
    m_list->viewport()->update();
}
