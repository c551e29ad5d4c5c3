#include "sign_in_state.h"

#include "common/log.h"
#include "common/start_task.h"
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "providers/sign_in_prompts.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString profileText(const std::optional<UserProfile> &profile)
{
    return profile ? profile->textForm() : u"null"_s;
}

// The code travels in a request's query, so a failure or an answer from
// outside may quote it; the log never does.
QString withoutCode(QString text, const QString &code)
{
    if (!code.isEmpty())
        text.replace(code, QString(code.size(), u'*'));
    return text;
}

// What "Выйти" does once the state is gone: nothing.
QCoro::Task<bool> nothingToSignOut()
{
    co_return false;
}

} // namespace

SignInState::SignInState(Endpoints endpoints, TokenStore store, EventProvider &events, OrderProvider &orders,
                         SignInPrompts &prompts, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_authService(m_endpoints, std::move(store))
    , m_events(events)
    , m_orders(orders)
    , m_prompts(prompts)
{
}

QUrl SignInState::appLink(const QString &botName)
{
    return QUrl(u"tg://resolve?domain="_s + botName + u"&start=auth"_s);
}

QUrl SignInState::webLink(const QString &botName)
{
    return QUrl(u"https://t.me/"_s + botName + u"?start=auth"_s);
}

void SignInState::registerChange(Change change)
{
    m_registeredChanges.append(std::move(change));
    if (m_registeredChanges.size() == 1)
        QTimer::singleShot(0, this, &SignInState::applyRegisteredChanges);
}

void SignInState::applyRegisteredChanges()
{
    const QList<Change> changes = std::exchange(m_registeredChanges, {});
    for (const Change &change : changes) {
        if (change)
            change();
    }
    Q_EMIT changed();
}

QCoro::Task<> SignInState::checkInitialAuth()
{
    QPointer self(this);
    logLine(u"🔄 [GalleryScreen] _checkInitialAuth: Проверяем авторизацию..."_s);
    const auto signedIn = co_await m_authService.isAuthenticated();
    if (!self)
        co_return;
    if (!signedIn) {
        // The credential store could not be read: nothing is known, so
        // nothing is cleared and nothing is asked of the backend.
        logLine(u"💥 [GalleryScreen] _checkInitialAuth: Ошибка при проверке авторизации: "_s + signedIn.error());
        co_return;
    }
    if (*signedIn) {
        logLine(u"✅ [GalleryScreen] _checkInitialAuth: Пользователь авторизован"_s);
        co_await loadUserProfile();
        if (!self)
            co_return;
        // Whether or not a profile came back.
        co_await loadUserEvents();
        co_return;
    }
    logLine(u"❌ [GalleryScreen] _checkInitialAuth: Пользователь не авторизован"_s);
    m_events.clearEvents();
    m_orders.clearOrders();
}

QCoro::Task<> SignInState::loadUserProfile()
{
    QPointer self(this);
    logLine(u"🔄 [GalleryScreen] _loadUserProfile: Начинаем загрузку профиля..."_s);
    registerChange();
    const auto profile = co_await m_authService.getProfile();
    if (!self)
        co_return;
    if (!profile) {
        // Only the credential store fails this way; the backend's failures
        // come back as no profile.
        logLine(u"💥 [GalleryScreen] _loadUserProfile: Ошибка при загрузке профиля: "_s + profile.error());
        registerChange();
        co_return;
    }
    if (!profile->has_value()) {
        logLine(u"❌ [GalleryScreen] _loadUserProfile: Профиль не получен"_s);
        registerChange([this] {
            m_isAuthenticated = false;
            m_userProfile.reset();
        });
        co_return;
    }
    const UserProfile &loaded = **profile;
    logLine(u"✅ [GalleryScreen] _loadUserProfile: Профиль получен успешно"_s);
    logLine(u"📝 [GalleryScreen] _loadUserProfile: Данные профиля: "_s + loaded.answerText());
    registerChange([this, loaded] {
        m_userProfile = loaded;
        m_isAuthenticated = true;
    });
    logLine(u"✅ [GalleryScreen] _loadUserProfile: Состояние обновлено"_s);
}

QCoro::Task<> SignInState::loadUserEvents()
{
    // The provider turns its own failures into its error state, so nothing
    // fails here.
    QPointer self(this);
    logLine(u"🔄 [GalleryScreen] _loadUserEvents: Начинаем загрузку событий..."_s);
    co_await m_events.loadEvents();
    if (!self)
        co_return;
    logLine(u"✅ [GalleryScreen] _loadUserEvents: События загружены"_s);
}

QCoro::Task<> SignInState::accountButtonPressed()
{
    QPointer self(this);
    logLine(u"🔄 [GalleryScreen] Кнопка профиля нажата"_s);
    logLine(u"🔐 [GalleryScreen] Текущий статус: _isAuthenticated = "_s + boolText(m_isAuthenticated));
    logLine(u"👤 [GalleryScreen] Текущий профиль: _userProfile = "_s + profileText(m_userProfile));

    if (m_isAuthenticated) {
        logLine(u"✅ [GalleryScreen] Пользователь авторизован, загружаем профиль..."_s);
        co_await loadUserProfile();
        if (!self)
            co_return;
        // The load's own change waits for the next frame: what follows sees
        // the profile from before it.
        logLine(u"📊 [GalleryScreen] После _loadUserProfile: _userProfile = "_s + profileText(m_userProfile));
        logLine(u"🔐 [GalleryScreen] После _loadUserProfile: _isAuthenticated = "_s + boolText(m_isAuthenticated));
        if (!m_userProfile) {
            logLine(u"❌ [GalleryScreen] Профиль не загружен, показываем ошибку"_s);
            co_await m_prompts.showAlert(u"Ошибка"_s, u"Не удалось загрузить профиль. Попробуйте войти снова."_s);
            co_return;
        }
        logLine(u"✅ [GalleryScreen] Профиль загружен, показываем диалог"_s);
        co_await showProfileDialog();
        co_return;
    }

    logLine(u"🔐 [GalleryScreen] Пользователь не авторизован, запускаем OTP"_s);
    const QString botName = m_endpoints.telegramBotName;
    const QUrl app = appLink(botName);
    const auto canOpenApp = co_await m_prompts.canOpenLink(app);
    if (!self)
        co_return;
    if (!canOpenApp) {
        logLine(u"💥 [GalleryScreen] Ошибка при открытии Telegram: "_s + canOpenApp.error());
        co_return;
    }
    // Whether the application really came up is not known here; the code
    // dialog opens either way, and the user comes back with the code.
    m_prompts.openLink(*canOpenApp ? app : webLink(botName));
    co_await showOtpDialog();
}

QCoro::Task<> SignInState::showOtpDialog()
{
    QPointer self(this);
    const std::optional<QString> code = co_await m_prompts.askForCode();
    if (!self || !code)
        co_return;
    startTask(verifyOtp(*code));
}

QCoro::Task<> SignInState::verifyOtp(QString code)
{
    QPointer self(this);
    logLine(u"_verifyOtp called"_s);
    const auto answer = co_await m_authService.verifyCode(code);
    if (!self)
        co_return;
    if (!answer) {
        co_await failVerification(answer.error(), code);
        co_return;
    }
    if (answer->status() != 200) {
        co_await m_prompts.showAlert(u"Ошибка"_s, u"Ошибка сервера: "_s + QString::number(answer->status()));
        co_return;
    }
    logLine(withoutCode(u"OTP verification response: "_s + answer->textWithoutToken(), code));

    if (!answer->isAuthorized()) {
        const QString text = answer->error().value_or(u"Неверный код или код истек"_s);
        co_await m_prompts.showAlert(u"Ошибка"_s, text);
        co_return;
    }

    logLine(u"OTP authorized successfully"_s);
    if (!answer->token()) {
        logLine(u"WARNING: JWT token not found in response"_s);
        co_await m_prompts.showAlert(u"Ошибка"_s, u"Токен не получен. Попробуйте снова."_s);
        co_return;
    }
    const QString token = *answer->token();
    logLine(u"JWT token received, length: "_s + QString::number(token.size()));
    const Status saved = co_await m_authService.saveToken(token);
    if (!self)
        co_return;
    if (!saved) {
        co_await failVerification(saved.error(), code);
        co_return;
    }
    co_await loadUserProfile();
    if (!self)
        co_return;
    co_await loadUserEvents();
    if (!self)
        co_return;
    // Signed in even when the profile did not come: the token is good.
    registerChange([this] { m_isAuthenticated = true; });
    co_await m_prompts.showAlert(u"Успешно!"_s, u"✅ Авторизация успешна!"_s);
}

QCoro::Task<> SignInState::failVerification(QString description, QString code)
{
    logLine(withoutCode(u"Error in _verifyOtp: "_s + description, code));
    co_await m_prompts.showAlert(u"Ошибка"_s, u"Произошла ошибка: "_s + description);
}

QCoro::Task<> SignInState::showProfileDialog()
{
    // The dialog may outlast this object; its "Выйти" then does nothing.
    const QPointer self(this);
    SignInPrompts::SignOut signOutStep = [self] { return self ? self->signOut() : nothingToSignOut(); };
    UserProfile shown = m_userProfile.value_or(UserProfile::fromApiJson(Json::object()));
    co_await m_prompts.showProfile(std::move(shown), std::move(signOutStep));
}

QCoro::Task<bool> SignInState::signOut()
{
    QPointer self(this);
    logLine(u"🚪 [GalleryScreen] Пользователь нажал \"Выйти\""_s);
    const Status deleted = co_await m_authService.deleteToken();
    if (!self)
        co_return false;
    if (!deleted) {
        // Still signed in as far as the store knows: the dialog stays, so the
        // user can try again, and is told why nothing happened.
        logLine(u"💥 [GalleryScreen] Ошибка при выходе: "_s + deleted.error());
        const QString why = u"Не удалось выйти: "_s + deleted.error();
        co_await m_prompts.showAlert(u"Ошибка"_s, why);
        co_return false;
    }
    m_events.clearEvents();
    m_orders.clearOrders();
    registerChange([this] {
        m_isAuthenticated = false;
        m_userProfile.reset();
    });
    logLine(u"✅ [GalleryScreen] Состояние сброшено после выхода"_s);
    co_return true;
}
