#pragma once

#include "common/result.h"
#include "models/user_profile.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// What the sign-in flow asks of whoever faces the user: alerts, the code
// dialog, the profile dialog and the desktop's links. Each task resolves once
// its dialog has closed.
class SignInPrompts
{
public:
    // Signs out; true once signed out, false when nothing changed.
    using SignOut = std::function<QCoro::Task<bool>()>;

    virtual ~SignInPrompts() = default;

    virtual QCoro::Task<> showAlert(QString title, QString text) = 0;
    // The code the user confirmed, or none when the dialog was cancelled or
    // taken down.
    virtual QCoro::Task<std::optional<QString>> askForCode() = 0;
    // Shows the profile. "Выйти" calls `signOut`; the dialog closes once that
    // has signed out and stays otherwise, so the user can try again.
    virtual QCoro::Task<> showProfile(UserProfile profile, SignOut signOut) = 0;
    // Whether some application takes the link; the task must not rely on the
    // prompts staying alive.
    virtual QCoro::Task<Result<bool>> canOpenLink(QUrl url) = 0;
    // Hands the link to the desktop without waiting for it.
    virtual void openLink(QUrl url) = 0;
};
