/*
 * Reads the backend's registration answer leniently. Every member is read even when another has
 * the wrong kind: wrong kinds fall back to false, none or 0, and the first of two structural
 * problems is kept in malformed. withoutObject makes an answer when no object came, carrying the
 * outcome, the form, the HTTP status and an error.
 */
#include "registration_answer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Only a JSON true counts, so the string "true" or the number 1 reads as false.
bool flag(const Json &answer, const char *key)
{
    const Json &value = JsonValue::member(answer, key);
    return value.is_boolean() && value.get<bool>();
}

// Anything but a string, including a number, gives none.
std::optional<QString> text(const Json &answer, const char *key)
{
    const Json &value = JsonValue::member(answer, key);
    if (!value.is_string())
        return std::nullopt;
    return JsonValue::fromJsonString(value);
}

// Any non-null value is kept by its text form, so 5 becomes "5" and an object becomes compact
// JSON.
std::optional<QString> shown(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return JsonValue::textForm(value);
}

// Clamped to what a count on screen can be: never below 0, never past 2^31-1.
qint64 count(const Json &answer, const char *key)
{
    // For example, -3 becomes 0, and 5000000000 becomes 2147483647. Unsigned values take their own
    // branch so that ones beyond the qint64 range are still clamped, not wrapped. Real numbers and
    // other kinds give 0.
    const Json &value = JsonValue::member(answer, key);
    if (value.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<qint32>::max()));
    if (value.is_number_integer())
        return std::clamp<qint64>(value.get<std::int64_t>(), 0, std::numeric_limits<qint32>::max());
    return 0;
}

std::optional<ChatId> chatIdOf(const Json &answer)
{
    const Json &value = JsonValue::member(answer, "chat_id");
    if (value.is_null())
        return std::nullopt;
    // Telegram's ids are whole numbers, negative for groups.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return ChatId(qint64(value.get<std::int64_t>()));
    // An unsigned id that fits in qint64 stays a number. A larger one, or a text, is kept as its
    // text form by the line below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return ChatId(qint64(value.get<std::uint64_t>()));
    return ChatId(JsonValue::textForm(value));
}

} // namespace

RegistrationAnswer RegistrationAnswer::fromApiJson(const Json &object)
{
    RegistrationAnswer a;
    a.outcome = Outcome::Answered;
    a.form = Form::Object;

    const Json &success = JsonValue::member(object, "success");
    const Json &ids = JsonValue::member(object, "photo_ids");
    // Only the first problem is recorded: a non-boolean "success" hides a bad "photo_ids". Either
    // way, reading goes on.
    if (!success.is_null() && !success.is_boolean())
        a.malformed = u"\"success\" is not a boolean: "_s + JsonValue::textForm(success);
    else if (!ids.is_null() && !ids.is_array())
        a.malformed = u"\"photo_ids\" is not a list: "_s + JsonValue::textForm(ids);
    a.success = success.is_boolean() && success.get<bool>();
    if (ids.is_array()) {
        // A null id is kept as an empty entry, so positions still match the answer's list.
        for (const Json &id : ids)
            a.photoIds.append(shown(id));
    }

    const Json &error = JsonValue::member(object, "error");
    // A null or absent error reads as an empty text that is present. A non-string error gives none
    // here, while errorText still carries its text form.
    a.error = error.is_null() ? std::optional(QString()) : text(object, "error");
    a.errorText = error.is_null() ? QString() : JsonValue::textForm(error);
    a.notificationSent = flag(object, "notification_sent");
    a.telegramError = text(object, "telegram_error");
    a.chatId = chatIdOf(object);
    a.packetCreated = flag(object, "packet_created");
    a.packetCreationError = shown(JsonValue::member(object, "packet_creation_error"));
    a.photosWithButtons = count(object, "photos_with_buttons_sent");
    a.photosWithoutButtons = count(object, "photos_without_buttons");

    const auto logged = [&object](const char *key) { return JsonValue::textForm(JsonValue::member(object, key)); };
    // Four members as text for the log; absent ones read "null".
    a.logged = {logged("success"), logged("processed_files"), logged("notification_sent"), logged("telegram_error")};
    return a;
}

RegistrationAnswer RegistrationAnswer::withoutObject(Outcome outcome, Form form, std::optional<int> status,
                                                     const QString &error)
{
    RegistrationAnswer a;
    a.outcome = outcome;
    a.form = form;
    // Only this path sets status; fromApiJson leaves it at its default.
    a.status = status;
    a.error = error;
    a.errorText = error;
    return a;
}
