// The access token in the real Secret Service (a throwaway keyring that the
// test script unlocks), the profile and the user's events over loopback, and
// what the log may say about them.
#include "services/auth_service.h"
#include "services/events_service.h"
#include "common/log.h"
#include "support/test_backend.h"

#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

// Exercises AuthService and EventsService over a TestBackend that is new for each test function,
// with the token kept in a keyring entry under a service name that belongs to this test object
// alone.
class TestAuthService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before every test function and every data row, so the overrides set with
    // setNextResponse and the recorded requests never carry over from one row to the next.
    void init();
    // Deletes the token through the shared store before the backend goes. The next row therefore
    // starts signed out, which tokenRoundTrip's first check and the rows without a stored token
    // both depend on.
    void cleanup();

    void tokenRoundTrip();
    void profile_data();
    void profile();
    void emptyTokenCountsAsSignedIn();
    void myEvents_data();
    void myEvents();
    void logNeverCarriesTheToken();
    void tokenNeverFollowsARedirect();

private:
    // A new AuthService on every call, over the current backend's endpoints and the one shared
    // store. The token has to outlive each instance, so a value saved through one call must be
    // readable through the next. Call it only between init and cleanup, while m_backend is set.
    AuthService auth() const { return AuthService(m_backend->endpoints(), m_store); }
    std::unique_ptr<TestBackend> m_backend;
    // A service name of its own, so that no real token is ever touched.
    TokenStore m_store{u"kvirl-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)};
};

void TestAuthService::init()
{
    m_backend = std::make_unique<TestBackend>();
}

void TestAuthService::cleanup()
{
    QCoro::waitFor(auth().deleteToken());
    m_backend.reset();
}

void TestAuthService::tokenRoundTrip()
{
    // Signed out at the start: cleanup deleted any entry, and no other process uses this service
    // name.
    QCOMPARE(QCoro::waitFor(auth().isAuthenticated()).value(), false);
    const Status saved = QCoro::waitFor(auth().saveToken(u"token-1"_s));
    QVERIFY2(saved, qPrintable(saved.error()));

    // Another instance reads the same entry.
    const AuthService other(m_backend->endpoints(), TokenStore(m_store.serviceName()));
    // This store is built from the service name alone and shares nothing else with m_store.
    // Reading "token-1" here shows that the value reached the keyring entry and is not held in the
    // object.
    QCOMPARE(QCoro::waitFor(other.getToken()).value(), std::optional<QString>(u"token-1"_s));
    QVERIFY(QCoro::waitFor(other.isAuthenticated()).value());

    QVERIFY(QCoro::waitFor(auth().saveToken(u"token-2"_s))); // replaces
    QCOMPARE(QCoro::waitFor(other.getToken()).value(), std::optional<QString>(u"token-2"_s));

    QVERIFY(QCoro::waitFor(other.deleteToken()));
    QCOMPARE(QCoro::waitFor(auth().isAuthenticated()).value(), false);
    // A second delete finds no entry and must still return a true Status.
    QVERIFY(QCoro::waitFor(auth().deleteToken())); // nothing left to delete is fine
}

// A status of 0 means no override: the backend gives its normal answer. The 401, array and
// non-JSON rows still expect getProfile to succeed as a Result, with an empty profile inside. The
// row without a token expects no request at all.
void TestAuthService::profile_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasProfile");
    QTest::addColumn<int>("requests");
    QTest::newRow("signed in") << true << 0 << QByteArray() << true << 1;
    QTest::newRow("no token: no request") << false << 0 << QByteArray() << false << 0;
    QTest::newRow("refused with 401") << true << 401 << QByteArray(R"({"error":"expired"})") << false << 1;
    QTest::newRow("an array") << true << 200 << QByteArray("[]") << false << 1;
    QTest::newRow("not JSON") << true << 200 << QByteArray("{") << false << 1;
}

void TestAuthService::profile()
{
    QFETCH(bool, stored);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hasProfile);
    QFETCH(int, requests);
    // A token the backend accepts. In the row without a token it is never saved, and the header
    // checks below are skipped there because that row expects 0 requests.
    const QString token = m_backend->issueToken();
    if (stored)
        QVERIFY(QCoro::waitFor(auth().saveToken(token)));
    if (status)
        m_backend->setNextResponse(u"profile"_s, {.status = status, .body = body});

    // Every row requires the outer Result to succeed. Refusals and bodies that are not a profile
    // object show up only as an empty inner optional.
    const auto profile = QCoro::waitFor(auth().getProfile());
    QVERIFY2(profile, qPrintable(profile.error()));
    QCOMPARE(profile->has_value(), hasProfile);
    if (hasProfile)
        QCOMPARE((**profile).name(), std::optional<QString>(u"Анна Смирнова"_s));
    const auto sent = m_backend->requestsOf(u"profile"_s);
    QCOMPARE(sent.size(), requests);
    if (requests) {
        // The header carries the saved token exactly, after "Bearer ".
        QCOMPARE(TestBackend::header(sent.first(), "Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(TestBackend::header(sent.first(), "Content-Type"), "application/json");
    }
    // A refusal leaves the token in place.
    QCOMPARE(QCoro::waitFor(auth().isAuthenticated()).value(), stored);
}

// An empty string is still an entry, so isAuthenticated reports that a token is present, not that
// it is usable.
void TestAuthService::emptyTokenCountsAsSignedIn()
{
    QVERIFY(QCoro::waitFor(auth().saveToken(QString())));
    QVERIFY(QCoro::waitFor(auth().isAuthenticated()).value());
    const auto profile = QCoro::waitFor(auth().getProfile());
    // The request still goes out, and the backend's refusal reads as "no profile" rather than as a
    // failure.
    QVERIFY(profile && !profile->has_value()); // the backend refuses it
    // HTTP drops the trailing blank of a header value on the way.
    QCOMPARE(TestBackend::header(m_backend->requestsOf(u"profile"_s).value(0), "Authorization").trimmed(), "Bearer");
}

// With a token and no override, the backend's own events give 3 entries. Every failing row,
// including one element whose city_id is text, expects an empty list rather than a failure or a
// partial list.
void TestAuthService::myEvents_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("requests");
    QTest::newRow("signed in") << true << 0 << QByteArray() << 3 << 1;
    QTest::newRow("no token: no request") << false << 0 << QByteArray() << 0 << 0;
    QTest::newRow("status 500") << true << 500 << QByteArray("down") << 0 << 1;
    QTest::newRow("not an array") << true << 200 << QByteArray("{}") << 0 << 1;
    QTest::newRow("an element that does not map")
            << true << 200 << QByteArray(R"([{"event_id": 1, "city_id": "x"}])") << 0 << 1;
}

void TestAuthService::myEvents()
{
    QFETCH(bool, stored);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(int, requests);
    if (stored)
        QVERIFY(QCoro::waitFor(auth().saveToken(m_backend->issueToken())));
    if (status)
        m_backend->setNextResponse(u"events"_s, {.status = status, .body = body});

    // Built over the same store, so the token saved through auth() is the one EventsService sends.
    const auto events = QCoro::waitFor(EventsService(m_backend->endpoints(), m_store).getMyEvents());
    QVERIFY2(events, qPrintable(events.error()));
    QCOMPARE(events->size(), count);
    QCOMPARE(m_backend->requestsOf(u"events"_s).size(), requests);
    if (count) {
        QCOMPARE(events->first().eventId(), u"1"_s);
        QCOMPARE(events->last().name(), u"Без названия"_s);
    }
}

// Every call that handles the token runs while LogCapture is alive, and then the whole log is
// searched for any piece of the token.
void TestAuthService::logNeverCarriesTheToken()
{
    // A long random token, and the log of everything that handles it. Capital
    // letters only, so that no piece of it can stand in the log by chance.
    QString token;
    // 64 letters, each from 'A' to 'Z'.
    for (int i = 0; i < 64; ++i)
        token += QChar(u'A' + QRandomGenerator::global()->bounded(26));
    LogCapture log;
    QVERIFY(QCoro::waitFor(auth().saveToken(token)));
    QVERIFY(QCoro::waitFor(auth().getToken()));
    QVERIFY(QCoro::waitFor(auth().isAuthenticated()));
    QVERIFY(QCoro::waitFor(auth().getProfile()));
    QVERIFY(QCoro::waitFor(EventsService(m_backend->endpoints(), m_store).getMyEvents()));

    const QString text = log.text();
    // The length may be logged. Finding this line shows that the capture really holds the
    // services' output, so the absence checks below cannot pass on an empty log.
    QVERIFY(text.contains(u"📏 [AuthService] Длина токена: 64"_s));
    // Every 4-character window of the token is checked: a 64-letter token has 61 of them, and none
    // may appear anywhere in the log.
    for (qsizetype i = 0; i + 4 <= token.size(); ++i)
        QVERIFY2(!text.contains(token.mid(i, 4)), qPrintable(u"a piece of the token in the log: "_s + token.mid(i, 4)));
}

void TestAuthService::tokenNeverFollowsARedirect()
{
    QVERIFY(QCoro::waitFor(auth().saveToken(u"secret-token"_s)));
    // Another origin on loopback (another port) that records whatever reaches it.
    TestBackend elsewhere;
    for (const QString &route : {u"profile"_s, u"events"_s}) {
        const QString target = elsewhere.baseUrl() + (route == u"profile" ? u"/api/my-party"_s : u"/api/my-events"_s);
        for (const int status : {301, 302, 307, 308}) {
            // The override is set anew for every status, because each one covers a single answer.
            m_backend->setNextResponse(route, {.status = status, .body = QByteArray(), .location = target.toUtf8()});
            if (route == u"profile") {
                const auto profile = QCoro::waitFor(auth().getProfile());
                // A redirect reads as "no profile", the same outcome as any other answer that
                // carries no profile.
                QVERIFY(profile && !profile->has_value()); // no profile, the status's row
            } else {
                const auto events = QCoro::waitFor(EventsService(m_backend->endpoints(), m_store).getMyEvents());
                QVERIFY(events && events->isEmpty());
            }
        }
    }
    // Each of the four statuses reached the first backend once per route, and nothing was sent on
    // to the target.
    QCOMPARE(m_backend->requestsOf(u"profile"_s).size(), 4);
    QCOMPARE(m_backend->requestsOf(u"events"_s).size(), 4);
    QVERIFY(elsewhere.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
