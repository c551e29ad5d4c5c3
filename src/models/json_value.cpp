/*
 * Wraps nlohmann's ordered JSON for the models. Parsing first checks nesting depth and turns
 * parser exceptions into failures. Output is compact text. member() returns one shared static null
 * for absent keys and non-objects, so the typed readers built on it treat absent and null alike
 * and report wrong kinds by key.
 */
#include "json_value.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace JsonValue {

namespace {
// A static value, because member() hands out a reference that must stay valid after it returns.
const Json s_null;

// Gives, for a text under "city_id", the message: Type error: "city_id" must be an integer, got
// string.
QString typeError(const char *key, const char *wanted, const Json &value)
{
    return QStringLiteral("Type error: \"%1\" must be %2, got %3")
            .arg(QString::fromUtf8(key), QString::fromUtf8(wanted), QString::fromUtf8(value.type_name()));
}
// How deep arrays and objects nest, outside strings. Counted before parsing:
// the parser itself copes with any depth, but every later walk over the value
// (copying it, writing it out as text) recurses once per level.
qsizetype nestingDepth(const QByteArray &text)
{
    // Counts only brackets outside strings. For {"a":"[["} the deepest level is 1.
    qsizetype depth = 0;
    qsizetype deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash escapes exactly one character, so the quote in "\"" does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace

Result<Json> parse(const QByteArray &utf8)
{
    // The depth check runs before the parser, so an overly deep text fails without building the
    // value.
    if (const qsizetype depth = nestingDepth(utf8); depth > maxNestingDepth)
        return Result<Json>::failure(
                QStringLiteral("FormatException: JSON nested deeper than %1 levels").arg(maxNestingDepth));
    try {
        // Malformed text makes nlohmann throw; the catch below turns that into a failure, so
        // nothing escapes to callers.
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
    // An indent of -1 gives compact output. The replace handler writes invalid UTF-8 inside
    // strings as U+FFFD instead of throwing.
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(dumped.data(), qsizetype(dumped.size()));
}

QString textForm(const Json &value)
{
    // A string comes back unquoted while other kinds come back as JSON text, so 2 and "2" both
    // give 2.
    if (value.is_string())
        return fromJsonString(value);
    return QString::fromUtf8(compact(value));
}

const Json &member(const Json &object, const char *key)
{
    // A non-object reads as null, so callers need not check the kind first.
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

Result<std::optional<qint64>> optionalInt64(const Json &object, const char *key)
{
    using R = Result<std::optional<qint64>>;
    const Json &value = member(object, key);
    if (value.is_null())
        return std::optional<qint64>();
    // A real number such as 2.0 is not an integer here, so it fails even though its value is
    // whole.
    if (!value.is_number_integer())
        return R::failure(typeError(key, "an integer", value));
    // An unsigned value above the qint64 maximum, such as 9223372036854775808, fails instead of
    // wrapping through get<std::int64_t>.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return R::failure(typeError(key, "an integer in range", value));
    return std::optional<qint64>(value.get<std::int64_t>());
}

QString fromJsonString(const Json &value)
{
    // get_ref throws when the value is not a string, hence the precondition in the header.
    const auto &s = value.get_ref<const Json::string_t &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Json toJson(const QString &text)
{
    // toStdString gives UTF-8, which is the encoding nlohmann strings hold.
    return Json(text.toStdString());
}

} // namespace JsonValue
