#pragma once

// What a route answers, and the JSON shapes it answers with. Internal to the
// backend's routing.

#include "demo_store.h"

#include <QByteArray>

#include <string>

struct DemoAnswer
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

namespace demo_answer {

using Json = DemoStore::Json;

inline DemoAnswer json(int status, const Json &value)
{
    return {status, QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace))};
}

// {"error": message}, for statuses that carry no other members.
inline DemoAnswer error(int status, const char *message)
{
    return json(status, Json{{"error", message}});
}

// {"success": false, "error": message}, the functions' refusal shape.
inline DemoAnswer failure(int status, const std::string &message)
{
    return json(status, Json{{"success", false}, {"error", message}});
}

// A value that is_discarded() when the bytes are not JSON.
inline Json parse(const QByteArray &bytes)
{
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

} // namespace demo_answer
