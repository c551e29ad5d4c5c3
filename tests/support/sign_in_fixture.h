#pragma once

// What the sign-in tests share: the workspace's sign-in state over the
// stand-in backend, which plays the backend and, through its sign-in code,
// the Telegram bot; the access token in a throwaway keyring (the test script
// unlocks one); a stand-in for the desktop's URL launcher that records what it
// was given; and a window with the account button, over which the dialogs open.
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "providers/sign_in_state.h"
#include "screens/sign_in_dialogs.h"
#include "support/test_backend.h"
#include "screens/account_button.h"
#include "widgets/alert_dialog.h"
#include "widgets/code_dialog.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

// Answers a little later, as the desktop would.
inline QCoro::Task<Result<bool>> answerLater(Result<bool> answer)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return answer;
}

// The desktop as far as sign-in sees it: whether the Telegram application is
// there, and what was handed over.
struct FakeLauncher
{
    bool appInstalled = true;
    std::optional<QString> failure;
    QList<QUrl> asked;
    QList<QUrl> opened;

    // Plain lambdas returning a task: the recorder must stay where it is.
    UrlLauncher launcher()
    {
        return UrlLauncher{
                [this](QUrl url) {
                    asked.append(url);
                    return answerLater(failure ? Result<bool>::failure(*failure) : Result<bool>(appInstalled));
                },
                [this](QUrl url) {
                    opened.append(url);
                    return true;
                },
        };
    }
};

inline QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

// The base of a test class: its init() and cleanup() call setUp() and tearDown().
class SignInFixture : public QObject
{
protected:
    void setUp()
    {
        m_backend = std::make_unique<TestBackend>();
        const Endpoints endpoints = m_backend->endpoints();
        m_events = std::make_unique<EventProvider>(endpoints, m_store);
        m_orders = std::make_unique<OrderProvider>(OrderService(endpoints));
        m_desktop = FakeLauncher();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_dialogs = std::make_unique<SignInDialogs>(m_desktop.launcher(), m_window.get());
        m_signIn = std::make_unique<SignInState>(endpoints, m_store, *m_events, *m_orders, *m_dialogs);
        m_button = new AccountButton(*m_signIn, m_window.get());
        m_button->move(680, 12);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void tearDown()
    {
        QVERIFY(QCoro::waitFor(auth().deleteToken()));
        m_window.reset(); // with the button and any dialog still open
        m_signIn.reset();
        m_dialogs.reset();
        m_orders.reset();
        m_events.reset();
        m_backend.reset();
    }

    AuthService auth() const { return AuthService(m_backend->endpoints(), m_store); }

    std::optional<QString> storedToken() const
    {
        const auto token = QCoro::waitFor(auth().getToken());
        [&] { QVERIFY2(token, qPrintable(token.error())); }();
        return token ? *token : std::nullopt;
    }

    void storeValidToken() { QVERIFY(QCoro::waitFor(auth().saveToken(m_backend->issueToken()))); }

    void startSignedIn()
    {
        storeValidToken();
        QCoro::waitFor(m_signIn->checkInitialAuth());
        QTRY_VERIFY(m_signIn->isAuthenticated());
        QVERIFY(m_signIn->userProfile());
    }

    void typeCode(const QString &code)
    {
        auto *dialog = waitShown<CodeDialog>();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->codeField(), code);
    }

    template<typename T>
    T *shown() const
    {
        // A closed dialog lingers until its deferred deletion: only a visible one counts.
        for (T *dialog : m_window->findChildren<T *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    template<typename T>
    T *waitShown() const
    {
        T *dialog = nullptr;
        [&] { QTRY_VERIFY((dialog = shown<T>())); }();
        return dialog;
    }

    // Checks the shown alert and closes it with its one button.
    void expectAlert(const QString &title, const QString &text)
    {
        AlertDialog *alert = waitShown<AlertDialog>();
        QVERIFY(alert);
        QCOMPARE(alert->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), title);
        QCOMPARE(alert->findChild<QLabel *>(QStringLiteral("alertText"))->text(), text);
        auto *ok = alert->findChild<QPushButton *>(QStringLiteral("alertButton"));
        QCOMPARE(ok->text(), QStringLiteral("ОК")); // Cyrillic
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY(!shown<AlertDialog>());
    }

    std::unique_ptr<TestBackend> m_backend;
    // A service name of its own, so that no real token is ever touched.
    TokenStore m_store{QStringLiteral("kvirl-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    std::unique_ptr<EventProvider> m_events;
    std::unique_ptr<OrderProvider> m_orders;
    FakeLauncher m_desktop;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<SignInDialogs> m_dialogs;
    std::unique_ptr<SignInState> m_signIn;
    AccountButton *m_button = nullptr;
};
