#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Wire JSON keeps member order and tells 2 from 2.0, which the records rely on
// (a real number under an integer key is a type error).
using Json = nlohmann::ordered_json;

namespace JsonValue {

// Arrays and objects nested deeper than this are refused: no answer the
// program reads comes near it, and every walk over a value recurses per level.
inline constexpr qsizetype maxNestingDepth = 256;

// Decodes a whole JSON text; the failure carries the parser's description.
// Text nested deeper than maxNestingDepth is a failure too.
Result<Json> parse(const QByteArray &utf8);
Result<Json> parse(const QString &text);

// Compact text (no blanks), members in insertion order.
QByteArray compact(const Json &value);

// The text form of any value: a text as it is, a number in decimal, null as
// "null", true/false; arrays and objects as compact JSON.
QString textForm(const Json &value);

// The member of an object, or null when absent (as the backend's absent
// members read).
const Json &member(const Json &object, const char *key);

// Typed reads of an optional member. Null or absent gives none; a value of
// another kind fails with a type error naming the key.
Result<std::optional<QString>> optionalText(const Json &object, const char *key);
Result<std::optional<qint64>> optionalInt64(const Json &object, const char *key);

QString fromJsonString(const Json &value); // value must be a string
Json toJson(const QString &text);

} // namespace JsonValue
