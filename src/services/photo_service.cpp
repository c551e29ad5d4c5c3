#include "photo_service.h"

#include "common/log.h"

#include <QSet>

using namespace Qt::StringLiterals;

QCoro::Task<Result<std::optional<QList<UploadSlot>>>> PhotoService::requestUploadSlots(int count)
{
    using R = Result<std::optional<QList<UploadSlot>>>;
    QUrl url(m_endpoints.photosUrl);
    url.setQuery(u"count="_s + QString::number(count));

    const auto answer = co_await m_client.send("GET"_ba, url, {});
    if (!answer)
        co_return R::failure(answer.error());
    if (answer->status != 200)
        co_return std::optional<QList<UploadSlot>>();
    co_return readUploadSlots(answer->body);
}

namespace {

std::optional<UploadTarget> targetOf(const Json &slot, const char *half)
{
    const Json &part = JsonValue::member(slot, half);
    if (!part.is_object())
        return std::nullopt;
    const Json &url = JsonValue::member(part, "url");
    const Json &key = JsonValue::member(part, "key");
    if (!url.is_string() || !key.is_string())
        return std::nullopt;
    UploadTarget target{JsonValue::fromJsonString(url), JsonValue::fromJsonString(key)};
    if (target.url.isEmpty() || target.key.isEmpty())
        return std::nullopt;
    return target;
}

} // namespace

Result<std::optional<QList<UploadSlot>>> PhotoService::readUploadSlots(const QByteArray &body)
{
    using R = Result<std::optional<QList<UploadSlot>>>;
    const auto text = DeliveryClient::decodeUtf8(body);
    if (!text)
        return R::failure(text.error());
    const auto json = JsonValue::parse(*text);
    if (!json)
        return R::failure(json.error());
    if (!json->is_array())
        return std::optional<QList<UploadSlot>>();

    QList<UploadSlot> uploadSlots;
    QSet<QString> urls;
    QSet<QString> keys;
    for (const Json &element : *json) {
        if (!element.is_object())
            return R::failure(u"Type error: an upload slot is not a JSON object"_s);
        const auto original = targetOf(element, "original");
        const auto demo = targetOf(element, "demo");
        if (!original || !demo)
            return R::failure(u"an upload slot has no text \"url\" and \"key\" under \"original\" "
                              "and \"demo\""_s);
        // One object written twice would leave the bucket holding the other
        // photo, or the demo copy in place of the original.
        for (const UploadTarget *target : {&*original, &*demo}) {
            if (urls.contains(target->url) || keys.contains(target->key))
                return R::failure(u"an upload URL or key is handed out twice: "_s + target->key);
            urls.insert(target->url);
            keys.insert(target->key);
        }
        uploadSlots.append({*original, *demo});
    }
    return std::optional<QList<UploadSlot>>(std::move(uploadSlots));
}

bool UploadAnswer::ok() const
{
    return status && *status >= 200 && *status < 300;
}

bool UploadAnswer::isTransient() const
{
    if (aborted)
        return false;
    if (status)
        return *status == 408 || *status == 429 || (*status >= 500 && *status < 600);
    return timedOut || connectionLost;
}

QString UploadAnswer::reason() const
{
    if (aborted)
        return u"остановлено"_s;
    if (status) {
        if (ok())
            return u"загружено"_s;
        if (*status >= 500)
            return u"ошибка хранилища (HTTP %1)"_s.arg(*status);
        return u"загрузка отклонена (HTTP %1)"_s.arg(*status);
    }
    if (timedOut)
        return u"истекло время ожидания"_s;
    return u"нет связи с хранилищем: "_s + error;
}

QCoro::Task<UploadAnswer> PhotoService::uploadToUrl(QString url, QByteArray bytes, DeliveryClient::SentProgress onSent)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const HttpHeaders headers = contentTypeHeader("image/jpeg"_ba);
    const DeliveryExchange exchange = co_await m_client.exchange("PUT"_ba, parsed, headers, std::move(bytes),
                                                                 /*readBody=*/false, std::move(onSent));
    UploadAnswer answer;
    if (exchange.answer)
        answer.status = exchange.answer->status;
    answer.error = exchange.error;
    // Belt and braces: the client keeps queries out of its texts already.
    const QString query = parsed.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        answer.error.replace(query, u"…"_s);
    answer.timedOut = exchange.timedOut;
    answer.aborted = exchange.aborted;
    answer.connectionLost = exchange.connectionLost;
    if (!answer.ok())
        logLine(u"Ошибка при загрузке на URL "_s + urlWithoutQuery(parsed) + u": "_s
                + (answer.status ? u"HTTP "_s + QString::number(*answer.status) : answer.error));
    co_return answer;
}

QByteArray PhotoService::registrationBody(const QString &orderId, bool isDemo, const QList<RegistrationEntry> &files)
{
    Json body = Json::object();
    body["order_id"] = JsonValue::toJson(orderId);
    body["isDemo"] = isDemo;
    Json array = Json::array();
    for (const RegistrationEntry &file : files) {
        Json entry = Json::object();
        entry["originalKey"] = JsonValue::toJson(file.originalKey);
        entry["demoKey"] = JsonValue::toJson(file.demoKey);
        array.push_back(std::move(entry));
    }
    body["files"] = std::move(array);
    return JsonValue::compact(body);
}

QCoro::Task<RegistrationAnswer> PhotoService::registerPhotos(QString orderId, bool isDemo,
                                                             QList<RegistrationEntry> files)
{
    const auto answer = co_await m_client.send("POST"_ba, QUrl(m_endpoints.photosUrl), contentTypeHeader(),
                                               registrationBody(orderId, isDemo, files));
    if (!answer)
        co_return RegistrationAnswer::withoutObject(RegistrationAnswer::Outcome::Unknown,
                                                    RegistrationAnswer::Form::Failure, std::nullopt, answer.error());
    co_return readRegistration(*answer);
}

RegistrationAnswer PhotoService::readRegistration(const HttpAnswer &answer)
{
    using Outcome = RegistrationAnswer::Outcome;
    using Form = RegistrationAnswer::Form;
    const int status = answer.status;
    const bool registration = status == 200 || status == 201;
    // A gateway answers 502 or 504, and a server 408 or another 5xx, also
    // when the backend behind it registered the photos and notified the
    // customer: only a refusal is sure that nothing went out.
    const bool unsure = status == 408 || (status >= 500 && status < 600);
    const auto text = DeliveryClient::decodeUtf8(answer.body);
    if (!text) {
        return RegistrationAnswer::withoutObject(registration || unsure ? Outcome::Unknown : Outcome::Refused,
                                                 Form::Failure, status, text.error());
    }
    if (!registration)
        return RegistrationAnswer::withoutObject(unsure ? Outcome::Unknown : Outcome::Refused, Form::ErrorStatus,
                                                 status, *text);

    const auto json = JsonValue::parse(*text);
    if (!json)
        return RegistrationAnswer::withoutObject(Outcome::Answered, Form::NotJson, status, json.error());
    if (!json->is_object())
        return RegistrationAnswer::withoutObject(Outcome::Answered, Form::NotAnObject, status,
                                                 u"Invalid response format"_s);
    RegistrationAnswer read = RegistrationAnswer::fromApiJson(*json);
    read.status = status;
    return read;
}
