#pragma once

#include "models/json_value.h"
#include "models/sign_in_answer.h"
#include "models/user_profile.h"
#include "services/endpoints.h"
#include "services/http_client.h"
#include "services/token_store.h"

#include <optional>

// The access token between runs, and who the signed-in user is. The token is
// never kept in memory here: each operation reads the store anew, so every
// instance sees the same token.
class AuthService
{
public:
    static constexpr auto tokenKey = "jwt_token";

    AuthService(Endpoints endpoints, TokenStore store = TokenStore())
        : m_endpoints(std::move(endpoints))
        , m_store(std::move(store))
    {
    }

    // A failure of the store itself reaches the caller.
    QCoro::Task<Result<std::optional<QString>>> getToken() const;
    QCoro::Task<Status> saveToken(QString token) const { return saveTokenWith(*this, std::move(token)); }
    QCoro::Task<Status> deleteToken() const;
    QCoro::Task<Result<bool>> isAuthenticated() const;

    // The profile, or none for every failure after the token read.
    QCoro::Task<Result<std::optional<UserProfile>>> getProfile() const { return getProfileWith(*this); }
    // The text of a 200 profile answer: a JSON object, or why it is not one.
    static Result<Json> readProfile(const QString &text);

    // Exchanges a sign-in code for a token; the caller judges the answer. A
    // failure to ask, or a 200 answer that is not a JSON object, is a failure.
    QCoro::Task<Result<SignInAnswer>> verifyCode(QString code) const;

private:
    // Coroutines that go on after a wait work on a copy of the service, so
    // whoever owns the original may let it go meanwhile.
    static QCoro::Task<Status> saveTokenWith(AuthService self, QString token);
    static QCoro::Task<Result<std::optional<UserProfile>>> getProfileWith(AuthService self);

    Endpoints m_endpoints;
    TokenStore m_store;
};
