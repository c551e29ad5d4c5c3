#pragma once

#include "models/order.h"
#include "services/endpoints.h"
#include "services/http_client.h"
#include "common/result.h"

#include <QList>

#include <qcoro/qcorotask.h>

// The orders function: the orders of an event and the not-sent reason of one
// order.
class OrderService
{
public:
    explicit OrderService(Endpoints endpoints, HttpLimits limits = {})
        : m_endpoints(std::move(endpoints))
        , m_limits(limits)
    {
    }

    // Both exchanges read what they need of the service before their first
    // wait, so the service may go while they run.

    // The event's orders in the order the backend sent them. Every failure
    // (status, transport, JSON, an element that does not map) reaches the
    // caller.
    QCoro::Task<Result<QList<Order>>> fetchOrders(QString eventId) const;
    // The mapping of a 200 answer: a JSON array whose every element maps.
    static Result<QList<Order>> readOrders(const HttpAnswer &answer);

    // Records why an order's photos were not sent. The failure's text is
    // the description shown to the user.
    QCoro::Task<Status> updateReason(QString orderId, int reasonCode) const;

    // An order id read as a decimal integer, as the backend wants it.
    static std::optional<qint64> parseOrderId(const QString &orderId);

private:
    Endpoints m_endpoints;
    HttpLimits m_limits;
};
