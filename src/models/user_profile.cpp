#include "user_profile.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> profileShown(const Json &json, const char *key)
{
    const Json &value = JsonValue::member(json, key);
    if (value.is_null())
        return std::nullopt;
    return JsonValue::textForm(value);
}

} // namespace

QString UserProfile::roleText(const Json &profile)
{
    const Json &roles = JsonValue::member(profile, "roles");
    if (roles.is_array()) {
        QStringList texts;
        for (const Json &role : roles)
            texts.append(JsonValue::textForm(role));
        return texts.join(u", "_s);
    }
    const Json &role = JsonValue::member(profile, "role");
    if (!role.is_null())
        return JsonValue::textForm(role);
    return u"не указана"_s;
}

UserProfile UserProfile::fromApiJson(const Json &json)
{
    UserProfile profile;
    profile.m_partyId = profileShown(json, "party_id");
    profile.m_name = profileShown(json, "name");
    profile.m_role = roleText(json);
    profile.m_telegramUserName = profileShown(json, "ext_tg_user_username").value_or(QString());
    const Json &referral = JsonValue::member(json, "referal_party_id");
    if (referral.is_number() && referral.get<double>() > 0)
        profile.m_referralId = JsonValue::textForm(referral);
    profile.m_answerText = JsonValue::textForm(json);
    Json withRole = json.is_object() ? json : Json::object();
    withRole["role"] = JsonValue::toJson(profile.m_role);
    profile.m_textForm = JsonValue::textForm(withRole);
    return profile;
}
