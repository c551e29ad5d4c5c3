/*
 * Makes one order's delivery result in three situations and writes it as a JSON object. These are
 * an order that failed before registration, an order the photographer stopped, and an order
 * registered with the backend's answer. registrationSent decides whether the answer's members
 * appear in the object at all.
 */
#include "order_delivery_result.h"

namespace {

// An absent text is written as JSON null, so the key is present either way.
Json optionalText(const std::optional<QString> &text)
{
    return text ? JsonValue::toJson(*text) : Json();
}

} // namespace

OrderDeliveryResult OrderDeliveryResult::failedOrder(qint64 count, const QString &error)
{
    // Everything not set keeps its default: success false, uploaded 0, and no registration.
    OrderDeliveryResult r;
    r.count = count;
    r.error = error;
    return r;
}

OrderDeliveryResult OrderDeliveryResult::stoppedOrder(qint64 count, const QString &error)
{
    // Differs from a failed order only by the stopped flag.
    OrderDeliveryResult r = failedOrder(count, error);
    r.stopped = true;
    return r;
}

OrderDeliveryResult OrderDeliveryResult::registeredOrder(qint64 count, qint64 uploaded,
                                                         const RegistrationAnswer &answer)
{
    OrderDeliveryResult r;
    r.count = count;
    r.uploaded = uploaded;
    r.success = answer.success;
    // Setting this flag is what makes toJson() write the answer's members.
    r.registrationSent = true;
    // The answer's error is copied as read, so it may be absent, empty or a message.
    r.error = answer.error;
    r.notificationSent = answer.notificationSent;
    r.telegramError = answer.telegramError;
    r.chatId = answer.chatId;
    r.packetCreated = answer.packetCreated;
    r.packetCreationError = answer.packetCreationError;
    r.photosWithButtons = answer.photosWithButtons;
    r.photosWithoutButtons = answer.photosWithoutButtons;
    return r;
}

std::optional<QString> OrderDeliveryResult::chatIdText() const
{
    if (!chatId)
        return std::nullopt;
    // A numeric chat id is shown in decimal, and a text one as it stands.
    if (const qint64 *number = std::get_if<qint64>(&*chatId))
        return QString::number(*number);
    return std::get<QString>(*chatId);
}

Json OrderDeliveryResult::toJson() const
{
    Json result = Json::object();
    result["count"] = count;
    result["success"] = success;
    result["error"] = optionalText(error);
    // Stops after "count", "success" and "error" when no registration went out. "stopped" is never
    // written by this method.
    if (!registrationSent)
        return result;
    result["uploaded"] = uploaded;
    result["notification_sent"] = notificationSent;
    result["telegram_error"] = optionalText(telegramError);
    // The chat id keeps its JSON kind: a number stays a number and a text stays a string.
    if (!chatId)
        result["chat_id"] = nullptr;
    else if (const qint64 *number = std::get_if<qint64>(&*chatId))
        result["chat_id"] = *number;
    else
        result["chat_id"] = JsonValue::toJson(std::get<QString>(*chatId));
    result["packet_created"] = packetCreated;
    result["packet_creation_error"] = optionalText(packetCreationError);
    result["photos_with_buttons"] = photosWithButtons;
    result["photos_without_buttons"] = photosWithoutButtons;
    return result;
}
