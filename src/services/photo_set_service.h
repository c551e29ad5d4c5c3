#pragma once

#include "models/json_value.h"
#include "services/endpoints.h"
#include "services/http_client.h"

#include <QList>
#include <QStringList>

// The backend's photo-set statuses of delivered photos.
class PhotoSetService
{
public:
    explicit PhotoSetService(Endpoints endpoints) : m_endpoints(std::move(endpoints)) {}

    // "?order_id=<id>&photo_ids=a,b,c", each id encoded by itself; without
    // ids, the order alone (the sent-photos check).
    QUrl statusesUrl(const QString &orderId, const std::optional<QStringList> &photoIds) const;

    QCoro::Task<Result<HttpAnswer>> fetch(QUrl url) const;

    // The answer's elements: an empty body is an empty list; anything but an
    // array of objects is a failure.
    static Result<QList<Json>> parseList(const HttpAnswer &answer);

private:
    Endpoints m_endpoints;
};
