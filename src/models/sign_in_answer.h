#pragma once

#include "models/json_value.h"

#include <QString>

#include <optional>

// What the backend said to a sign-in code.
class SignInAnswer
{
public:
    // An answer with a status other than 200: nothing more is read from it.
    explicit SignInAnswer(int status) : m_status(status) { }

    // The body of a 200 answer. Anything but an object fails with a type
    // error; inside it, "authorized" counts only as the boolean true, "error"
    // only as a text, and "jwt_token" as its text form unless absent or null.
    static Result<SignInAnswer> fromApiJson(const Json &json);

    int status() const { return m_status; }
    bool isAuthorized() const { return m_authorized; }
    const std::optional<QString> &token() const { return m_token; }
    const std::optional<QString> &error() const { return m_error; }
    // The body as compact text without "jwt_token", for the log.
    const QString &textWithoutToken() const { return m_textWithoutToken; }

private:
    int m_status = 0;
    bool m_authorized = false;
    std::optional<QString> m_token;
    std::optional<QString> m_error;
    QString m_textWithoutToken;
};
