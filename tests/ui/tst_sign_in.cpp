// Signing in, driven like a user would in the offscreen platform: the check
// at start, the Telegram link, the code dialog and every answer to a code.
#include "app/application.h"
#include "common/log.h"
#include "common/start_task.h"
#include "support/sign_in_fixture.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>

using namespace Qt::StringLiterals;

class TestSignIn : public SignInFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void startWithoutToken();
    void startWithARefusedToken();
    void startWithAToken();
    void changesWaitForTheNextFrame();
    void acceptedCode();
    void codeNotAccepted_data();
    void codeNotAccepted();
    void backendUnreachable();
    void codeDialog();
    void codeDialogGoneWithTheWindow();
    void confirmTakesSixCharacters_data();
    void confirmTakesSixCharacters();
    void telegramLinks_data();
    void telegramLinks();
    void logNeverCarriesCodeOrToken();

private:
    // The backend's code with its first digit changed.
    QString wrongCode() const;
};

// Adds one to the first digit modulo 10, so the result keeps the code's length and always differs
// from it: "482913" gives "582913", and "902113" gives "002113".
QString TestSignIn::wrongCode() const
{
    QString code = m_backend->signInCode();
    code[0] = QChar(u'0' + (code[0].digitValue() + 1) % 10);
    return code;
}

// With no token stored, the start check must send nothing and still clear what a previous session
// left behind.
void TestSignIn::startWithoutToken()
{
    // Something to clear: an event chosen and its orders shown.
    m_events->selectEvent(Event(u"1"_s, u"Выпускной"_s, std::nullopt, std::nullopt, std::nullopt));
    m_orders->setEventId(u"1"_s);
    // QTRY waits for the orders to arrive, so there really is something to clear; the requests are
    // then forgotten so that the check below sees only what checkInitialAuth sends.
    QTRY_VERIFY(!m_orders->orders().isEmpty());
    m_backend->clearRequests();

    LogCapture log;
    QCoro::waitFor(m_signIn->checkInitialAuth());
    QVERIFY(m_backend->requests().isEmpty());
    QVERIFY(m_events->events().isEmpty());
    QVERIFY(!m_events->selectedEvent());
    QVERIFY(m_orders->orders().isEmpty());
    QVERIFY(!m_orders->eventId());
    QVERIFY(!m_signIn->isAuthenticated());
    QCOMPARE(m_button->text(), u"Войти"_s);
    QCOMPARE(accessibleName(m_button), u"Войти"_s);
    // The start line must come first; the signed-out line may come anywhere after it.
    QCOMPARE(log.lines().first(), u"🔄 [GalleryScreen] _checkInitialAuth: Проверяем авторизацию..."_s);
    QVERIFY(log.lines().contains(u"❌ [GalleryScreen] _checkInitialAuth: Пользователь не авторизован"_s));
}

void TestSignIn::startWithARefusedToken()
{
    // A token the backend will refuse: the profile request fails and the user stays signed out.
    QVERIFY(QCoro::waitFor(auth().saveToken(u"demo.expired.token"_s)));
    QSignalSpy changed(m_signIn.get(), &SignInState::changed);
    QCoro::waitFor(m_signIn->checkInitialAuth());
    // The notifications come on later turns of the event loop, so QTRY waits for at least two of
    // them.
    QTRY_VERIFY(changed.size() >= 2); // the rebuild, then the refusal
    QVERIFY(!m_signIn->isAuthenticated());
    QVERIFY(!m_signIn->userProfile());
    QCOMPARE(m_button->text(), u"Войти"_s);
    // The events are asked for all the same, and none come.
    QCOMPARE(m_backend->requestsOf(u"profile"_s).size(), 1);
    QCOMPARE(m_backend->requestsOf(u"events"_s).size(), 1);
    QVERIFY(m_events->events().isEmpty());
    // The empty event list is not reported as an error.
    QVERIFY(!m_events->error());
    // Only sign-out removes a token.
    QCOMPARE(storedToken(), std::optional<QString>(u"demo.expired.token"_s));
}

// A valid token stored before the start check: the user ends up signed in, with the profile and
// events loaded and a fixed sequence of log lines.
void TestSignIn::startWithAToken()
{
    storeValidToken();
    LogCapture log;
    QCoro::waitFor(m_signIn->checkInitialAuth());
    // The signed-in flag is set on a later frame (see changesWaitForTheNextFrame), hence QTRY.
    QTRY_VERIFY(m_signIn->isAuthenticated());
    QCOMPARE(m_button->text(), u"Профиль"_s);
    QCOMPARE(accessibleName(m_button), u"Профиль"_s);
    const UserProfile &profile = *m_signIn->userProfile();
    QCOMPARE(profile.name(), std::optional<QString>(u"Анна Смирнова"_s));
    // "role" holds the role text; the rest is the answer as it came.
    QCOMPARE(profile.role(), u"photographer"_s);
    // The stored text ends with the added "role" key, while the profile line expected in the log
    // below does not, so the log shows the answer before the role is added.
    QCOMPARE(profile.textForm(),
             u"{\"party_id\":101,\"name\":\"Анна Смирнова\",\"roles\":[\"photographer\"],"
             "\"ext_tg_user_username\":\"anna_photo\",\"referal_party_id\":7,"
             "\"role\":\"photographer\"}"_s);
    QCOMPARE(m_events->events().size(), 3);

    const QStringList expected{
            u"🔄 [GalleryScreen] _checkInitialAuth: Проверяем авторизацию..."_s,
            u"✅ [GalleryScreen] _checkInitialAuth: Пользователь авторизован"_s,
            u"🔄 [GalleryScreen] _loadUserProfile: Начинаем загрузку профиля..."_s,
            u"✅ [GalleryScreen] _loadUserProfile: Профиль получен успешно"_s,
            u"📝 [GalleryScreen] _loadUserProfile: Данные профиля: {\"party_id\":101,\"name\":\"Анна Смирнова\","
            "\"roles\":[\"photographer\"],\"ext_tg_user_username\":\"anna_photo\",\"referal_party_id\":7}"_s,
            u"✅ [GalleryScreen] _loadUserProfile: Состояние обновлено"_s,
            u"🔄 [GalleryScreen] _loadUserEvents: Начинаем загрузку событий..."_s,
            u"✅ [GalleryScreen] _loadUserEvents: События загружены"_s,
    };
    // Only lines with the screen's tag are compared, so lines from other parts of the program
    // cannot break this exact, ordered comparison.
    QStringList ours;
    for (const QString &line : log.lines()) {
        if (line.contains(u"[GalleryScreen]"_s))
            ours.append(line);
    }
    QCOMPARE(ours, expected);
}

// loadUserProfile returns before its result is visible; the signed-in state and profile appear
// only with the second change notification.
void TestSignIn::changesWaitForTheNextFrame()
{
    storeValidToken();
    QSignalSpy changed(m_signIn.get(), &SignInState::changed);
    // Starts as true, so the check below fails unless the coroutine ran and wrote the value.
    bool signedInRightAfter = true;
    QCoro::waitFor([](SignInState *signIn, bool &after) -> QCoro::Task<> {
        co_await signIn->loadUserProfile();
        after = signIn->isAuthenticated() || signIn->userProfile();
    }(m_signIn.get(), signedInRightAfter));
    // Right after the awaited call, neither the flag nor the profile is set yet.
    QCOMPARE(signedInRightAfter, false);
    // The rebuild registered before the request, then the profile: one
    // notification each, and the state in place with the second.
    QTRY_COMPARE(changed.size(), 2);
    QVERIFY(m_signIn->isAuthenticated());
    QVERIFY(m_signIn->userProfile());
    // After a further wait the count is still two, so no late third notification follows.
    QTest::qWait(50);
    QCOMPARE(changed.size(), 2);
}

// The whole path through the widgets: the button, the typed code, the confirm button, then the
// success alert.
void TestSignIn::acceptedCode()
{
    LogCapture log;
    const QString code = m_backend->signInCode();
    QTest::mouseClick(m_button, Qt::LeftButton);
    typeCode(code);
    // The dialog workspace mirrors what was typed into the field.
    QCOMPARE(m_dialogs->otpText(), code);
    QTest::mouseClick(waitShown<CodeDialog>()->confirmButton(), Qt::LeftButton);

    // The alert comes once everything is in place.
    waitShown<AlertDialog>();
    // No QTRY here: the events are already loaded when the alert shows, while the signed-in flag
    // may still land on the next frame.
    QCOMPARE(m_events->events().size(), 3);
    QTRY_VERIFY(m_signIn->isAuthenticated());
    QCOMPARE(m_signIn->userProfile()->name(), std::optional<QString>(u"Анна Смирнова"_s));
    QVERIFY(!shown<CodeDialog>());
    expectAlert(u"Успешно!"_s, u"✅ Авторизация успешна!"_s);
    QCOMPARE(m_button->text(), u"Профиль"_s);

    // The token the backend issued is the one stored and sent.
    const auto otp = m_backend->requestsOf(u"otp"_s);
    QCOMPARE(otp.size(), 1);
    // Exactly one verification request, carrying the code as a query parameter after
    // verify_otp=true.
    QCOMPARE(otp.first().rawQuery, "verify_otp=true&otp_code=" + code.toUtf8());
    const std::optional<QString> token = storedToken();
    QVERIFY(token && token->startsWith(u"demo."_s));
    // The first profile request sends the stored token as a bearer header.
    QCOMPARE(TestBackend::header(m_backend->requestsOf(u"profile"_s).value(0), "Authorization"),
             "Bearer " + token->toUtf8());

    const QString text = log.text();
    QVERIFY(text.contains(u"OTP authorized successfully"_s));
    // The log reports only the token's length; the two checks below confirm that neither the token
    // nor the code appears anywhere in it.
    QVERIFY(text.contains(u"JWT token received, length: "_s + QString::number(token->size())));
    QVERIFY(text.contains(u"OTP verification response: {\"authorized\":true}"_s));
    QVERIFY(!text.contains(*token));
    QVERIFY(!text.contains(code));
}

// A status of 0 means no forced response, so the backend answers on its own. An expected alert
// ending in ": " is matched as a prefix, because the text after it comes from the error.
void TestSignIn::codeNotAccepted_data()
{
    QTest::addColumn<bool>("rightCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("alert");
    // The backend's own refusal of a wrong code.
    QTest::newRow("wrong code") << false << 0 << QByteArray() << u"Неверный код"_s;
    QTest::newRow("refused without error")
            << true << 200 << QByteArray(R"({"authorized": false})") << u"Неверный код или код истек"_s;
    // An "error" that is not a string falls back to the general message.
    QTest::newRow("error not a text") << true << 200 << QByteArray(R"({"authorized": false, "error": 17})")
                                      << u"Неверный код или код истек"_s;
    // Only a JSON true counts as authorized; the string "true" is a refusal.
    QTest::newRow("authorized as text") << true << 200 << QByteArray(R"({"authorized": "true", "jwt_token": "t"})")
                                        << u"Неверный код или код истек"_s;
    // Authorized but with no usable token, whether the key is absent or null.
    QTest::newRow("no jwt_token") << true << 200 << QByteArray(R"({"authorized": true})")
                                  << u"Токен не получен. Попробуйте снова."_s;
    QTest::newRow("null jwt_token") << true << 200 << QByteArray(R"({"authorized": true, "jwt_token": null})")
                                    << u"Токен не получен. Попробуйте снова."_s;
    QTest::newRow("server status") << true << 500 << QByteArray(R"({"authorized": true, "jwt_token": "t"})")
                                   << u"Ошибка сервера: 500"_s;
    // Only the prefix is fixed; the parser's own message follows it.
    QTest::newRow("not JSON") << true << 200 << QByteArray("<html>") << u"Произошла ошибка: FormatException: "_s;
    QTest::newRow("an array") << true << 200 << QByteArray("[true]")
                              << u"Произошла ошибка: Type error: the answer is not a JSON object"_s;
    // The backend's words are shown as they are, never read as markup.
    QTest::newRow("markup in the error")
            << true << 200
            << QByteArray(R"({"authorized": false, "error": "<img src='file:///etc/hostname'><b>нет</b>"})")
            << u"<img src='file:///etc/hostname'><b>нет</b>"_s;
}

void TestSignIn::codeNotAccepted()
{
    QFETCH(bool, rightCode);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, alert);
    // With a status of 0, the backend's usual answer stays in place.
    if (status)
        m_backend->setNextResponse(u"otp"_s, {.status = status, .body = body});
    // Calls verifyOtp directly, without the dialog.
    startTask(m_signIn->verifyOtp(rightCode ? m_backend->signInCode() : wrongCode()));

    AlertDialog *shownAlert = waitShown<AlertDialog>();
    QVERIFY(shownAlert);
    const QLabel *label = shownAlert->findChild<QLabel *>(u"alertText"_s);
    const QString text = label->text();
    QVERIFY2(alert.endsWith(u": "_s) ? text.startsWith(alert) : text == alert, qPrintable(text));
    // Plain text format is what makes the markup row show its tags as text instead of rendering
    // them.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    expectAlert(u"Ошибка"_s, text);
    // Nothing stored, nothing asked, nothing changed.
    QVERIFY(!storedToken());
    QVERIFY(m_backend->requestsOf(u"profile"_s).isEmpty());
    QVERIFY(m_backend->requestsOf(u"events"_s).isEmpty());
    // A short wait, so that any late sign-in step would have run before the last checks.
    QTest::qWait(20);
    QVERIFY(!m_signIn->isAuthenticated());
    QCOMPARE(m_button->text(), u"Войти"_s);
}

// A refused connection to the verification address gives the general error alert, and the same
// error text goes to the log without the code.
void TestSignIn::backendUnreachable()
{
    // A port that was free a moment ago: the connection is refused.
    QTcpServer probe;
    // Listening on any free local port, then closing it at once, leaves a port with nothing behind
    // it.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    Endpoints endpoints = m_backend->endpoints();
    endpoints.otpVerifyUrl = u"http://127.0.0.1:%1/functions/otp"_s.arg(probe.serverPort());
    probe.close();
    // A separate SignInState with only the verification address changed; the store, events, orders
    // and dialogs are the fixture's.
    SignInState signIn(endpoints, m_store, *m_events, *m_orders, *m_dialogs);

    LogCapture log;
    const QString code = m_backend->signInCode();
    startTask(signIn.verifyOtp(code));
    AlertDialog *alert = waitShown<AlertDialog>();
    QVERIFY(alert);
    const QString text = alert->findChild<QLabel *>(u"alertText"_s)->text();
    // 18 is the length of the alert's prefix, so the size check means some error text follows it,
    // and mid(18) is that text, which the log line must repeat.
    QVERIFY2(text.startsWith(u"Произошла ошибка: "_s) && text.size() > 18, qPrintable(text));
    expectAlert(u"Ошибка"_s, text);
    QVERIFY(log.lines().contains(u"Error in _verifyOtp: "_s + text.mid(18)));
    QVERIFY(!log.text().contains(code));
    QVERIFY(!storedToken());
}

// Checks the code dialog's texts, field settings and accessible names, and that cancelling, by the
// button or by Escape, sends nothing.
void TestSignIn::codeDialog()
{
    QTest::mouseClick(m_button, Qt::LeftButton);
    CodeDialog *dialog = waitShown<CodeDialog>();
    QVERIFY(dialog);
    QLineEdit *field = dialog->codeField();
    QCOMPARE(dialog->windowTitle(), u"Введите код"_s);
    QCOMPARE(dialog->findChild<QLabel *>(u"codeText"_s)->text(),
             u"Введите 6-значный код, который вы получили в Telegram"_s);
    QCOMPARE(field->placeholderText(), u"Код из Telegram"_s);
    QCOMPARE(field->font().pixelSize(), 18);
    QCOMPARE(field->font().letterSpacing(), 2.0);
    QCOMPARE(field->maxLength(), 6);
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QVERIFY(field->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
    // Focus arrives after the dialog is shown, hence QTRY.
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(dialog->cancelButton()->text(), u"Отмена"_s);
    QCOMPARE(dialog->confirmButton()->text(), u"Подтвердить"_s);
    QCOMPARE(accessibleName(field), u"Код из Telegram"_s);
    QCOMPARE(accessibleName(dialog->cancelButton()), u"Отмена"_s);
    QCOMPARE(accessibleName(dialog->confirmButton()), u"Подтвердить"_s);

    // Typing past six characters is refused; the workspace follows the field.
    QTest::keyClicks(field, u"12345678"_s);
    QCOMPARE(field->text(), u"123456"_s);
    QCOMPARE(m_dialogs->otpText(), u"123456"_s);

    // "Отмена" closes it without a request, and so does Escape.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<CodeDialog>());
    QTest::mouseClick(m_button, Qt::LeftButton);
    dialog = waitShown<CodeDialog>();
    QVERIFY(dialog);
    QVERIFY(dialog->codeField()->text().isEmpty());
    QVERIFY(m_dialogs->otpText().isEmpty()); // emptied as it opened
    QTest::keyClicks(dialog->codeField(), u"12"_s);
    QTest::keyClick(dialog->codeField(), Qt::Key_Escape);
    QTRY_VERIFY(!shown<CodeDialog>());
    // The wait gives a late request or alert time to appear before the checks.
    QTest::qWait(50);
    QVERIFY(m_backend->requestsOf(u"otp"_s).isEmpty());
    QVERIFY(!shown<AlertDialog>());
}

void TestSignIn::codeDialogGoneWithTheWindow()
{
    // The step waiting for the dialog ends as if it was cancelled.
    const auto ended = std::make_shared<bool>(false);
    // The values are parameters rather than lambda captures, so they live in the coroutine frame
    // after the temporary lambda is gone; the shared_ptr keeps the flag alive for as long as the
    // task holds it.
    startTask([](SignInState *signIn, std::shared_ptr<bool> ended) -> QCoro::Task<> {
        co_await signIn->showOtpDialog();
        *ended = true;
    }(m_signIn.get(), ended));
    CodeDialog *dialog = waitShown<CodeDialog>();
    QVERIFY(dialog);
    QTest::keyClicks(dialog->codeField(), m_backend->signInCode());
    // A full, valid code is typed and the dialog is then deleted outright instead of being closed;
    // the awaiting step must still end without sending it.
    delete dialog;
    QTRY_VERIFY(*ended);
    QTest::qWait(50);
    QVERIFY(m_backend->requestsOf(u"otp"_s).isEmpty());
}

// Only six characters with no leading or trailing blank are confirmed; the sent column holds the
// query value as encoded.
void TestSignIn::confirmTakesSixCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("five characters") << u"12345"_s << false << QByteArray();
    // Six characters, yet refused because of the outer blank; an inner blank passes (the last
    // row).
    QTest::newRow("a blank in front") << u" 12345"_s << false << QByteArray();
    QTest::newRow("a blank behind") << u"12345 "_s << false << QByteArray();
    QTest::newRow("nothing") << QString() << false << QByteArray();
    QTest::newRow("six digits") << u"123456"_s << true << QByteArray("123456");
    // The space is sent percent-encoded as %20.
    QTest::newRow("letters are the backend's to judge") << u"abc de"_s << true << QByteArray("abc%20de");
}

void TestSignIn::confirmTakesSixCharacters()
{
    QFETCH(QString, typed);
    QFETCH(bool, confirmed);
    QFETCH(QByteArray, sent);
    QTest::mouseClick(m_button, Qt::LeftButton);
    typeCode(typed);
    CodeDialog *dialog = waitShown<CodeDialog>();
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // For refused input, Enter is tried too; after 100 ms the dialog must still be open with no
    // request sent, and Cancel then closes it.
    if (!confirmed) {
        // Enter does what the button does.
        QTest::keyClick(dialog->codeField(), Qt::Key_Return);
        QTest::qWait(100);
        QVERIFY(dialog->isVisible());
        QVERIFY(m_backend->requestsOf(u"otp"_s).isEmpty());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!shown<CodeDialog>());
        return;
    }
    QTRY_VERIFY(!shown<CodeDialog>());
    // The typed code is never the backend's, so each confirmed row ends in the wrong-code alert.
    expectAlert(u"Ошибка"_s, u"Неверный код"_s); // the code is not the backend's
    QCOMPARE(m_backend->requestsOf(u"otp"_s).value(0).rawQuery, "verify_otp=true&otp_code=" + sent);
}

// The app link is always the one asked about first; the web link is opened when the app is not
// installed, and a desktop failure opens nothing.
void TestSignIn::telegramLinks_data()
{
    QTest::addColumn<bool>("appInstalled");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("opened");
    QTest::newRow("the application") << true << QString() << u"tg://resolve?domain=kvirl_test_bot&start=auth"_s;
    QTest::newRow("the web") << false << QString() << u"https://t.me/kvirl_test_bot?start=auth"_s;
    QTest::newRow("the desktop fails") << true << u"no desktop"_s << QString();
}

void TestSignIn::telegramLinks()
{
    QFETCH(bool, appInstalled);
    QFETCH(QString, failure);
    QFETCH(QString, opened);
    // m_desktop records the URLs it was asked about and the ones it opened; appInstalled and
    // failure set how it answers.
    m_desktop.appInstalled = appInstalled;
    if (!failure.isEmpty())
        m_desktop.failure = failure;
    LogCapture log;
    QTest::mouseClick(m_button, Qt::LeftButton);
    // The click reaches the desktop asynchronously, hence QTRY.
    QTRY_COMPARE(m_desktop.asked.size(), 1);
    QCOMPARE(m_desktop.asked.first(), QUrl(u"tg://resolve?domain=kvirl_test_bot&start=auth"_s));
    if (failure.isEmpty()) {
        // The code dialog follows whichever link was opened.
        QVERIFY(waitShown<CodeDialog>());
        QCOMPARE(m_desktop.opened, QList<QUrl>{QUrl(opened)});
        return;
    }
    // The failure's message is logged after a fixed text; after a wait, nothing is opened and no
    // dialog appears.
    QTRY_VERIFY(log.lines().contains(u"💥 [GalleryScreen] Ошибка при открытии Telegram: no desktop"_s));
    QTest::qWait(50);
    QVERIFY(m_desktop.opened.isEmpty());
    QVERIFY(!shown<CodeDialog>());
}

// Runs a refused sign-in and then a full one with a random code and token, then checks that the
// log holds neither, except for the token's length.
void TestSignIn::logNeverCarriesCodeOrToken()
{
    // A long random token of capital letters, so that no piece of it can
    // stand in the log by chance, and a code the backend quotes back.
    QString token;
    // 64 letters from A to Z, each picked at random.
    for (int i = 0; i < 64; ++i)
        token += QChar(u'A' + QRandomGenerator::global()->bounded(26));
    // Six digits, zero-padded: 4217 gives "004217".
    const QString code = u"%1"_s.arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));

    LogCapture log;
    // The first round: a refusal whose error quotes the code, shown in the alert as it came.
    m_backend->setNextResponse(
            u"otp"_s,
            {.body = (u"{\"authorized\": false, \"error\": \"Код "_s + code + u" не подходит\"}"_s).toUtf8()});
    QTest::mouseClick(m_button, Qt::LeftButton);
    typeCode(code);
    QTest::mouseClick(waitShown<CodeDialog>()->confirmButton(), Qt::LeftButton);
    expectAlert(u"Ошибка"_s, u"Код "_s + code + u" не подходит"_s); // the user may see it

    // Then the whole way: the backend does not know this token, so the
    // profile and the events are refused with it, and all of it is logged.
    m_backend->setNextResponse(
            u"otp"_s,
            {.body = (u"{\"authorized\": true, \"jwt_token\": \""_s + token + u"\", \"party\": \""_s + code + u"\"}"_s)
                             .toUtf8()});
    QTest::mouseClick(m_button, Qt::LeftButton);
    typeCode(code);
    QTest::mouseClick(waitShown<CodeDialog>()->confirmButton(), Qt::LeftButton);
    expectAlert(u"Успешно!"_s, u"✅ Авторизация успешна!"_s);
    QCOMPARE(storedToken(), std::optional<QString>(token));
    QCOMPARE(m_backend->requestsOf(u"profile"_s).size(), 1);
    QCOMPARE(m_backend->requestsOf(u"events"_s).size(), 1);

    const QString text = log.text();
    QVERIFY(text.contains(u"JWT token received, length: 64"_s));
    QVERIFY(text.contains(u"📏 [AuthService] Длина токена: 64"_s));
    QVERIFY(!text.contains(code));
    // Every 4-character window of the token is checked; with 64 characters, that is 61 windows, i
    // from 0 to 60.
    for (qsizetype i = 0; i + 4 <= token.size(); ++i)
        QVERIFY2(!text.contains(token.mid(i, 4)), qPrintable(u"a piece of the token in the log: "_s + token.mid(i, 4)));
}

QTEST_MAIN(TestSignIn)
#include "tst_sign_in.moc"
