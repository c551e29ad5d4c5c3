#include "order_delivery_result.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

bool resultFlag(const Json &result, const char *key)
{
    const Json &value = JsonValue::member(result, key);
    return value.is_boolean() && value.get<bool>();
}

std::optional<QString> resultText(const Json &result, const char *key)
{
    const Json &value = JsonValue::member(result, key);
    if (!value.is_string())
        return std::nullopt;
    return JsonValue::fromJsonString(value);
}

std::optional<QString> resultShown(const Json &result, const char *key)
{
    const Json &value = JsonValue::member(result, key);
    if (value.is_null())
        return std::nullopt;
    return JsonValue::textForm(value);
}

// Clamped to what a count on screen can be: never below 0, never past 2^31-1.
qint64 resultCount(const Json &result, const char *key)
{
    const Json &value = JsonValue::member(result, key);
    if (value.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<qint32>::max()));
    if (value.is_number_integer())
        return std::clamp<qint64>(value.get<std::int64_t>(), 0, std::numeric_limits<qint32>::max());
    return 0;
}

} // namespace

OrderDeliveryResult OrderDeliveryResult::fromApiJson(const Json &result)
{
    OrderDeliveryResult r;
    r.count = resultCount(result, "count");
    r.uploaded = resultCount(result, "uploaded");
    r.success = resultFlag(result, "success");
    r.error = resultText(result, "error");
    r.packetCreated = resultFlag(result, "packet_created");
    r.packetCreationError = resultShown(result, "packet_creation_error");
    r.notificationSent = resultFlag(result, "notification_sent");
    r.telegramError = resultText(result, "telegram_error");
    r.chatId = resultShown(result, "chat_id");
    return r;
}
