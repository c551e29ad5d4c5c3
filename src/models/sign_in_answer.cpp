#include "sign_in_answer.h"

using namespace Qt::StringLiterals;

Result<SignInAnswer> SignInAnswer::fromApiJson(const Json &json)
{
    if (!json.is_object())
        return Result<SignInAnswer>::failure(u"Type error: the answer is not a JSON object"_s);
    SignInAnswer answer(200);
    const Json &authorized = JsonValue::member(json, "authorized");
    answer.m_authorized = authorized.is_boolean() && authorized.get<bool>();
    const Json &error = JsonValue::member(json, "error");
    if (error.is_string())
        answer.m_error = JsonValue::fromJsonString(error);
    const Json &token = JsonValue::member(json, "jwt_token");
    if (!token.is_null())
        answer.m_token = JsonValue::textForm(token);
    Json shown = json;
    shown.erase("jwt_token");
    answer.m_textWithoutToken = JsonValue::textForm(shown);
    return answer;
}
