#pragma once

#include "platform/url_launcher.h"
#include "providers/sign_in_prompts.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// The sign-in flow's dialogs: alerts, the Telegram code, the profile with its
// "Выйти", over `window`; and the desktop's links through `launcher`.
class SignInDialogs : public QObject, public SignInPrompts
{
    Q_OBJECT
public:
    SignInDialogs(UrlLauncher launcher, QWidget *window, QObject *parent = nullptr);

    // The window dialogs open over, when it is made after this object.
    void setWindow(QWidget *window) { m_window = window; }

    // The text of the code field; emptied whenever the code dialog opens.
    const QString &otpText() const { return m_otpText; }

    QCoro::Task<> showAlert(QString title, QString text) override;
    QCoro::Task<std::optional<QString>> askForCode() override;
    QCoro::Task<> showProfile(UserProfile profile, SignOut signOut) override;
    QCoro::Task<Result<bool>> canOpenLink(QUrl url) override;
    void openLink(QUrl url) override;

private:
    UrlLauncher m_launcher;
    QPointer<QWidget> m_window;
    QString m_otpText;
};
