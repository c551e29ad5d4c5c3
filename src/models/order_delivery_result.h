#pragma once

#include "models/json_value.h"

#include <QString>

#include <optional>

// What a delivery did for one order, as the results and the Telegram errors
// dialogs read it. The result is made of the backend's registration answer, so
// reading it never fails: a member of an unexpected kind reads as absent, a
// flag that is not a boolean as false, a count that is not a whole number as 0.
struct OrderDeliveryResult
{
    qint64 count = 0;    // photos of the order
    qint64 uploaded = 0; // photos the backend registered
    bool success = false;
    std::optional<QString> error; // text members only
    bool packetCreated = false;
    std::optional<QString> packetCreationError; // any value but null, as text
    bool notificationSent = false;
    std::optional<QString> telegramError; // text members only
    std::optional<QString> chatId;        // any value but null, as text

    static OrderDeliveryResult fromApiJson(const Json &result);

    friend bool operator==(const OrderDeliveryResult &, const OrderDeliveryResult &) = default;
};
