#include "order_service.h"

#include "services/http_client.h"
#include "common/log.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

QCoro::Task<Result<QList<Order>>> OrderService::fetchOrders(QString eventId) const
{
    using R = Result<QList<Order>>;
    const QUrl url = SingleRequestClient::withQuery(m_endpoints.ordersUrl, {{u"event_id"_s, eventId}});
    logLine(u"Loaded Orders: "_s + url.toString(QUrl::FullyEncoded));

    const auto answer = co_await SingleRequestClient::send("GET"_ba, url, contentTypeHeader(), {}, m_limits);
    if (!answer)
        co_return R::failure(answer.error());
    if (answer->status != 200)
        co_return R::failure(u"Exception: Failed to load orders"_s);
    co_return readOrders(*answer);
}

Result<QList<Order>> OrderService::readOrders(const HttpAnswer &answer)
{
    using R = Result<QList<Order>>;
    const auto json = JsonValue::parse(SingleRequestClient::decodeText(answer));
    if (!json)
        return R::failure(json.error());
    if (!json->is_array())
        return R::failure(u"Type error: the orders answer is not a JSON array"_s);

    QList<Order> orders;
    orders.reserve(qsizetype(json->size()));
    for (const Json &element : *json) {
        auto order = Order::fromApiJson(element);
        if (!order)
            return R::failure(order.error());
        orders.append(std::move(order).value());
    }
    return orders;
}

std::optional<qint64> OrderService::parseOrderId(const QString &orderId)
{
    static const QRegularExpression decimal(u"^[+-]?[0-9]+\\z"_s);
    if (!decimal.match(orderId).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = orderId.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QCoro::Task<Status> OrderService::updateReason(QString orderId, int reasonCode) const
{
    const auto id = parseOrderId(orderId);
    if (!id)
        co_return Status::failure(u"номер заказа не является целым числом: "_s + orderId);

    Json body = Json::object();
    body["order_id"] = *id;
    body["photo_not_sent_reason_id"] = reasonCode;
    const auto answer = co_await SingleRequestClient::send("PUT"_ba, QUrl(m_endpoints.ordersUrl), contentTypeHeader(),
                                                           JsonValue::compact(body), m_limits);
    if (!answer)
        co_return Status::failure(answer.error());
    if (answer->status != 200)
        co_return Status::failure(u"Exception: Ошибка сервера: "_s + QString::number(answer->status));

    const auto json = JsonValue::parse(SingleRequestClient::decodeText(*answer));
    if (!json)
        co_return Status::failure(json.error());
    if (JsonValue::member(*json, "success") != Json(true))
        co_return Status::failure(u"Exception: Сервер вернул ошибку: "_s
                                  + JsonValue::textForm(JsonValue::member(*json, "error")));
    co_return Status();
}
