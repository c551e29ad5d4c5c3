#include "order_provider.h"

#include "providers/event_provider.h"

#include "common/log.h"
#include "common/start_task.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
QString listText(const QList<Order> &orders)
{
    QStringList items;
    items.reserve(orders.size());
    for (const Order &order : orders)
        items.append(order.debugText());
    return u'[' + items.join(u", "_s) + u']';
}
} // namespace

OrderProvider::OrderProvider(OrderService service, QObject *parent) : QObject(parent), m_service(std::move(service))
{
}

QList<Order> OrderProvider::orders() const
{
    const bool sentOnly = m_filterOrderStatus == QLatin1StringView(sentFilter);
    const bool notSentOnly = m_filterOrderStatus == QLatin1StringView(notSentFilter);
    if (!m_eventId && !sentOnly && !notSentOnly)
        return m_orders;

    QList<Order> shown;
    for (const Order &order : m_orders) {
        if (m_eventId && order.eventId() != *m_eventId)
            continue;
        if ((sentOnly && !order.isSent()) || (notSentOnly && order.isSent()))
            continue;
        shown.append(order);
    }
    return shown;
}

QCoro::Task<> OrderProvider::loadOrders()
{
    return load(false);
}

QCoro::Task<> OrderProvider::refreshOrders()
{
    return load(true);
}

QCoro::Task<> OrderProvider::load(bool isRefresh)
{
    if (!m_eventId) {
        if (isRefresh)
            logLine(u"Cannot refresh orders: no event_id selected"_s);
        co_return;
    }
    const QString eventId = *m_eventId;
    const quint64 generation = m_generation;
    QPointer self(this);
    ++m_loadsInFlight[eventId];
    Q_EMIT changed();

    const auto answer = co_await m_service.fetchOrders(eventId);
    if (!self || generation != m_generation)
        co_return; // gone, or cleared meanwhile
    if (--m_loadsInFlight[eventId] == 0)
        m_loadsInFlight.remove(eventId);
    if (m_eventId != eventId) {
        // Another event was picked meanwhile: this answer is not for the list
        // on screen any more.
    } else if (answer) {
        m_orders = answer.value();
        std::reverse(m_orders.begin(), m_orders.end());
        // The selected order is taken from the new list, so its status and
        // counts are the fresh ones; one no longer listed stays as it was.
        if (m_selectedOrder) {
            const auto fresh = std::find_if(m_orders.cbegin(), m_orders.cend(),
                                            [this](const Order &o) { return o.id() == m_selectedOrder->id(); });
            if (fresh != m_orders.cend())
                m_selectedOrder = *fresh;
        }
        logLine((isRefresh ? u"Refreshed Orders for event "_s + eventId + u": "_s : u"Loaded Orders: "_s)
                + listText(m_orders));
    } else {
        logLine((isRefresh ? u"Error refreshing orders: "_s : u"Error loading orders: "_s) + answer.error());
    }
    Q_EMIT changed();
}

void OrderProvider::setEventId(const QString &eventId)
{
    m_eventId = eventId;
    startTask(loadOrders());
    Q_EMIT changed();
}

void OrderProvider::followEvents(const EventProvider &events)
{
    connect(&events, &EventProvider::changed, this, [this, &events] {
        const std::optional<Event> &event = events.selectedEvent();
        if (event && event->eventId() != m_eventId)
            setEventId(event->eventId());
    });
}

void OrderProvider::setFilterOrderStatus(const std::optional<QString> &filter)
{
    m_filterOrderStatus = filter;
    Q_EMIT changed();
}

void OrderProvider::selectOrder(const std::optional<Order> &order)
{
    m_selectedOrder = order;
    Q_EMIT changed();
}

void OrderProvider::updateOrder(const Order &order)
{
    const auto it =
            std::find_if(m_orders.begin(), m_orders.end(), [&](const Order &held) { return held.id() == order.id(); });
    if (it == m_orders.end())
        return;
    *it = order;
    if (m_selectedOrder && m_selectedOrder->id() == order.id())
        m_selectedOrder = order;
    Q_EMIT changed();
}

QCoro::Task<Status> OrderProvider::updateOrderReason(Order order, int reasonCode)
{
    QPointer self(this);
    const Status done = co_await m_service.updateReason(order.id(), reasonCode);
    if (self && done)
        updateOrder(order.copyWith(reasonCode));
    co_return done;
}

void OrderProvider::clearOrders()
{
    m_orders.clear();
    m_selectedOrder.reset();
    m_loadsInFlight.clear();
    ++m_generation;
    m_eventId.reset();
    m_filterOrderStatus.reset();
    logLine(u"🗑️ [OrderProvider] Заказы очищены"_s);
    Q_EMIT changed();
}
