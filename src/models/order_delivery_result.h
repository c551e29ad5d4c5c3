#pragma once

#include "models/json_value.h"
#include "models/registration_answer.h"

#include <QString>

#include <optional>

// What a delivery did for one order, as the results and the Telegram errors
// dialogs read it: made by the run from what it counted and, once the order
// was registered, from the backend's answer as read (RegistrationAnswer).
struct OrderDeliveryResult
{
    qint64 count = 0;    // photos of the order
    qint64 uploaded = 0; // photos announced to the backend
    bool success = false;
    // The photographer stopped the run before the order was announced: not
    // delivered, but nothing went wrong either.
    bool stopped = false;
    // A registration went out: the result carries the answer's members.
    bool registrationSent = false;
    std::optional<QString> error = std::nullopt; // text members only
    bool notificationSent = false;
    std::optional<QString> telegramError = std::nullopt; // text members only
    std::optional<ChatId> chatId = std::nullopt;
    bool packetCreated = false;
    std::optional<QString> packetCreationError = std::nullopt; // any value but null, as text
    qint64 photosWithButtons = 0;
    qint64 photosWithoutButtons = 0;

    // An order that failed before its registration.
    static OrderDeliveryResult failedOrder(qint64 count, const QString &error);
    // An order the photographer stopped; its error reads `error`.
    static OrderDeliveryResult stoppedOrder(qint64 count, const QString &error);
    // An order whose `uploaded` photos were announced, with what the backend
    // answered; `success` is the answer's.
    static OrderDeliveryResult registeredOrder(qint64 count, qint64 uploaded, const RegistrationAnswer &answer);

    // The chat id as the dialogs show it.
    std::optional<QString> chatIdText() const;

    // The result as an object for the log and for checks: "count",
    // "success", "error" for an order that failed before its registration;
    // with "uploaded", "notification_sent", "telegram_error", "chat_id",
    // "packet_created", "packet_creation_error", "photos_with_buttons" and
    // "photos_without_buttons" after, once one went out.
    Json toJson() const;

    friend bool operator==(const OrderDeliveryResult &, const OrderDeliveryResult &) = default;
};
