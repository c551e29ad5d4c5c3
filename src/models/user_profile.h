#pragma once

#include "models/json_value.h"

#include <QString>

#include <optional>

// The signed-in user as the profile answer describes them. Every fact is the
// member's text form; reading never fails.
class UserProfile
{
public:
    // A profile answer's object.
    static UserProfile fromApiJson(const Json &json);
    // "roles" joined by ", " when it is an array, else "role" unless absent
    // or null, else "не указана".
    static QString roleText(const Json &profile);

    const std::optional<QString> &partyId() const { return m_partyId; } // none when absent or null
    const std::optional<QString> &name() const { return m_name; }
    const QString &role() const { return m_role; }
    const QString &telegramUserName() const { return m_telegramUserName; } // empty when absent or null
    // Only a real reference: a number above 0.
    const std::optional<QString> &referralId() const { return m_referralId; }

    // The answer as it came, as compact text.
    const QString &answerText() const { return m_answerText; }
    // The same with "role" set to the role text: what the workspace holds.
    const QString &textForm() const { return m_textForm; }

private:
    std::optional<QString> m_partyId;
    std::optional<QString> m_name;
    QString m_role;
    QString m_telegramUserName;
    std::optional<QString> m_referralId;
    QString m_answerText;
    QString m_textForm;
};
