#include "json_value.h"

namespace JsonValue {

namespace {
const Json s_null;

QString typeError(const char *key, const char *wanted, const Json &value)
{
    return QStringLiteral("Type error: \"%1\" must be %2, got %3")
        .arg(QString::fromUtf8(key), QString::fromUtf8(wanted), QString::fromUtf8(value.type_name()));
}
} // namespace

Result<Json> parse(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.cbegin(), utf8.cend());
    } catch (const Json::exception &e) {
        return Result<Json>::failure(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }
}

Result<Json> parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray compact(const Json &value)
{
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(dumped.data(), qsizetype(dumped.size()));
}

QString textForm(const Json &value)
{
    if (value.is_string())
        return fromJsonString(value);
    return QString::fromUtf8(compact(value));
}

const Json &member(const Json &object, const char *key)
{
    if (!object.is_object())
        return s_null;
    const auto it = object.find(key);
    return it == object.end() ? s_null : *it;
}

Result<std::optional<QString>> optionalText(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::optional<QString>();
    if (!value.is_string())
        return Result<std::optional<QString>>::failure(typeError(key, "a text", value));
    return std::optional<QString>(fromJsonString(value));
}

Result<std::optional<int>> optionalInt(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::optional<int>();
    if (!value.is_number_integer())
        return Result<std::optional<int>>::failure(typeError(key, "an integer", value));
    const bool fits = value.is_number_unsigned()
        ? value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
        : value.get<std::int64_t>() >= std::numeric_limits<int>::min()
            && value.get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits)
        return Result<std::optional<int>>::failure(typeError(key, "an integer in range", value));
    return std::optional<int>(value.get<int>());
}

QString fromJsonString(const Json &value)
{
    const auto &s = value.get_ref<const Json::string_t &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Json toJson(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace JsonValue
