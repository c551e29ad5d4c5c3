#include "sign_in_dialogs.h"

#include "common/log.h"
#include "common/start_task.h"
#include "widgets/alert_dialog.h"
#include "widgets/code_dialog.h"
#include "widgets/profile_dialog.h"

#include <QLineEdit>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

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

// Closes the profile dialog once "Выйти" has signed out.
QCoro::Task<> signOutAndClose(SignInPrompts::SignOut signOut, QPointer<QDialog> dialog)
{
    const bool signedOut = co_await signOut();
    if (signedOut && dialog)
        dialog->accept();
}

} // namespace

SignInDialogs::SignInDialogs(UrlLauncher launcher, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
    , m_window(window)
{
}

QCoro::Task<> SignInDialogs::showAlert(QString title, QString text)
{
    co_await AlertDialog::show(m_window.data(), std::move(title), std::move(text));
}

QCoro::Task<std::optional<QString>> SignInDialogs::askForCode()
{
    QPointer self(this);
    m_otpText.clear();
    QPointer<CodeDialog> dialog = new CodeDialog(m_window.data());
    connect(dialog->codeField(), &QLineEdit::textChanged, this, [this](const QString &text) { m_otpText = text; });
    const int result = co_await runDialog(dialog.data());
    if (!self || !dialog || result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->code();
}

QCoro::Task<> SignInDialogs::showProfile(UserProfile profile, SignOut signOut)
{
    QPointer<ProfileDialog> dialog = new ProfileDialog(m_window.data(), profile);
    connect(dialog, &ProfileDialog::signOutRequested, this,
            [signOut, dialog] { startTask(signOutAndClose(signOut, dialog.data())); });
    connect(dialog, &ProfileDialog::openLogRequested, this, [this] {
        const QString folder = logFolder();
        if (!folder.isEmpty() && !m_launcher.open(QUrl::fromLocalFile(folder)))
            logLine(u"⚠️ [UI] Не удалось открыть папку журнала"_s);
    });
    co_await runDialog(dialog.data());
}

QCoro::Task<Result<bool>> SignInDialogs::canOpenLink(QUrl url)
{
    return m_launcher.canOpen(std::move(url));
}

void SignInDialogs::openLink(QUrl url)
{
    m_launcher.open(std::move(url));
}

#include "sign_in_dialogs.moc"
