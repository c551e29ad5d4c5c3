#pragma once

#include "models/user_profile.h"
#include "services/auth_service.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class EventProvider;
class OrderProvider;
class SignInPrompts;

// The sign-in state of the gallery workspace and the flow that changes it:
// the check at start, the profile and the user's events, the Telegram code,
// the profile and sign-out. What the user sees comes from `prompts`.
//
// The state changes these operations make are not applied at once: each is
// registered and applied after the next frame, in registration order, and
// changed() follows once per batch. So an operation that has just registered
// a change still sees the values from before it.
//
// The events, the orders and the prompts must outlive this object.
class SignInState : public QObject
{
    Q_OBJECT
public:
    SignInState(Endpoints endpoints, TokenStore store, EventProvider &events, OrderProvider &orders,
                SignInPrompts &prompts, QObject *parent = nullptr);

    bool isAuthenticated() const { return m_isAuthenticated; }
    // The profile last loaded.
    const std::optional<UserProfile> &userProfile() const { return m_userProfile; }

    // The link that opens the bot in the Telegram application, and the one
    // that opens it in a browser.
    static QUrl appLink(const QString &botName);
    static QUrl webLink(const QString &botName);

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
    // Resolves when the code dialog has closed; a confirmed code is being
    // verified by then, without anyone waiting for it.
    QCoro::Task<> showOtpDialog();
    // Exchanges the code for a token; every outcome ends in one alert.
    QCoro::Task<> verifyOtp(QString code);
    // Resolves when the profile dialog has closed.
    QCoro::Task<> showProfileDialog();
    // Forgets the token, the events and the orders; true once done. When the
    // token cannot be removed nothing else changes.
    QCoro::Task<bool> signOut();

Q_SIGNALS:
    void changed();

private:
    using Change = std::function<void()>;
    // An empty change only asks for the rebuild.
    void registerChange(Change change = {});
    void applyRegisteredChanges();
    QCoro::Task<> failVerification(QString description, QString code);

    Endpoints m_endpoints;
    AuthService m_authService;
    EventProvider &m_events;
    OrderProvider &m_orders;
    SignInPrompts &m_prompts;

    bool m_isAuthenticated = false;
    std::optional<UserProfile> m_userProfile;
    QList<Change> m_registeredChanges;
};
