#pragma once

#include "models/json_value.h"
#include "models/photo_set_statuses.h"
#include "services/endpoints.h"
#include "services/http_client.h"

#include <QList>
#include <QStringList>

// The backend's photo-set statuses of delivered photos.
class PhotoSetService
{
public:
    explicit PhotoSetService(Endpoints endpoints) : m_endpoints(std::move(endpoints)) { }

    // "?order_id=<id>&photo_ids=a,b,c", each id encoded by itself; without
    // ids, the order alone (the sent-photos check).
    QUrl statusesUrl(const QString &orderId, const std::optional<QStringList> &photoIds) const;

    QCoro::Task<Result<HttpAnswer>> fetch(QUrl url) const;

    // Whether the backend lists any delivered photo of the order. An answer
    // other than 200 means no; a request or an answer that fails is a failure.
    QCoro::Task<Result<bool>> hasSentPhotos(QString orderId) const;

    // A statuses answer as the gallery logs and reads it.
    struct StatusesAnswer
    {
        int status = 0;
        QString text;                      // the body's text
        Result<PhotoSetStatuses> statuses; // read from a 200 answer only
    };
    // Fails only when no answer came.
    QCoro::Task<Result<StatusesAnswer>> fetchStatuses(QUrl url) const;

    // The answer's elements: an empty body is an empty list; anything but an
    // array of objects is a failure.
    static Result<QList<Json>> parseList(const HttpAnswer &answer);

private:
    Endpoints m_endpoints;
};
