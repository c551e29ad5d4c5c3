#include "photo_set_service.h"

using namespace Qt::StringLiterals;

QUrl PhotoSetService::statusesUrl(const QString &orderId, const std::optional<QStringList> &photoIds) const
{
    QString text = m_endpoints.photoSetsUrl + u"?order_id="_s + SingleRequestClient::encodeQueryValue(orderId);
    if (photoIds) {
        QStringList encoded;
        for (const QString &id : *photoIds)
            encoded.append(SingleRequestClient::encodeQueryValue(id));
        text += u"&photo_ids="_s + encoded.join(u',');
    }
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

QCoro::Task<Result<HttpAnswer>> PhotoSetService::fetch(QUrl url) const
{
    co_return co_await SingleRequestClient::send("GET"_ba, url, {});
}

QCoro::Task<Result<bool>> PhotoSetService::hasSentPhotos(QString orderId) const
{
    const auto answer = co_await fetch(statusesUrl(orderId, std::nullopt));
    if (!answer)
        co_return Result<bool>::failure(answer.error());
    if (answer->status != 200)
        co_return Result<bool>(false);
    const auto list = parseList(*answer);
    if (!list)
        co_return Result<bool>::failure(list.error());
    co_return Result<bool>(!list->isEmpty());
}

QCoro::Task<Result<PhotoSetService::StatusesAnswer>> PhotoSetService::fetchStatuses(QUrl url) const
{
    const auto answer = co_await fetch(url);
    if (!answer)
        co_return Result<StatusesAnswer>::failure(answer.error());
    StatusesAnswer read{answer->status, SingleRequestClient::decodeText(*answer), {}};
    if (answer->status == 200) {
        const auto list = parseList(*answer);
        read.statuses = list ? PhotoSetStatuses::fromApiJson(*list) : Result<PhotoSetStatuses>::failure(list.error());
    }
    co_return read;
}

Result<QList<Json>> PhotoSetService::parseList(const HttpAnswer &answer)
{
    using R = Result<QList<Json>>;
    if (answer.body.isEmpty())
        return QList<Json>();
    const auto json = JsonValue::parse(SingleRequestClient::decodeText(answer));
    if (!json)
        return R::failure(json.error());
    if (!json->is_array())
        return R::failure(u"Type error: the photo-set answer is not a JSON array"_s);
    QList<Json> elements;
    for (const Json &element : *json) {
        if (!element.is_object())
            return R::failure(u"Type error: a photo-set entry is not a JSON object"_s);
        elements.append(element);
    }
    return elements;
}
