// The profile dialog and sign-out, driven like a user would in the offscreen
// platform, and the account button's two faces.
#include "app/application.h"
#include "common/log.h"
#include "common/log_file.h"
#include "common/start_task.h"
#include "support/sign_in_fixture.h"
#include "providers/photo_set_provider.h"
#include "providers/gallery_state.h"
#include "screens/gallery/order_filter_row.h"
#include "services/local_db_service.h"
#include "widgets/profile_dialog.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TestProfileDialog : public SignInFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void profileDialog_data();
    void profileDialog();
    void profileReloadRefused();
    void signedInWithoutProfile();
    void signOut();
    void openLogFolder();
    void screenshots();
};

void TestProfileDialog::profileDialog_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("lines");
    const QString signedIn = u"✅ Авторизован"_s;
    QTest::newRow("everything") << QByteArray(R"({"party_id": 5, "name": "Ольга", "roles": ["photographer", "admin"],
                                               "ext_tg_user_username": "olga", "referal_party_id": 12})")
                                << QStringList{
                                           u"ID: 5"_s,           u"Имя: Ольга"_s,     u"Роли: photographer, admin"_s,
                                           u"Telegram: @olga"_s, u"Реферал ID: 12"_s, signedIn};
    QTest::newRow("role only") << QByteArray(R"({"party_id": "p-5", "name": "Ольга", "role": "admin"})")
                               << QStringList{u"ID: p-5"_s, u"Имя: Ольга"_s, u"Роли: admin"_s, signedIn};
    QTest::newRow("roles not an array") << QByteArray(R"({"roles": "admin", "role": 3})")
                                        << QStringList{u"ID: не указан"_s, u"Имя: не указано"_s, u"Роли: 3"_s,
                                                       signedIn};
    QTest::newRow("empty roles") << QByteArray(R"({"roles": [], "role": "admin"})")
                                 << QStringList{u"ID: не указан"_s, u"Имя: не указано"_s, u"Роли: "_s, signedIn};
    QTest::newRow("nulls and empties") << QByteArray(R"({"party_id": null, "name": null, "roles": null, "role": null,
                                                      "ext_tg_user_username": "", "referal_party_id": 0})")
                                       << QStringList{u"ID: не указан"_s, u"Имя: не указано"_s, u"Роли: не указана"_s,
                                                      signedIn};
    QTest::newRow("referral a text") << QByteArray(R"({"referal_party_id": "7"})")
                                     << QStringList{u"ID: не указан"_s, u"Имя: не указано"_s, u"Роли: не указана"_s,
                                                    signedIn};
    QTest::newRow("referral negative") << QByteArray(R"({"referal_party_id": -1})")
                                       << QStringList{u"ID: не указан"_s, u"Имя: не указано"_s, u"Роли: не указана"_s,
                                                      signedIn};
    QTest::newRow("referral a real, user name a number")
            << QByteArray(R"({"referal_party_id": 2.5, "ext_tg_user_username": 42, "name": "<b>Ольга</b>"})")
            << QStringList{u"ID: не указан"_s, u"Имя: <b>Ольга</b>"_s, u"Роли: не указана"_s,
                           u"Telegram: @42"_s, u"Реферал ID: 2.5"_s,   signedIn};
}

void TestProfileDialog::profileDialog()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, lines);
    m_backend->setNextResponse(u"profile"_s, {.body = profile});
    startSignedIn();

    // The button reloads the profile (the backend's own this time) but shows
    // the one from before: the reload's change waits for the next frame.
    QTest::mouseClick(m_button, Qt::LeftButton);
    ProfileDialog *dialog = waitShown<ProfileDialog>();
    QVERIFY(dialog);
    QCOMPARE(m_backend->requestsOf(u"profile"_s).size(), 2);
    QCOMPARE(dialog->windowTitle(), u"Профиль пользователя"_s);
    QStringList shownLines;
    for (int i = 0; auto *label = dialog->findChild<QLabel *>(u"profileLine"_s + QString::number(i)); ++i)
        shownLines.append(label->text());
    QCOMPARE(shownLines, lines);
    QCOMPARE(dialog->signOutButton()->text(), u"Выйти"_s);
    QCOMPARE(dialog->okButton()->text(), u"ОК"_s);
    QCOMPARE(accessibleName(dialog->signOutButton()), u"Выйти"_s);
    QCOMPARE(accessibleName(dialog->okButton()), u"ОК"_s);

    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<ProfileDialog>());
    QTRY_COMPARE(m_signIn->userProfile() ? m_signIn->userProfile()->name() : std::nullopt,
                 std::optional<QString>(u"Анна Смирнова"_s));
    QVERIFY(storedToken()); // "ОК" only closes
}

void TestProfileDialog::profileReloadRefused()
{
    startSignedIn();
    m_backend->setNextResponse(u"profile"_s, {.status = 401});
    QTest::mouseClick(m_button, Qt::LeftButton);
    // Shown from the profile held before the reload...
    ProfileDialog *dialog = waitShown<ProfileDialog>();
    QVERIFY(dialog);
    // ...which, refused, signs the workspace out behind it.
    QTRY_VERIFY(!m_signIn->isAuthenticated());
    QVERIFY(!m_signIn->userProfile());
    QCOMPARE(m_button->text(), u"Войти"_s);
    QVERIFY(storedToken());
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<ProfileDialog>());
}

void TestProfileDialog::signedInWithoutProfile()
{
    // Accepted, but the profile does not come: signed in all the same.
    m_backend->setNextResponse(u"profile"_s, {.status = 500});
    startTask(m_signIn->verifyOtp(m_backend->signInCode()));
    expectAlert(u"Успешно!"_s, u"✅ Авторизация успешна!"_s);
    QTRY_VERIFY(m_signIn->isAuthenticated());
    QVERIFY(!m_signIn->userProfile());
    QCOMPARE(m_button->text(), u"Профиль"_s);
    QCOMPARE(m_events->events().size(), 3);

    // The button reloads; what it tests is the profile from before: none.
    QTest::mouseClick(m_button, Qt::LeftButton);
    expectAlert(u"Ошибка"_s, u"Не удалось загрузить профиль. Попробуйте войти снова."_s);
    QVERIFY(!shown<ProfileDialog>());
    QTRY_VERIFY(m_signIn->userProfile()); // the reload did bring it
}

void TestProfileDialog::signOut()
{
    startSignedIn();
    QCOMPARE(m_events->events().size(), 3);
    m_events->selectEvent(m_events->events().first());
    m_orders->setEventId(u"1"_s);
    QTRY_VERIFY(!m_orders->orders().isEmpty());
    m_orders->selectOrder(m_orders->orders().first());
    // The gallery's order filter, chosen through its chip row.
    QTemporaryDir data;
    LocalDbService database(data.filePath(u"links.db"_s));
    QVERIFY(database.init().result());
    PhotoSetProvider photoSets(database);
    GalleryState gallery(m_backend->endpoints(), *m_orders, photoSets);
    OrderFilterRow filterRow(*m_orders, gallery);
    const QString filterOrderId = m_orders->orders().first().id();
    QCoro::waitFor(gallery.chooseOrder(filterOrderId));
    m_orders->setFilterOrderStatus(u"sent"_s);

    LogCapture log;
    QTest::mouseClick(m_button, Qt::LeftButton);
    ProfileDialog *dialog = waitShown<ProfileDialog>();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->signOutButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<ProfileDialog>());

    QVERIFY(!storedToken());
    QVERIFY(m_events->events().isEmpty());
    QVERIFY(!m_events->selectedEvent());
    QVERIFY(m_orders->orders().isEmpty());
    QVERIFY(!m_orders->selectedOrder());
    QVERIFY(!m_orders->filterOrderStatus());
    QVERIFY(!m_orders->eventId());
    QTRY_VERIFY(!m_signIn->isAuthenticated());
    QVERIFY(!m_signIn->userProfile());
    QCOMPARE(m_button->text(), u"Войти"_s);
    QVERIFY(log.lines().contains(u"🚪 [GalleryScreen] Пользователь нажал \"Выйти\""_s));
    QVERIFY(log.lines().contains(u"✅ [GalleryScreen] Состояние сброшено после выхода"_s));
    // The gallery's filter stays as it was.
    QCOMPARE(gallery.selectedOrderId(), std::optional<QString>(filterOrderId));

    // Signed out for good: the next start finds no token.
    m_backend->clearRequests();
    QCoro::waitFor(m_signIn->checkInitialAuth());
    QVERIFY(m_backend->requests().isEmpty());
}

void TestProfileDialog::openLogFolder()
{
    QTemporaryDir data;
    const QString folder = data.filePath(u"журнал"_s);
    setLogFile(std::make_unique<LogFile>(LogFile::Options{.folder = folder}));
    startSignedIn();
    QTest::mouseClick(m_button, Qt::LeftButton);
    ProfileDialog *dialog = waitShown<ProfileDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->openLogButton()->text(), u"Открыть журнал"_s);
    QCOMPARE(accessibleName(dialog->openLogButton()), u"Открыть журнал"_s);

    // The folder goes to the desktop's file manager; the dialog stays.
    QTest::mouseClick(dialog->openLogButton(), Qt::LeftButton);
    setLogFile(nullptr);
    QCOMPARE(m_desktop.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(shown<ProfileDialog>());
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<ProfileDialog>());
}

void TestProfileDialog::screenshots()
{
    // Pictures for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    // The button's faces at four times their size, to judge the icons by.
    const auto saveButton = [this, &folder](const QString &name) {
        const QPixmap face = m_button->grab();
        return face.save(folder + u"/"_s + name + u".png"_s)
                && face.scaled(face.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
                           .save(folder + u"/"_s + name + u"-x4.png"_s);
    };
    m_button->clearFocus();
    QVERIFY(saveButton(u"account-signed-out"_s));
    m_button->setFocus();
    QVERIFY(saveButton(u"account-signed-out-focused"_s));
    QTest::mouseClick(m_button, Qt::LeftButton);
    CodeDialog *code = waitShown<CodeDialog>();
    QCOMPARE(code->grab().save(folder + u"/code-dialog-empty.png"_s), true);
    QTest::keyClicks(code->codeField(), u"482913"_s);
    QCOMPARE(code->grab().save(folder + u"/code-dialog.png"_s), true);
    QTest::mouseClick(code->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!shown<CodeDialog>());

    startSignedIn();
    m_button->clearFocus();
    QVERIFY(saveButton(u"account-signed-in"_s));
    QTest::mouseClick(m_button, Qt::LeftButton);
    ProfileDialog *profile = waitShown<ProfileDialog>();
    QCOMPARE(profile->grab().save(folder + u"/profile-dialog.png"_s), true);
    QCOMPARE(m_window->grab().save(folder + u"/window-with-profile.png"_s), true);
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);
}

QTEST_MAIN(TestProfileDialog)
#include "tst_profile_dialog.moc"
