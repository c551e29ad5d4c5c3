#pragma once

#include "models/json_value.h"
#include "platform/url_launcher.h"
#include "services/auth_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class EventProvider;
class OrderProvider;
class QDialog;

// The sign-in state of the gallery workspace and the dialogue that changes
// it: the check at start, the profile and the user's events, the Telegram
// code, the profile dialog and sign-out.
//
// The state changes these operations make are not applied at once: each is
// registered and applied after the next frame, in registration order, and
// changed() follows once per batch. So an operation that has just registered
// a change still sees the values from before it.
//
// Dialogs open over `window`. The events and orders it clears must outlive
// this object.
class SignIn : public QObject
{
    Q_OBJECT
public:
    SignIn(Endpoints endpoints, TokenStore store, EventProvider &events, OrderProvider &orders,
           UrlLauncher launcher, QWidget *window, QObject *parent = nullptr);

    // The window dialogs open over, when it is made after this object.
    void setWindow(QWidget *window) { m_window = window; }

    bool isAuthenticated() const { return m_isAuthenticated; }
    // The profile last loaded, its "role" replaced by the role text.
    const std::optional<Json> &userProfile() const { return m_userProfile; }
    // The text of the code field; emptied whenever the code dialog opens.
    const QString &otpText() const { return m_otpText; }

    // The link that opens the bot in the Telegram application, and the one
    // that opens it in a browser.
    static QUrl appLink(const QString &botName);
    static QUrl webLink(const QString &botName);
    // "roles" joined by ", " when it is an array, else "role", else "не указана".
    static QString roleText(const Json &profile);

    // Started once when the workspace opens: signed in with a stored token,
    // otherwise no events and no orders.
    QCoro::Task<> checkInitialAuth();
    // Never fail; what goes wrong ends in the log (and, for the profile, in
    // the signed-out state).
    QCoro::Task<> loadUserProfile();
    QCoro::Task<> loadUserEvents();
    // Signed in: reloads the profile and shows it. Signed out: opens the bot
    // and asks for its code.
    QCoro::Task<> accountButtonPressed();
    // Resolves when the dialog has closed; a confirmed code is being verified
    // by then, without anyone waiting for it.
    QCoro::Task<> showOtpDialog();
    // Exchanges the code for a token; every outcome ends in one alert.
    QCoro::Task<> verifyOtp(QString code);
    // Resolves when the dialog has closed.
    QCoro::Task<> showProfileDialog();
    // Forgets the token, the events and the orders, then closes the dialog.
    // When the token cannot be removed nothing else changes.
    QCoro::Task<> signOut(QPointer<QDialog> profileDialog);

Q_SIGNALS:
    void changed();

private:
    using Change = std::function<void()>;
    // An empty change only asks for the rebuild.
    void registerChange(Change change = {});
    void applyRegisteredChanges();
    QCoro::Task<> showAlert(QString title, QString text);
    QCoro::Task<> failVerification(QString description, QString code);

    Endpoints m_endpoints;
    AuthService m_authService;
    EventProvider &m_events;
    OrderProvider &m_orders;
    UrlLauncher m_launcher;
    QPointer<QWidget> m_window;

    bool m_isAuthenticated = false;
    std::optional<Json> m_userProfile;
    QString m_otpText;
    QList<Change> m_registeredChanges;
};
