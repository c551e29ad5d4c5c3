// What the program does differently on Windows, against the system's own
// parts: the Credential Manager, the registry, the application-data folder,
// and the folder chip's native form.
#include "app/application.h"
#include "platform/url_launcher.h"
#include "screens/gallery/gallery_screen.h"
#include "services/auth_service.h"
#include "services/local_db_service.h"
#include "services/token_store.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <qt_windows.h>
#include <wincred.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// A scheme no application on any machine registers, so the test's keys
// never meet a real one.
constexpr auto testScheme = "kvirl-test-scheme";

QString classesKey(const QString &scheme)
{
    return u"Software\\Classes\\"_s + scheme;
}

bool keyExists(HKEY root, const QString &subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.toStdWString().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool setText(const QString &subKey, const wchar_t *name, const QString &text)
{
    const std::wstring value = text.toStdWString();
    return RegSetKeyValueW(HKEY_CURRENT_USER, subKey.toStdWString().c_str(), name, REG_SZ, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
}

void removeTree(const QString &subKey)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey.toStdWString().c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, subKey.toStdWString().c_str());
}

// The generic credential of that name, as the Credential Manager keeps it.
std::optional<QByteArray> credential(const QString &name)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(reinterpret_cast<LPCWSTR>(name.utf16()), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    QByteArray blob(reinterpret_cast<const char *>(found->CredentialBlob), int(found->CredentialBlobSize));
    CredFree(found);
    return blob;
}

// A thread_local whose destructor reports what it finds in its own storage
// as its thread ends: the seal it was made with, unless that storage was
// freed (and overwritten by the heap's bookkeeping) before it ran.
constexpr quint64 seal = 0x5ea1ed0b1ec75ull;
std::atomic<int> sealsIntact{0};
std::atomic<int> sealsBroken{0};

struct SealedLocal
{
    std::array<quint64, 8> words;
    SealedLocal() { words.fill(seal); }
    ~SealedLocal()
    {
        const bool intact = std::all_of(words.cbegin(), words.cend(), [](quint64 w) { return w == seal; });
        ++(intact ? sealsIntact : sealsBroken);
    }
};

thread_local SealedLocal sealedLocal;

} // namespace

class TestWindowsPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { removeTree(classesKey(QString::fromLatin1(testScheme))); }

    // The token is the generic credential "kvirl/jwt_token": the service's
    // name in front, since the Credential Manager has one list for every
    // program of the user.
    void tokenIsAGenericCredentialNamedAfterTheProgram()
    {
        QCOMPARE(TokenStore().serviceName(), u"kvirl"_s);
        QCOMPARE(QLatin1StringView(AuthService::tokenKey), "jwt_token"_L1);

        // A service of the test's own, so that a token of the program on
        // this machine is never touched.
        const TokenStore store(u"kvirl-test"_s);
        const QString key = QLatin1StringView(AuthService::tokenKey);
        const QString name = u"kvirl-test/jwt_token"_s;
        QVERIFY(QCoro::waitFor(store.remove(key)));
        QVERIFY(!credential(name));

        const QString token = u"eyJ0b2tlbiI6ItCi0LXRgdGCIn0.подпись"_s;
        const Status written = QCoro::waitFor(store.write(key, token));
        QVERIFY2(written, qPrintable(written.error()));
        const std::optional<QByteArray> stored = credential(name);
        QVERIFY(stored);
        QVERIFY(!stored->isEmpty());
        QVERIFY(!credential(key)); // never under the bare key
        const auto read = QCoro::waitFor(store.read(key));
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(*read, std::optional<QString>(token));

        QVERIFY(QCoro::waitFor(store.remove(key)));
        QVERIFY(!credential(name));
        const auto gone = QCoro::waitFor(store.read(key));
        QVERIFY(gone);
        QCOMPARE(*gone, std::optional<QString>());
    }

    // The link database lives in the roaming application data.
    void linkDatabaseIsInTheRoamingAppData()
    {
        Application::prepareProcess();
        const QString appData = qEnvironmentVariable("APPDATA");
        QVERIFY(!appData.isEmpty());
        QCOMPARE(QDir::toNativeSeparators(LocalDbService::defaultFilePath()),
                 QDir::toNativeSeparators(appData) + u"\\Vornel\\kvirl\\vornel_local.db"_s);
    }

    // Whether an application takes a scheme is read from the registry, and
    // asking leaves no key behind.
    void schemeLookUpReadsTheRegistry_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<std::optional<QString>>("command");
        QTest::addColumn<bool>("canOpen");
        const std::optional<QString> command(u"\"C:\\Program Files\\Messenger\\messenger.exe\" -- \"%1\""_s);
        QTest::newRow("registered") << true << command << true;
        QTest::newRow("nothing registered") << false << std::optional<QString>() << false;
        QTest::newRow("not marked as a protocol") << false << command << false;
        QTest::newRow("no command") << true << std::optional<QString>() << false;
        QTest::newRow("blank command") << true << std::optional<QString>(u"  "_s) << false;
    }
    void schemeLookUpReadsTheRegistry()
    {
        QFETCH(bool, marked);
        QFETCH(std::optional<QString>, command);
        QFETCH(bool, canOpen);
        const QString scheme = QString::fromLatin1(testScheme);
        const QString key = classesKey(scheme);
        if (marked)
            QVERIFY(setText(key, L"URL Protocol", QString()));
        if (command)
            QVERIFY(setText(key + u"\\shell\\open\\command"_s, nullptr, *command));
        const bool existed = keyExists(HKEY_CURRENT_USER, key);
        QVERIFY(!keyExists(HKEY_LOCAL_MACHINE, key));

        const auto answer = QCoro::waitFor(systemUrlLauncher().canOpen(QUrl(scheme + u"://resolve?domain=x"_s)));
        QVERIFY2(answer, qPrintable(answer.error()));
        QCOMPARE(*answer, canOpen);
        QCOMPARE(keyExists(HKEY_CURRENT_USER, key), existed);
        QVERIFY(!keyExists(HKEY_LOCAL_MACHINE, key));
        if (!command)
            QVERIFY(!keyExists(HKEY_CURRENT_USER, key + u"\\shell"_s));
    }

    // A thread's thread_local objects are destroyed before their storage is
    // freed. MinGW's runtime frees in the order its keys were made, and got
    // this backwards; a worker that had matched a regular expression then
    // crashed on its way out, and the program hung when it quit.
    void threadLocalsAreDestroyedBeforeTheirStorage()
    {
        sealsIntact = 0;
        sealsBroken = 0;
        std::atomic<int> matched{0};
        constexpr int threads = 12;
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<QThread> thread(QThread::create([&matched] {
                sealedLocal.words[0] = seal;
                // Qt keeps the matcher's stack in a thread_local of its own.
                matched += QRegularExpression(u"^\\d+$"_s).match(u"2024"_s).hasMatch();
            }));
            thread->start();
            QVERIFY(thread->wait(10000));
        }
        // A thread's objects go after wait() has returned, as the system ends it.
        QTRY_COMPARE(sealsIntact + sealsBroken, threads);
        QCOMPARE(sealsBroken.load(), 0);
        QCOMPARE(matched.load(), threads);
    }

    // The folder dialog gives "/"; the chip shows the native form, shortened.
    void folderChipShowsTheNativePathShortened_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        QTest::newRow("deep") << u"D:/Photos/2024/Weddings/Ivanov"_s << u"D:\\Photos...Weddings\\Ivanov"_s;
        QTest::newRow("Cyrillic") << u"C:/Users/Анна/Фото/2024/Свадьба"_s << u"C:\\Users...2024\\Свадьба"_s;
        QTest::newRow("four pieces") << u"D:/Photos/2024/Weddings"_s << u"D:\\Photos\\2024\\Weddings"_s;
    }
    void folderChipShowsTheNativePathShortened()
    {
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        QCOMPARE(GalleryScreen::shownFolderPath(folder, QDir::separator()), shown);
    }
};

QTEST_MAIN(TestWindowsPlatform)
#include "tst_windows_platform.moc"
