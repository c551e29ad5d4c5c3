#pragma once

#include "models/order.h"
#include "services/order_service.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <optional>

#include <qcoro/qcorotask.h>

class EventProvider;

// The orders of the selected event, the order chosen in the orders panel and
// the panel's status filter. Emits changed() after every change.
class OrderProvider : public QObject
{
    Q_OBJECT
public:
    static constexpr auto sentFilter = "sent";
    static constexpr auto notSentFilter = "not_sent";

    explicit OrderProvider(OrderService service, QObject *parent = nullptr);

    // The orders to show: those of the selected event, narrowed by the status
    // filter, newest first.
    QList<Order> orders() const;
    const std::optional<Order> &selectedOrder() const { return m_selectedOrder; }
    // A load of the selected event is under way. Loads of an event left
    // behind don't count: their answers are dropped anyway.
    bool isLoading() const { return m_eventId && m_loadsInFlight.value(*m_eventId) > 0; }
    const std::optional<QString> &eventId() const { return m_eventId; }
    const std::optional<QString> &filterOrderStatus() const { return m_filterOrderStatus; }

    QCoro::Task<> loadOrders();
    QCoro::Task<> refreshOrders();

    void setEventId(const QString &eventId);
    // From now on the orders are those of the event chosen there: choosing
    // another event loads its orders.
    void followEvents(const EventProvider &events);
    void setFilterOrderStatus(const std::optional<QString> &filter);
    void selectOrder(const std::optional<Order> &order);
    // Replaces the held order with the same id (and the selection, when it is
    // that order); an unknown id changes nothing.
    void updateOrder(const Order &order);
    // Sends a not-sent reason to the backend; once it has confirmed, the held
    // order carries the new reason.
    QCoro::Task<Status> updateOrderReason(Order order, int reasonCode);
    void clearOrders();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load(bool isRefresh);

    OrderService m_service;
    QList<Order> m_orders;
    std::optional<Order> m_selectedOrder;
    QHash<QString, int> m_loadsInFlight; // by event id
    quint64 m_generation = 0;            // loads started before a clear don't count
    std::optional<QString> m_eventId;
    std::optional<QString> m_filterOrderStatus;
};
