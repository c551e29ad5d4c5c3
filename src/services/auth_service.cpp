/*
 * Implements the token operations and the two backend calls of the auth service. Every token
 * operation goes to the store under tokenKey, and the log gets only whether a token exists and its
 * length, never its text. saveToken and getProfile run as static coroutines on a copy of the
 * service, so they carry on after a wait whatever happens to the caller's instance. getProfile
 * reads the token, sends a bearer GET to the profile URL and turns every network, status or parse
 * failure into no profile; only a store failure reaches the caller as a failure.
 */
#include "auth_service.h"

#include "common/log.h"

using namespace Qt::StringLiterals;

namespace {
QString yesNo(bool value)
{
    return value ? u"ДА"_s : u"НЕТ"_s;
}
} // namespace

QCoro::Task<Result<std::optional<QString>>> AuthService::getToken() const
{
    // A store failure is handed back untouched, before any logging.
    auto token = co_await m_store.read(QString::fromLatin1(tokenKey));
    if (!token)
        co_return token;
    logLine(u"🔍 [AuthService] Получаем токен: "_s + (token->has_value() ? u"ЕСТЬ"_s : u"НЕТ"_s));
    if (token->has_value())
        logLine(u"📏 [AuthService] Длина токена: "_s + QString::number((*token)->size()));
    co_return token;
}

// Runs on its own copy of the service, so the store and endpoints stay valid across both waits.
QCoro::Task<Status> AuthService::saveTokenWith(AuthService self, QString token)
{
    logLine(u"💾 [AuthService] Сохраняем токен, длина: "_s + QString::number(token.size()));
    const Status written = co_await self.m_store.write(QString::fromLatin1(tokenKey), token);
    if (!written)
        co_return written;
    // Reads the token back so the log shows what the store really holds; a failing read-back makes
    // the whole save fail even though the write itself succeeded.
    const auto readBack = co_await self.getToken();
    if (!readBack)
        co_return Status::failure(readBack.error());
    logLine(u"✅ [AuthService] Токен сохранен: "_s + yesNo(readBack->has_value()));
    if (readBack->has_value())
        logLine(u"📏 [AuthService] Длина сохраненного токена: "_s + QString::number((*readBack)->size()));
    co_return Status();
}

QCoro::Task<Status> AuthService::deleteToken() const
{
    logLine(u"🗑️ [AuthService] Удаляем JWT токен"_s);
    // The store's status is passed through as it is.
    co_return co_await m_store.remove(QString::fromLatin1(tokenKey));
}

QCoro::Task<Result<bool>> AuthService::isAuthenticated() const
{
    const auto token = co_await getToken();
    if (!token)
        co_return Result<bool>::failure(token.error());
    logLine(u"🔐 [AuthService] Проверка авторизации: "_s + yesNo(token->has_value()));
    // Signed in here means only that a token is stored; nothing checks it against the backend.
    co_return token->has_value();
}

QCoro::Task<Result<std::optional<UserProfile>>> AuthService::getProfileWith(AuthService self)
{
    using R = Result<std::optional<UserProfile>>;
    logLine(u"🔄 [AuthService] Начинаем получение профиля через /my-party..."_s);
    const auto token = co_await self.getToken();
    if (!token)
        co_return R::failure(token.error());
    if (!token->has_value()) {
        logLine(u"❌ [AuthService] Токен не найден"_s);
        // A missing token is no profile rather than a failure, the same outcome as a refused
        // request.
        co_return std::optional<UserProfile>();
    }
    const QString &value = **token;
    logLine(u"🔍 [AuthService] Получаем токен: ЕСТЬ"_s);
    logLine(u"📏 [AuthService] Длина токена: "_s + QString::number(value.size()));
    logLine(u"🌐 [AuthService] Отправляем запрос к: "_s + self.m_endpoints.profileUrl);

    const auto answer =
            co_await SingleRequestClient::send("GET"_ba, QUrl(self.m_endpoints.profileUrl), bearerHeaders(value));
    // Transport failures and unreadable bodies are logged and end as no profile, never as a
    // failure.
    const auto fail = [](const QString &description) {
        logLine(u"💥 [AuthService] Исключение при получении профиля: "_s + description);
        return std::optional<UserProfile>();
    };
    if (!answer)
        co_return fail(answer.error());
    const QString text = SingleRequestClient::decodeText(*answer);
    logServerAnswer(u"AuthService"_s, answer->status, text);
    // Any status but 200 is no profile too, without the exception log line.
    if (answer->status != 200) {
        logLine(u"❌ [AuthService] Ошибка: "_s + QString::number(answer->status));
        co_return std::optional<UserProfile>();
    }
    const auto profile = readProfile(text);
    if (!profile)
        co_return fail(profile.error());
    logLine(u"✅ [AuthService] Профиль успешно получен"_s);
    co_return std::optional<UserProfile>(UserProfile::fromApiJson(*profile));
}

Result<Json> AuthService::readProfile(const QString &text)
{
    auto json = JsonValue::parse(text);
    // A body that does not parse keeps the parser's own error; valid JSON that is not an object,
    // such as "[1]", fails with the type error.
    if (json && !json->is_object())
        return Result<Json>::failure(u"Type error: the profile is not a JSON object"_s);
    return json;
}

QCoro::Task<Result<SignInAnswer>> AuthService::verifyCode(QString code) const
{
    using R = Result<SignInAnswer>;
    // The code travels in the query, so the URL itself carries it.
    const QUrl url = SingleRequestClient::withQuery(m_endpoints.otpVerifyUrl,
                                                    {{u"verify_otp"_s, u"true"_s}, {u"otp_code"_s, code}});
    const auto answer = co_await SingleRequestClient::send("GET"_ba, url, contentTypeHeader());
    if (!answer)
        co_return R::failure(answer.error());
    // A non-200 answer is returned carrying only its status, for the caller to judge.
    if (answer->status != 200)
        co_return SignInAnswer(answer->status);
    const auto json = JsonValue::parse(SingleRequestClient::decodeText(*answer));
    // A 200 body that does not parse is a failure; reading its fields is left to
    // SignInAnswer::fromApiJson.
    if (!json)
        co_return R::failure(json.error());
    co_return SignInAnswer::fromApiJson(*json);
}
