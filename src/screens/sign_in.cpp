#include "sign_in.h"

#include "common/log.h"
#include "common/start_task.h"
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "services/http_client.h"
#include "widgets/alert_dialog.h"
#include "widgets/code_dialog.h"
#include "widgets/profile_dialog.h"

#include <QLineEdit>
#include <QTimer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString profileText(const std::optional<Json> &profile)
{
    return profile ? JsonValue::textForm(*profile) : u"null"_s;
}

// The code travels in a request's query, so a failure or an answer from
// outside may quote it; the log never does.
QString withoutCode(QString text, const QString &code)
{
    if (!code.isEmpty())
        text.replace(code, QString(code.size(), u'*'));
    return text;
}

// Carries a dialog's result to the step waiting for it. It lives in that
// step's frame and also answers when the dialog goes with its window, so no
// step is left waiting for good.
class DialogRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void closed(int result);
};

// Shows a dialog over its window without a nested event loop and resolves
// with its result once it has closed; a dialog taken down unanswered counts
// as rejected.
QCoro::Task<int> runDialog(QPointer<QDialog> dialog)
{
    DialogRelay relay;
    QObject::connect(dialog, &QDialog::finished, &relay, &DialogRelay::closed);
    QObject::connect(dialog, &QObject::destroyed, &relay, [&relay] { Q_EMIT relay.closed(QDialog::Rejected); });
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(&relay, &DialogRelay::closed);
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace

SignIn::SignIn(Endpoints endpoints, TokenStore store, EventProvider &events, OrderProvider &orders,
               UrlLauncher launcher, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_authService(m_endpoints, std::move(store))
    , m_events(events)
    , m_orders(orders)
    , m_launcher(std::move(launcher))
    , m_window(window)
{
}

QUrl SignIn::appLink(const QString &botName)
{
    return QUrl(u"tg://resolve?domain="_s + botName + u"&start=auth"_s);
}

QUrl SignIn::webLink(const QString &botName)
{
    return QUrl(u"https://t.me/"_s + botName + u"?start=auth"_s);
}

QString SignIn::roleText(const Json &profile)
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

void SignIn::registerChange(Change change)
{
    m_registeredChanges.append(std::move(change));
    if (m_registeredChanges.size() == 1)
        QTimer::singleShot(0, this, &SignIn::applyRegisteredChanges);
}

void SignIn::applyRegisteredChanges()
{
    const QList<Change> changes = std::exchange(m_registeredChanges, {});
    for (const Change &change : changes) {
        if (change)
            change();
    }
    Q_EMIT changed();
}

QCoro::Task<> SignIn::showAlert(QString title, QString text)
{
    co_await AlertDialog::show(m_window.data(), std::move(title), std::move(text));
}

QCoro::Task<> SignIn::checkInitialAuth()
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

QCoro::Task<> SignIn::loadUserProfile()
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
    const Json &loaded = **profile;
    logLine(u"✅ [GalleryScreen] _loadUserProfile: Профиль получен успешно"_s);
    logLine(u"📝 [GalleryScreen] _loadUserProfile: Данные профиля: "_s + JsonValue::textForm(loaded));
    Json withRole = loaded;
    withRole["role"] = JsonValue::toJson(roleText(loaded));
    registerChange([this, withRole = std::move(withRole)] {
        m_userProfile = withRole;
        m_isAuthenticated = true;
    });
    logLine(u"✅ [GalleryScreen] _loadUserProfile: Состояние обновлено"_s);
}

QCoro::Task<> SignIn::loadUserEvents()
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

QCoro::Task<> SignIn::accountButtonPressed()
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
            co_await showAlert(u"Ошибка"_s, u"Не удалось загрузить профиль. Попробуйте войти снова."_s);
            co_return;
        }
        logLine(u"✅ [GalleryScreen] Профиль загружен, показываем диалог"_s);
        co_await showProfileDialog();
        co_return;
    }

    logLine(u"🔐 [GalleryScreen] Пользователь не авторизован, запускаем OTP"_s);
    const QString botName = m_endpoints.telegramBotName;
    const QUrl app = appLink(botName);
    const auto canOpenApp = co_await m_launcher.canOpen(app);
    if (!self)
        co_return;
    if (!canOpenApp) {
        logLine(u"💥 [GalleryScreen] Ошибка при открытии Telegram: "_s + canOpenApp.error());
        co_return;
    }
    // Whether the application really came up is not known here; the code
    // dialog opens either way, and the user comes back with the code.
    m_launcher.open(*canOpenApp ? app : webLink(botName));
    co_await showOtpDialog();
}

QCoro::Task<> SignIn::showOtpDialog()
{
    QPointer self(this);
    m_otpText.clear();
    QPointer<CodeDialog> dialog = new CodeDialog(m_window.data());
    connect(dialog->codeField(), &QLineEdit::textChanged, this, [this](const QString &text) { m_otpText = text; });
    const int result = co_await runDialog(dialog.data());
    if (!self || !dialog || result != QDialog::Accepted)
        co_return;
    startTask(verifyOtp(dialog->code()));
}

QCoro::Task<> SignIn::verifyOtp(QString code)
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
    if (answer->status != 200) {
        co_await showAlert(u"Ошибка"_s, u"Ошибка сервера: "_s + QString::number(answer->status));
        co_return;
    }
    const auto decoded = JsonValue::parse(SingleRequestClient::decodeText(*answer));
    if (!decoded || !decoded->is_object()) {
        // Worked out before the wait: GCC 12 mishandles a conditional
        // expression's temporaries inside co_await.
        const QString description = decoded ? u"Type error: the answer is not a JSON object"_s : decoded.error();
        co_await failVerification(description, code);
        co_return;
    }
    const Json &json = *decoded;
    Json shown = json;
    shown.erase("jwt_token");
    logLine(withoutCode(u"OTP verification response: "_s + JsonValue::textForm(shown), code));

    const Json &authorized = JsonValue::member(json, "authorized");
    if (!authorized.is_boolean() || !authorized.get<bool>()) {
        const Json &error = JsonValue::member(json, "error");
        const QString text = error.is_string() ? JsonValue::fromJsonString(error) : u"Неверный код или код истек"_s;
        co_await showAlert(u"Ошибка"_s, text);
        co_return;
    }

    logLine(u"OTP authorized successfully"_s);
    const Json &tokenValue = JsonValue::member(json, "jwt_token");
    if (tokenValue.is_null()) {
        logLine(u"WARNING: JWT token not found in response"_s);
        co_await showAlert(u"Ошибка"_s, u"Токен не получен. Попробуйте снова."_s);
        co_return;
    }
    const QString token = JsonValue::textForm(tokenValue);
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
    co_await showAlert(u"Успешно!"_s, u"✅ Авторизация успешна!"_s);
}

QCoro::Task<> SignIn::failVerification(QString description, QString code)
{
    logLine(withoutCode(u"Error in _verifyOtp: "_s + description, code));
    co_await showAlert(u"Ошибка"_s, u"Произошла ошибка: "_s + description);
}

QCoro::Task<> SignIn::showProfileDialog()
{
    QPointer<ProfileDialog> dialog = new ProfileDialog(m_window.data(), m_userProfile.value_or(Json::object()));
    connect(dialog, &ProfileDialog::signOutRequested, this, [this, dialog] { startTask(signOut(dialog.data())); });
    co_await runDialog(dialog.data());
}

QCoro::Task<> SignIn::signOut(QPointer<QDialog> profileDialog)
{
    QPointer self(this);
    logLine(u"🚪 [GalleryScreen] Пользователь нажал \"Выйти\""_s);
    const Status deleted = co_await m_authService.deleteToken();
    if (!self)
        co_return;
    if (!deleted) {
        // Still signed in as far as the store knows: the dialog stays, so the
        // user can try again, and is told why nothing happened.
        logLine(u"💥 [GalleryScreen] Ошибка при выходе: "_s + deleted.error());
        const QString why = u"Не удалось выйти: "_s + deleted.error();
        co_await showAlert(u"Ошибка"_s, why);
        co_return;
    }
    m_events.clearEvents();
    m_orders.clearOrders();
    registerChange([this] {
        m_isAuthenticated = false;
        m_userProfile.reset();
    });
    logLine(u"✅ [GalleryScreen] Состояние сброшено после выхода"_s);
    if (profileDialog)
        profileDialog->accept();
}

#include "sign_in.moc"
