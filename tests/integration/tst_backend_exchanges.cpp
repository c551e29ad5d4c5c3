// The backend exchanges over real loopback HTTP against the stand-in backend:
// what goes on the wire, and how every kind of answer is judged.
#include "services/auth_service.h"
#include "services/delivery_client.h"
#include "common/log.h"
#include "services/http_client.h"
#include "services/order_service.h"
#include "services/photo_service.h"
#include "services/photo_set_service.h"
#include "support/endless_answer_server.h"
#include "support/test_backend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Lets RegistrationAnswer::Outcome serve as a QTest data column in registrationAnswers_data.
Q_DECLARE_METATYPE(RegistrationAnswer::Outcome)

class TestBackendExchanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new backend and DeliveryClient for every test function and row, so overrides and recorded
    // requests never leak between rows.
    void init();
    // The client is destroyed before the backend it sends to.
    void cleanup();

    void ordersOfAnEvent();
    void ordersQueryIsEncoded();
    void ordersFailures_data();
    void ordersFailures();
    void charsetRules_data();
    void charsetRules();
    void charsetOverHttp();

    void reasonUpdateBody();
    void reasonUpdateFailures_data();
    void reasonUpdateFailures();
    void reasonUpdateRefusesANonDecimalId();

    void codeVerification();

    void uploadSlots();
    void uploadSlotsRefused_data();
    void uploadSlotsRefused();
    void bucketUpload();
    void bucketFailureKeepsTheSignatureOutOfTheError();
    void registrationBody();
    void registrationAnswers_data();
    void registrationAnswers();
    void deliveryClientIdleTimeout();
    void deliveryClientConnectTimeout();
    void queuedUploadsDoNotTimeOut();
    void droppedUploadIsSentOnce();
    void abortEndsWaitingAndRunningRequests();

    void photoSetStatuses();

    void noExchangeFollowsARedirect_data();
    void noExchangeFollowsARedirect();
    void silentServerEndsASingleRequest();
    void oversizedAnswersFail_data();
    void oversizedAnswersFail();
    void endlessAnswerIsCutAtTheCap_data();
    void endlessAnswerIsCutAtTheCap();
    void answerUnderTheCapArrivesWhole_data();
    void answerUnderTheCapArrivesWhole();

private:
    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<DeliveryClient> m_client;
};

void TestBackendExchanges::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_client = std::make_unique<DeliveryClient>();
}

void TestBackendExchanges::cleanup()
{
    m_client.reset();
    m_backend.reset();
}

// With no override, the backend lists 8 orders for event 1, with ids 1001 to 1008.
void TestBackendExchanges::ordersOfAnEvent()
{
    const auto orders = QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1"_s));
    QVERIFY2(orders, qPrintable(orders.error()));
    QCOMPARE(orders->size(), 8);
    // In the order the backend sent them.
    QCOMPARE(orders->first().id(), u"1001"_s);
    QCOMPARE(orders->last().id(), u"1008"_s);
    for (const Order &order : *orders)
        QCOMPARE(order.eventId(), u"1"_s);

    // QList::value gives an empty request when none was recorded, so a missing request fails the
    // comparisons below instead of reading out of range.
    const auto request = m_backend->requestsOf(u"orders"_s).value(0);
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.rawQuery, "event_id=1");
    QCOMPARE(TestBackend::header(request, "Content-Type"), "application/json");
    // An orders fetch sends no Authorization header.
    QVERIFY(TestBackend::header(request, "Authorization").isEmpty());
}

void TestBackendExchanges::ordersQueryIsEncoded()
{
    // A value can never add or change a parameter.
    QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1&event_id=2 #x"_s));
    // The whole id stays one value of event_id: '&' becomes %26, '=' becomes %3D, the space
    // becomes %20 and '#' becomes %23, so neither a second parameter nor a fragment can appear.
    QCOMPARE(m_backend->requestsOf(u"orders"_s).value(0).rawQuery, "event_id=1%26event_id%3D2%20%23x");
}

// The error column is a piece of text that the failure's message must contain. A status other than
// 200 fails with the generic message, 201 included.
void TestBackendExchanges::ordersFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("status 500") << 500 << QByteArray("[]") << u"Exception: Failed to load orders"_s;
    QTest::newRow("status 201") << 201 << QByteArray("[]") << u"Exception: Failed to load orders"_s;
    QTest::newRow("not JSON") << 200 << QByteArray("[{") << u"FormatException"_s;
    QTest::newRow("an object") << 200 << QByteArray(R"({"orders": []})") << u"not a JSON array"_s;
    // order_status_id written as the real number 2.0 is refused, and the message must name that
    // field.
    QTest::newRow("a real status") << 200 << QByteArray(R"([{"order_id": 1, "order_status_id": 2.0}])")
                                   << u"order_status_id"_s;
    QTest::newRow("an element that is no object") << 200 << QByteArray("[1]") << u"JSON object"_s;
}

void TestBackendExchanges::ordersFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    m_backend->setNextResponse(u"orders"_s, {.status = status, .body = body});
    const auto orders = QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1"_s));
    QVERIFY(!orders);
    QVERIFY2(orders.error().contains(error), qPrintable(orders.error()));
}

// decodeText's rules. A named charset wins, even Latin-1 over JSON. JSON without a charset is
// UTF-8. Text without a charset, or with one that is not known, is Latin-1.
void TestBackendExchanges::charsetRules_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected");
    // The UTF-8 bytes of the word. In the Latin-1 rows the expected text has each of these bytes
    // as a character of its own.
    const QByteArray utf8 = u"Фото"_s.toUtf8();
    QTest::newRow("json without charset is UTF-8") << QByteArray("application/json") << u"Фото"_s;
    QTest::newRow("named UTF-8") << QByteArray("text/plain; charset=UTF-8") << u"Фото"_s;
    // The quotes around the charset are dropped and its case is ignored.
    QTest::newRow("quoted charset") << QByteArray("text/html; charset=\"utf-8\"") << u"Фото"_s;
    QTest::newRow("text without charset is Latin-1") << QByteArray("text/plain") << QString::fromLatin1(utf8);
    QTest::newRow("unknown charset is Latin-1")
            << QByteArray("text/plain; charset=x-unknown") << QString::fromLatin1(utf8);
    QTest::newRow("named Latin-1 over JSON")
            << QByteArray("application/json; charset=iso-8859-1") << QString::fromLatin1(utf8);
}

void TestBackendExchanges::charsetRules()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);
    QCOMPARE(SingleRequestClient::decodeText(HttpAnswer{200, contentType, u"Фото"_s.toUtf8()}), expected);
}

// The same rule along the whole fetch path: the Content-Type decides the decoding before the JSON
// is parsed, so the description comes out as read or as Latin-1 characters.
void TestBackendExchanges::charsetOverHttp()
{
    const QByteArray body = R"([{"order_id": 1, "description": "Портрет"}])"_ba;
    m_backend->setNextResponse(u"orders"_s, {.body = body, .contentType = "application/json"_ba});
    const auto asJson = QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1"_s));
    QCOMPARE(asJson->first().description(), u"Портрет"_s);

    m_backend->setNextResponse(u"orders"_s, {.body = body, .contentType = "text/plain"_ba});
    const auto asText = QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1"_s));
    QCOMPARE(asText->first().description(), QString::fromLatin1(u"Портрет"_s.toUtf8()));
}

void TestBackendExchanges::reasonUpdateBody()
{
    const Status done = QCoro::waitFor(OrderService(m_backend->endpoints()).updateReason(u"1003"_s, 2));
    QVERIFY2(done, qPrintable(done.error()));
    const auto request = m_backend->requestsOf(u"reason"_s).value(0);
    QCOMPARE(request.method, "PUT");
    QCOMPARE(request.rawQuery, QByteArray());
    // The order id goes as the JSON number 1003, although the caller passes text, and the reason
    // goes as a number too.
    QCOMPARE(request.body, R"({"order_id":1003,"photo_not_sent_reason_id":2})");
    // Unlike the GET requests, this request with a body names its charset.
    QCOMPARE(TestBackend::header(request, "Content-Type"), "application/json; charset=utf-8");

    // The backend took it: the order now carries the reason.
    const auto orders = QCoro::waitFor(OrderService(m_backend->endpoints()).fetchOrders(u"1"_s));
    const auto it = std::find_if(orders->cbegin(), orders->cend(), [](const Order &o) { return o.id() == u"1003"; });
    // The backend keeps the reason, so a later fetch reports it on order 1003.
    QCOMPARE(it->notSentReasonId(), std::optional<qint64>(2));
}

// The error column is the prefix the message must start with. A body counts as success only when
// "success" is the JSON boolean true: a missing value, false or the string "true" all fail. The
// message ends in the body's error text, or in null when there is none.
void TestBackendExchanges::reasonUpdateFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("server error") << 500 << QByteArray("oops") << u"Exception: Ошибка сервера: 500"_s;
    QTest::newRow("no success, no error") << 200 << QByteArray("{}") << u"Exception: Сервер вернул ошибку: null"_s;
    QTest::newRow("refused") << 200 << QByteArray(R"({"success": false, "error": "Заказ закрыт"})")
                             << u"Exception: Сервер вернул ошибку: Заказ закрыт"_s;
    QTest::newRow("success as text") << 200 << QByteArray(R"({"success": "true"})")
                                     << u"Exception: Сервер вернул ошибку: null"_s;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << u"FormatException"_s;
}

void TestBackendExchanges::reasonUpdateFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    m_backend->setNextResponse(u"reason"_s, {.status = status, .body = body});
    const Status done = QCoro::waitFor(OrderService(m_backend->endpoints()).updateReason(u"1003"_s, 1));
    QVERIFY(!done);
    QVERIFY2(done.error().startsWith(error), qPrintable(done.error()));
}

void TestBackendExchanges::reasonUpdateRefusesANonDecimalId()
{
    // Each id is refused before anything is sent: one with a letter, an empty one, a fraction, and
    // 20 digits, which is past the 19-digit range of a qint64.
    for (const QString &id : {u"10a3"_s, u""_s, u"1.5"_s, u"99999999999999999999"_s}) {
        const Status done = QCoro::waitFor(OrderService(m_backend->endpoints()).updateReason(id, 1));
        QVERIFY(!done);
        QVERIFY(!done.error().isEmpty());
    }
    // No route recorded any request.
    QVERIFY(m_backend->requests().isEmpty());
}

void TestBackendExchanges::codeVerification()
{
    LogCapture log;
    const AuthService auth(m_backend->endpoints());
    // signInCode is the code this backend accepts.
    const auto accepted = QCoro::waitFor(auth.verifyCode(m_backend->signInCode()));
    QVERIFY2(accepted, qPrintable(accepted.error()));
    QCOMPARE(accepted->status(), 200);
    QVERIFY(accepted->isAuthorized());
    QVERIFY(accepted->token() && !accepted->token()->isEmpty());
    // The answer's text without the token must not contain the token.
    QVERIFY(!accepted->textWithoutToken().contains(*accepted->token()));

    // A wrong code still gives a successful Result, an answer that is not authorized, so a refusal
    // is told apart from a failed exchange.
    const auto refused = QCoro::waitFor(auth.verifyCode(u"12 3&4"_s));
    QVERIFY2(refused, qPrintable(refused.error()));
    QVERIFY(!refused->isAuthorized());

    const auto sent = m_backend->requestsOf(u"otp"_s);
    QCOMPARE(sent.value(0).rawQuery, "verify_otp=true&otp_code=" + m_backend->signInCode().toUtf8());
    // The code is encoded as one value: "12 3&4" becomes 12%203%264.
    QCOMPARE(sent.value(1).rawQuery, "verify_otp=true&otp_code=12%203%264");
    QCOMPARE(TestBackend::header(sent.value(0), "Content-Type"), "application/json");
    // The accepted code never reaches the log.
    QVERIFY(!log.text().contains(m_backend->signInCode()));
}

void TestBackendExchanges::uploadSlots()
{
    Endpoints endpoints = m_backend->endpoints();
    // The query already in the endpoint is replaced, not added to, so only count=3 is sent.
    endpoints.photosUrl += u"?count=99&other=1"_s; // replaced, not appended to
    PhotoService photos(endpoints, *m_client);
    const auto uploadSlots = QCoro::waitFor(photos.requestUploadSlots(3));
    QVERIFY2(uploadSlots, qPrintable(uploadSlots.error()));
    // The outer Result holds an optional: it has a value only when slots were handed out.
    QVERIFY(uploadSlots->has_value());
    QCOMPARE((*uploadSlots)->size(), 3);
    const UploadSlot &first = (*uploadSlots)->first();
    QVERIFY(!first.original.url.isEmpty() && !first.demo.key.isEmpty());

    const auto request = m_backend->requestsOf(u"slots"_s).value(0);
    QCOMPARE(request.rawQuery, "count=3");
    QVERIFY(TestBackend::header(request, "Content-Type").isEmpty());
}

// Three outcomes. A failed Result is logged. A success without slots is "no slots", given for a
// status other than 200 or an object body. Only the last row gives slots.
void TestBackendExchanges::uploadSlotsRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isFailure"); // a failure is logged; "no slots" is not
    QTest::newRow("status 500") << 500 << QByteArray("[]") << false;
    QTest::newRow("an object") << 200 << QByteArray(R"({"slots": []})") << false;
    QTest::newRow("an element that is a number") << 200 << QByteArray("[1]") << true;
    QTest::newRow("malformed UTF-8") << 200 << QByteArray("[\"\xff\xfe\"]") << true;
    QTest::newRow("not JSON") << 200 << QByteArray("[") << true;
    // Slots that could make one upload overwrite another are refused whole.
    const auto slot = [](const char *original, const char *demo) {
        return QByteArray(R"({"original": {"url": "http://b/)") + original + R"(?s=1", "key": ")" + original
                + R"("}, "demo": {"url": "http://b/)" + demo + R"(?s=1", "key": ")" + demo + R"("}})";
    };
    QTest::newRow("a slot without a url")
            << 200 << QByteArray(R"([{"original": {"key": "a"}, "demo": {"url": "u", "key": "b"}}])") << true;
    QTest::newRow("a key that is not text")
            << 200 << QByteArray(R"([{"original": {"url": "u", "key": 1}, "demo": {"url": "v", "key": "b"}}])") << true;
    // Both halves of one slot under the key "a".
    QTest::newRow("demo under the original's key") << 200 << "[" + slot("a", "a") + "]" << true;
    // Key "a" appears in two different slots.
    QTest::newRow("a key handed out twice") << 200 << "[" + slot("a", "b") + "," + slot("c", "a") + "]" << true;
    // Keys a, b, c and d are all distinct, and both slots are accepted, although only one was
    // asked for.
    QTest::newRow("two good slots") << 200 << "[" + slot("a", "b") + "," + slot("c", "d") + "]" << false;
}

void TestBackendExchanges::uploadSlotsRefused()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, isFailure);
    m_backend->setNextResponse(u"slots"_s, {.status = status, .body = body});
    const auto uploadSlots = QCoro::waitFor(PhotoService(m_backend->endpoints(), *m_client).requestUploadSlots(1));
    QCOMPARE(!uploadSlots, isFailure);
    // Apart from "two good slots", every row that does not fail must come back without slots.
    if (uploadSlots && QTest::currentDataTag() != QByteArray("two good slots"))
        QVERIFY(!uploadSlots->has_value());
}

void TestBackendExchanges::bucketUpload()
{
    PhotoService photos(m_backend->endpoints(), *m_client);
    const auto uploadSlots = QCoro::waitFor(photos.requestUploadSlots(1));
    const UploadSlot slot = (*uploadSlots)->first();
    const QString url = slot.original.url;
    const QString key = slot.original.key;
    // 300 000 bytes.
    const QByteArray bytes(300'000, 'x');

    const UploadAnswer uploaded = QCoro::waitFor(photos.uploadToUrl(url, bytes));
    QVERIFY2(uploaded.ok(), qPrintable(uploaded.reason()));
    QCOMPARE(uploaded.status, 200);
    // The bucket keeps each object as a file named after its key, so the bytes are compared with
    // what was stored.
    QFile stored(QDir(m_backend->bucketDir()).filePath(key));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), bytes);
    stored.close(); // the object is put again below, and Windows replaces no file that is open
    const auto request = m_backend->requestsOf(u"bucket"_s).value(0);
    QCOMPARE(TestBackend::header(request, "Content-Type"), "image/jpeg");

    // A changed signature is refused (403): not uploaded, and logged with
    // the status but without the query.
    LogCapture log;
    // The URL with its last two characters replaced by "00".
    const auto tampered = QCoro::waitFor(photos.uploadToUrl(url.left(url.size() - 2) + u"00"_s, bytes));
    QCOMPARE(tampered.status, 403);
    QVERIFY(!tampered.ok() && !tampered.isTransient());
    // The log line names the URL without its query, followed by the status.
    QVERIFY2(log.lines().contains(u"Ошибка при загрузке на URL "_s + urlWithoutQuery(QUrl(url)) + u": HTTP 403"_s),
             qPrintable(log.text()));
    QVERIFY(!log.text().contains(u"signature"_s));
    // Any 2xx counts as uploaded: a bucket that answers 201 Created stored it.
    m_backend->setNextResponse(u"bucket"_s, {.storedStatus = 201});
    const UploadAnswer created = QCoro::waitFor(photos.uploadToUrl(url, bytes));
    QCOMPARE(created.status, 201);
    QVERIFY(created.ok());
}

void TestBackendExchanges::bucketFailureKeepsTheSignatureOutOfTheError()
{
    // Listening and then closing gives a local port that nothing listens on, so the connection is
    // refused.
    QTcpServer closed; // a port nobody listens on once closed
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString url = u"http://127.0.0.1:%1/bucket/a.jpg?expires=1&signature=deadbeefcafe"_s.arg(port);
    LogCapture log;
    const UploadAnswer uploaded =
            QCoro::waitFor(PhotoService(m_backend->endpoints(), *m_client).uploadToUrl(url, "x"_ba));
    // No status at all: nothing answered.
    QVERIFY(!uploaded.status);
    // A lost connection counts as transient, unlike the 403 refusal in bucketUpload.
    QVERIFY(uploaded.connectionLost && uploaded.isTransient());
    // The error, the reason and the log are each searched for any part of the signature and for
    // its parameter name.
    for (const QString &text : {uploaded.error, uploaded.reason(), log.text()}) {
        QVERIFY2(!text.contains(u"deadbeef"_s), qPrintable(text));
        QVERIFY2(!text.contains(u"signature"_s), qPrintable(text));
    }
    // The log shows the URL up to the path, without its query.
    QVERIFY2(log.text().startsWith(u"Ошибка при загрузке на URL http://127.0.0.1:%1/bucket/a.jpg: "_s.arg(port)),
             qPrintable(log.text()));
}

void TestBackendExchanges::registrationBody()
{
    // Here order_id stays the JSON string "17", unlike the number that updateReason sends. Each
    // pair becomes an object with originalKey and demoKey.
    const QByteArray body = PhotoService::registrationBody(u"17"_s, true, {{u"o/1.jpg"_s, u"d/1.jpg"_s}});
    QCOMPARE(body, R"({"order_id":"17","isDemo":true,"files":[{"originalKey":"o/1.jpg","demoKey":"d/1.jpg"}]})");
}

// Answered: a body was read and judged. Unknown: the backend may have acted before the answer went
// wrong, which includes 5xx, 408 and a 200 body that is not UTF-8. Refused: a 4xx other than 408.
// A "*" in the error column asks only for some non-empty text.
void TestBackendExchanges::registrationAnswers_data()
{
    using Outcome = RegistrationAnswer::Outcome;
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error"); // "*": a description of what went wrong
    QTest::newRow("201 is read like 200")
            << 201 << QByteArray(R"({"success": true, "photo_ids": [1]})") << Outcome::Answered << true << QString();
    QTest::newRow("an array") << 200 << QByteArray("[]") << Outcome::Answered << false << u"Invalid response format"_s;
    QTest::newRow("not JSON") << 200 << QByteArray("{") << Outcome::Answered << false << u"*"_s;
    // The backend may have acted before a gateway or the server gave up.
    QTest::newRow("plain-text 500") << 500 << QByteArray("Internal trouble") << Outcome::Unknown << false
                                    << u"Internal trouble"_s;
    QTest::newRow("502 of a gateway") << 502 << QByteArray("<html>Bad Gateway</html>") << Outcome::Unknown << false
                                      << u"<html>Bad Gateway</html>"_s;
    // With no body, the error text is empty.
    QTest::newRow("504 without a body") << 504 << QByteArray() << Outcome::Unknown << false << QString();
    QTest::newRow("408") << 408 << QByteArray("timeout") << Outcome::Unknown << false << u"timeout"_s;
    QTest::newRow("503 not UTF-8") << 503 << QByteArray("\xff") << Outcome::Unknown << false << u"*"_s;
    QTest::newRow("200 not UTF-8") << 200 << QByteArray("{\"error\": \"\xff\"}") << Outcome::Unknown << false << u"*"_s;
    // The backend said no.
    QTest::newRow("404") << 404 << QByteArray("Заказ не найден") << Outcome::Refused << false << u"Заказ не найден"_s;
    QTest::newRow("429") << 429 << QByteArray("slow down") << Outcome::Refused << false << u"slow down"_s;
    QTest::newRow("400 not UTF-8") << 400 << QByteArray("\xff") << Outcome::Refused << false << u"*"_s;
}

void TestBackendExchanges::registrationAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(RegistrationAnswer::Outcome, outcome);
    QFETCH(bool, success);
    QFETCH(QString, error);
    m_backend->setNextResponse(u"register"_s, {.status = status, .body = body});
    const RegistrationAnswer answer = QCoro::waitFor(
            PhotoService(m_backend->endpoints(), *m_client).registerPhotos(u"1002"_s, true, {{u"a"_s, u"b"_s}}));
    // The status is set in every row, because the backend always answered.
    QCOMPARE(answer.status, std::optional(status));
    QCOMPARE(answer.outcome, outcome);
    QCOMPARE(answer.success, success);
    if (error == u"*")
        QVERIFY(!answer.errorText.isEmpty());
    else
        QCOMPARE(answer.errorText, error);
    // In every row, including the successful one where both are empty, error holds a value equal
    // to errorText.
    QCOMPARE(answer.error, std::optional(answer.errorText));
    // The number 1 in photo_ids comes back as the text "1".
    QCOMPARE(answer.photoIds, success ? QList<std::optional<QString>>{u"1"_s} : QList<std::optional<QString>>());

    // What went on the wire.
    const auto request = m_backend->requestsOf(u"register"_s).value(0);
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.rawQuery, QByteArray());
    QCOMPARE(request.body, R"({"order_id":"1002","isDemo":true,"files":[{"originalKey":"a","demoKey":"b"}]})");
    QCOMPARE(TestBackend::header(request, "Content-Type"), "application/json");
}

void TestBackendExchanges::deliveryClientIdleTimeout()
{
    // The first limit is the connect time-out and the second the idle one, as this test and the
    // next set them. A 1500 ms delay is well past the 300 ms idle limit.
    DeliveryClient impatient(DeliveryTimeouts{5s, 300ms});
    m_backend->setNextResponse(u"slots"_s, {.delayMs = 1500});
    const auto uploadSlots = QCoro::waitFor(PhotoService(m_backend->endpoints(), impatient).requestUploadSlots(1));
    QVERIFY(!uploadSlots);
    QVERIFY(!uploadSlots.error().isEmpty());

    // A registration that times out has an unknown outcome.
    m_backend->setNextResponse(u"register"_s, {.delayMs = 1500});
    const auto answer = QCoro::waitFor(
            PhotoService(m_backend->endpoints(), impatient).registerPhotos(u"1002"_s, true, {{u"a"_s, u"b"_s}}));
    // A registration that ran out of time may have been acted on, so its outcome is Unknown and it
    // has no status.
    QCOMPARE(answer.outcome, RegistrationAnswer::Outcome::Unknown);
    QVERIFY(!answer.success);
    QVERIFY(!answer.status);
}

void TestBackendExchanges::deliveryClientConnectTimeout()
{
    // A listener that never accepts: once its backlog is full the kernel
    // drops further handshakes, and a new connection hangs until the connect
    // time-out.
    QTcpServer deaf;
    // A backlog of 0 and paused accepting: the four sockets below fill the queue, so a further
    // handshake gets no reply.
    deaf.setListenBacklogSize(0);
    QVERIFY(deaf.listen(QHostAddress::LocalHost));
    deaf.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, deaf.serverPort());
    }
    // Gives the fillers' handshakes time to take the queue before the timed connection starts.
    QTest::qWait(100);
    DeliveryClient impatient(DeliveryTimeouts{300ms, 5s});
    const QUrl url(u"http://127.0.0.1:%1/x"_s.arg(deaf.serverPort()));
    QElapsedTimer timer;
    timer.start();
    const auto answer = QCoro::waitFor(impatient.send("GET"_ba, url, {}));
    QVERIFY(!answer);
    QVERIFY2(answer.error().startsWith(u"Connection timed out"_s), qPrintable(answer.error()));
    // Well under the 5 s idle limit, so the 300 ms connect limit is what ended the request.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(answer.error()));
}

namespace {

// Every URL put at once through one client; what failed, and how.
QCoro::Task<QStringList> putAll(DeliveryClient &client, QStringList urls, QByteArray bytes)
{
    // Every put is started before any is awaited, so they all compete for the client's connections
    // at once.
    const HttpHeaders headers = contentTypeHeader("image/jpeg"_ba);
    std::vector<QCoro::Task<Result<HttpAnswer>>> puts;
    for (const QString &url : urls)
        puts.push_back(client.send("PUT"_ba, QUrl(url), headers, bytes, false));
    QStringList failures;
    for (QCoro::Task<Result<HttpAnswer>> &put : puts) {
        // Awaited in list order, so the failures come back in URL order. An answer outside 2xx is
        // counted as "HTTP" followed by its status.
        const Result<HttpAnswer> answer = co_await std::move(put);
        if (!answer)
            failures.append(answer.error());
        else if (answer->status / 100 != 2)
            failures.append(u"HTTP "_s + QString::number(answer->status));
    }
    co_return failures;
}

QStringList uploadUrls(const QList<UploadSlot> &uploadSlots)
{
    // Two URLs per slot, the original then the demo: 8 slots give 16.
    QStringList urls;
    for (const UploadSlot &slot : uploadSlots)
        urls << slot.original.url << slot.demo.url;
    return urls;
}

} // namespace

void TestBackendExchanges::queuedUploadsDoNotTimeOut()
{
    // Far more uploads at once than connections to one host, each answered a
    // second late: none may fail for waiting its turn.
    DeliveryClient impatient(DeliveryTimeouts{300ms, 3s});
    const auto uploadSlots = QCoro::waitFor(PhotoService(m_backend->endpoints(), impatient).requestUploadSlots(8));
    QVERIFY(uploadSlots && *uploadSlots);
    // times = -1 delays every bucket answer, not just the next one.
    m_backend->setNextResponse(u"bucket"_s, {.delayMs = 1000, .times = -1});
    const QStringList failures = QCoro::waitFor(putAll(impatient, uploadUrls(**uploadSlots), "jpeg bytes"_ba));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    // All 16 puts reached the bucket.
    QCOMPARE(m_backend->requestsOf(u"bucket"_s).size(), 16);
}

namespace {

// A bucket that takes a whole upload and then drops the connection without
// an answer that could be read: a refusal lost to a reset, or a server whose
// time to linger over a refused connection ran out.
class DroppingRefusal : public QObject
{
public:
    // Takes every connection waiting in the queue and reads what each one sends. The sockets are
    // parented to this object, so they go with it.
    DroppingRefusal()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return u"http://127.0.0.1:%1/bucket/a.jpg?signature=s"_s.arg(m_server.serverPort()); }
    int heads() const { return m_heads; }

private:
    // Per-socket state lives in dynamic properties: "seen" buffers bytes until the head is
    // complete, "headRead" marks that it was, and "left" counts the body bytes still to come.
    void take(QTcpSocket *socket)
    {
        QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
        qint64 left = socket->property("left").toLongLong();
        if (!socket->property("headRead").toBool()) {
            // The head ends at the first blank line. Until that line arrives, everything read so
            // far is kept and nothing else happens.
            const qsizetype end = seen.indexOf("\r\n\r\n");
            if (end < 0) {
                socket->setProperty("seen", seen);
                return;
            }
            // One head per request this connection received; the test reads this count.
            ++m_heads;
            socket->setProperty("headRead", true);
            const QByteArray head = seen.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // 15 is the length of "content-length:". For "content-length: 64" the value trims to
            // 64. Without the header the body is taken as empty.
            left = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // Body bytes that came with the head count at once: with 1000 bytes seen and the head
            // ending at 200, 796 body bytes are already in.
            left -= seen.size() - end - 4;
        } else {
            left -= seen.size();
        }
        socket->setProperty("seen", QByteArray());
        socket->setProperty("left", left);
        if (left > 0)
            return;
        // With the whole body read, the connection is cut without any answer.
        socket->abort();
    }

    QTcpServer m_server;
    int m_heads = 0;
};

} // namespace

void TestBackendExchanges::droppedUploadIsSentOnce()
{
    // Qt's HTTP layer sends a request again, body and all, when its
    // connection drops before the answer; a refused photo must not cost its
    // transfer several times behind the caller's back.
    DroppingRefusal bucket;
    // A 64 MiB body, so every extra send of the request would be costly.
    const QStringList failures = QCoro::waitFor(putAll(*m_client, {bucket.url()}, QByteArray(64 * 1024 * 1024, 'j')));
    QCOMPARE(failures.size(), 1);
    // Exactly one request head reached the bucket: the dropped upload was not sent again.
    QCOMPARE(bucket.heads(), 1);
}

void TestBackendExchanges::abortEndsWaitingAndRunningRequests()
{
    // Two connections per host: of the 6 puts below, 2 run and 4 wait their turn.
    DeliveryClient client(DeliveryTimeouts{}, DeliveryLimits{.connectionsPerHost = 2});
    PhotoService photos(m_backend->endpoints(), client);
    const auto uploadSlots = QCoro::waitFor(photos.requestUploadSlots(3));
    QVERIFY(uploadSlots && *uploadSlots);
    const QStringList urls = uploadUrls(**uploadSlots);
    // A minute's delay on every bucket answer keeps the two running puts open until the abort.
    m_backend->setNextResponse(u"bucket"_s, {.delayMs = 60'000, .times = -1});
    std::vector<QCoro::Task<UploadAnswer>> uploads;
    for (const QString &url : urls)
        uploads.push_back(photos.uploadToUrl(url, "jpeg bytes"_ba));
    // Two under way, four waiting for their turn.
    QTRY_COMPARE(m_backend->requestsOf(u"bucket"_s).size(), 2);

    client.abortAll();
    for (QCoro::Task<UploadAnswer> &upload : uploads) {
        const UploadAnswer answer = QCoro::waitFor(std::move(upload));
        QVERIFY(answer.aborted);
        QVERIFY(!answer.status);
        QVERIFY(!answer.isTransient());
        // An aborted put has no status, is not transient, and carries this fixed reason.
        QCOMPARE(answer.reason(), u"остановлено"_s);
    }
    // Still 2 requests: the puts that were waiting never went out.
    QCOMPARE(m_backend->requestsOf(u"bucket"_s).size(), 2); // the waiting ones never went out

    // The client goes on working: the run may still have to register.
    m_backend->clearOverrides();
    // abortAll leaves the client usable: the same client uploads and registers right after it.
    QCOMPARE(QCoro::waitFor(photos.uploadToUrl(urls.first(), "jpeg bytes"_ba)).status, 200);
    const auto registration = QCoro::waitFor(photos.registerPhotos(u"1002"_s, true, {{u"a"_s, u"b"_s}}));
    QCOMPARE(registration.status, 200);
}

void TestBackendExchanges::photoSetStatuses()
{
    const PhotoSetService service(m_backend->endpoints());
    // Ids are joined with commas, so a comma or '&' inside an id is encoded: "a,b&c" becomes
    // a%2Cb%26c, and only the joining commas stay bare.
    const QUrl url = service.statusesUrl(u"1001"_s, QStringList{u"5001"_s, u"5002"_s, u"a,b&c"_s});
    const auto answer = QCoro::waitFor(service.fetch(url));
    QVERIFY2(answer, qPrintable(answer.error()));
    QCOMPARE(answer->status, 200);
    const auto list = PhotoSetService::parseList(*answer);
    QVERIFY2(list, qPrintable(list.error()));
    QCOMPARE(list->size(), 2);
    QCOMPARE(m_backend->requestsOf(u"photo-sets"_s).value(0).rawQuery, "order_id=1001&photo_ids=5001,5002,a%2Cb%26c");
    // Some headers are sent, but no Content-Type.
    QVERIFY(m_backend->requestsOf(u"photo-sets"_s).value(0).headers.size() > 0); // the platform's own only
    QVERIFY(TestBackend::header(m_backend->requestsOf(u"photo-sets"_s).value(0), "Content-Type").isEmpty());

    // An order without delivered photos: 200 with an empty body, an empty list.
    const auto none = QCoro::waitFor(service.fetch(service.statusesUrl(u"1002"_s, std::nullopt)));
    // Order 1002 has no delivered photos: a 200 with an empty body, which parses as an empty list.
    QCOMPARE(none->body, QByteArray());
    QVERIFY(PhotoSetService::parseList(*none) && PhotoSetService::parseList(*none)->isEmpty());
    // A list whose element is not an object fails, and so does an object body.
    QVERIFY(!PhotoSetService::parseList(HttpAnswer{200, "application/json", "[1]"}));
    QVERIFY(!PhotoSetService::parseList(HttpAnswer{200, "application/json", "{}"}));
}

using Exchange = std::function<bool(const Endpoints &, DeliveryClient &)>; // true: the failure row was taken
// Lets a std::function be a QTest data column. Each exchange returns true when it handled the 3xx
// as its own failure row and did not follow the redirect.
Q_DECLARE_METATYPE(Exchange)

void TestBackendExchanges::noExchangeFollowsARedirect_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<Exchange>("exchange");
    QTest::newRow("orders") << u"orders"_s << Exchange([](const Endpoints &e, DeliveryClient &) {
        const auto orders = QCoro::waitFor(OrderService(e).fetchOrders(u"1"_s));
        return !orders && orders.error() == u"Exception: Failed to load orders"_s;
    });
    QTest::newRow("reason") << u"reason"_s << Exchange([](const Endpoints &e, DeliveryClient &) {
        const auto done = QCoro::waitFor(OrderService(e).updateReason(u"1003"_s, 2));
        // The prefix covers all five statuses, each one 30x.
        return !done && done.error().startsWith(u"Exception: Ошибка сервера: 30"_s);
    });
    QTest::newRow("code") << u"otp"_s << Exchange([](const Endpoints &e, DeliveryClient &) {
        const auto answer = QCoro::waitFor(AuthService(e, TokenStore()).verifyCode(u"123456"_s));
        // A 3xx comes back as an answer that carries that status.
        return answer && answer->status() / 100 == 3;
    });
    QTest::newRow("photo sets") << u"photo-sets"_s << Exchange([](const Endpoints &e, DeliveryClient &) {
        const PhotoSetService service(e);
        const auto answer = QCoro::waitFor(service.fetch(service.statusesUrl(u"1001"_s, std::nullopt)));
        return answer && answer->status / 100 == 3;
    });
    QTest::newRow("slots") << u"slots"_s << Exchange([](const Endpoints &e, DeliveryClient &client) {
        const auto slots_ = QCoro::waitFor(PhotoService(e, client).requestUploadSlots(2));
        // The slots request reads a 3xx as "no slots".
        return slots_ && !slots_->has_value();
    });
    QTest::newRow("registration") << u"register"_s << Exchange([](const Endpoints &e, DeliveryClient &client) {
        const auto answer = QCoro::waitFor(PhotoService(e, client).registerPhotos(u"1002"_s, true, {{u"a"_s, u"b"_s}}));
        // A 3xx on registration is a refusal that keeps its status.
        return answer.outcome == RegistrationAnswer::Outcome::Refused && answer.status && *answer.status / 100 == 3;
    });
    QTest::newRow("bucket") << u"bucket"_s << Exchange([](const Endpoints &e, DeliveryClient &client) {
        // A signed URL that the stand-in hands out, sent on to elsewhere.
        const auto slots_ = QCoro::waitFor(PhotoService(e, client).requestUploadSlots(1));
        // A signed URL that the main backend handed out. The override then answers its put with a
        // redirect to elsewhere.
        const QString url = slots_->value().at(0).original.url;
        const UploadAnswer uploaded = QCoro::waitFor(PhotoService(e, client).uploadToUrl(url, "jpeg bytes"));
        return uploaded.status && *uploaded.status / 100 == 3 && !uploaded.ok();
    });
}

void TestBackendExchanges::noExchangeFollowsARedirect()
{
    QFETCH(QString, route);
    QFETCH(Exchange, exchange);
    TestBackend elsewhere;
    // Five statuses here; 303 is tried along with the others.
    for (const int status : {301, 302, 303, 307, 308}) {
        // To the same path and query on another origin, as a hostile or
        // misconfigured server would send it.
        m_backend->setNextResponse(route,
                                   {.status = status,
                                    .body = QByteArray(),
                                    .location = (elsewhere.baseUrl() + u"/functions/photos?x=1"_s).toUtf8()});
        // On failure the message shows which status broke the row.
        QVERIFY2(exchange(m_backend->endpoints(), *m_client), qPrintable(QString::number(status)));
    }
    // Across all five statuses, nothing at all reached the other origin.
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestBackendExchanges::silentServerEndsASingleRequest()
{
    // The orders answer never comes: the load fails as a lost connection
    // would, and the caller is free to try again.
    HttpLimits impatient;
    // A 300 ms idle limit against a 5000 ms delay.
    impatient.idle = 300ms;
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 5000});
    QElapsedTimer timer;
    timer.start();
    const auto orders = QCoro::waitFor(OrderService(m_backend->endpoints(), impatient).fetchOrders(u"1"_s));
    QVERIFY(!orders);
    QVERIFY2(orders.error().startsWith(u"Connection timed out"_s), qPrintable(orders.error()));
    // Well under the 5 s delay: the idle limit ended the request.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    // The delay covered one answer only, so the next load succeeds.
    QVERIFY(QCoro::waitFor(OrderService(m_backend->endpoints(), impatient).fetchOrders(u"1"_s)));

    // The default is a minute.
    QCOMPARE(HttpLimits().idle, 60s);
}

// A cap of 4096 bytes: a body of exactly that size passes, and one byte more fails.
void TestBackendExchanges::oversizedAnswersFail_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at the cap") << qint64(4096) << true;
    QTest::newRow("one byte over") << qint64(4097) << false;
    QTest::newRow("far over") << qint64(4 * 1024 * 1024) << false;
}

void TestBackendExchanges::oversizedAnswersFail()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    HttpLimits small;
    small.maxAnswerBytes = 4096;
    // An array of numbers of exactly `size` bytes.
    QByteArray body = "[" + QByteArray(size - 2, '1') + "]";
    // A comma at every even index from 2. For a size of 4096 the digits fill indices 1 to 4094, so
    // index 4094 becomes a comma just before ']'.
    for (qsizetype i = 2; i < body.size() - 1; i += 2)
        body[i] = ',';
    // That trailing comma turns back into '1', which ends the array in "11", a valid two-digit
    // number. For 4097 the last digit sits at the odd index 4095, so nothing changes.
    if (body.at(body.size() - 2) == ',')
        body[body.size() - 2] = '1';
    m_backend->setNextResponse(u"photo-sets"_s, {.status = 200, .body = body});
    const QUrl url = PhotoSetService(m_backend->endpoints()).statusesUrl(u"1001"_s, std::nullopt);
    // A direct request with the small limits, without a service judging the body.
    const auto answer = QCoro::waitFor(SingleRequestClient::send("GET"_ba, url, {}, {}, small));
    QCOMPARE(bool(answer), accepted);
    if (accepted)
        QCOMPARE(answer->body.size(), size);
    else
        QVERIFY2(answer.error().contains(u"larger than 4096 bytes"_s), qPrintable(answer.error()));
    // The default cap is 32 MiB.
    QCOMPARE(HttpLimits().maxAnswerBytes, 32 * 1024 * 1024);
}

namespace {

// The three ways the server frames a body, shared by both sets of rows below.
const QList<std::pair<const char *, EndlessAnswerServer::Framing>> framings{
        {"until the connection closes", EndlessAnswerServer::Framing::UntilClose},
        {"chunked", EndlessAnswerServer::Framing::Chunked},
        {"with a declared length", EndlessAnswerServer::Framing::DeclaredLength}};

// An answer from the server, through the delivery's client or as a single
// request, with a cap on its size.
Result<HttpAnswer> fetch(const EndlessAnswerServer &server, bool delivery, const QByteArray &method, qint64 cap)
{
    HttpLimits limits;
    limits.maxAnswerBytes = cap;
    // The delivery client gets the same cap as the single request, so both paths are held to one
    // limit.
    DeliveryClient client(DeliveryTimeouts{}, DeliveryLimits{.maxAnswerBytes = cap});
    // Only a method other than GET sends a body.
    const QByteArray body = method == "GET" ? QByteArray() : QByteArray(R"({"photos":[]})");
    const HttpHeaders headers = contentTypeHeader();
    const QUrl url(server.url());
    return delivery ? QCoro::waitFor(client.send(method, url, headers, body))
                    : QCoro::waitFor(SingleRequestClient::send(method, url, headers, body, limits));
}

} // namespace

// Two clients, three framings and two paces give 12 GET rows, plus one POST row with a body per
// client: 14 in all.
void TestBackendExchanges::endlessAnswerIsCutAtTheCap_data()
{
    QTest::addColumn<bool>("delivery"); // the delivery's client, else a single request
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("pace");
    QTest::addColumn<QByteArray>("method");
    using Server = EndlessAnswerServer;
    const QList<std::pair<const char *, Server::Pace>> paces{{"full speed", Server::Pace::FullSpeed},
                                                             {"paced", Server::Pace::PieceAMillisecond}};
    for (const bool delivery : {false, true}) {
        const char *client = delivery ? "delivery client" : "single request";
        for (const auto &[framingName, framing] : framings) {
            for (const auto &[paceName, pace] : paces)
                QTest::addRow("%s, %s, %s", client, framingName, paceName)
                        << delivery << int(framing) << int(pace) << "GET"_ba;
        }
        // A request with a body starts later inside the network layer.
        QTest::addRow("%s, chunked, full speed, with a body", client)
                << delivery << int(Server::Framing::Chunked) << int(Server::Pace::FullSpeed) << "POST"_ba;
    }
}

void TestBackendExchanges::endlessAnswerIsCutAtTheCap()
{
    // An answer past the cap fails as soon as it passes it, however it is
    // framed and however fast it comes: what the sender got into the
    // connection stays near the cap, far from the whole answer.
    QFETCH(bool, delivery);
    QFETCH(int, framing);
    QFETCH(int, pace);
    QFETCH(QByteArray, method);
    // A 1 MiB cap against a 1 GiB answer.
    constexpr qint64 cap = 1024 * 1024;
    constexpr qint64 whole = qint64(1024) * 1024 * 1024;
    EndlessAnswerServer server(EndlessAnswerServer::Framing(framing), whole, EndlessAnswerServer::Pace(pace));
    const auto answer = fetch(server, delivery, method, cap);
    QVERIFY(!answer);
    // 1048576 is the 1 MiB cap in bytes.
    QVERIFY2(answer.error().contains(u"larger than 1048576 bytes"_s), qPrintable(answer.error()));
    // Waits up to 20 s for the server to finish. What it sent must stay below the cap plus 16 MiB,
    // far below the gigabyte it would have sent.
    QTRY_VERIFY_WITH_TIMEOUT(server.isDone(), 20000);
    // Beyond the cap: what the kernel's buffers on both ends and Qt's reading
    // ahead hold, a few megabytes.
    QVERIFY2(server.bytesSent() < cap + 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
}

void TestBackendExchanges::answerUnderTheCapArrivesWhole_data()
{
    QTest::addColumn<bool>("delivery");
    QTest::addColumn<int>("framing");
    for (const bool delivery : {false, true}) {
        for (const auto &[framingName, framing] : framings)
            QTest::addRow("%s, %s", delivery ? "delivery client" : "single request", framingName)
                    << delivery << int(framing);
    }
}

void TestBackendExchanges::answerUnderTheCapArrivesWhole()
{
    // Read a little at a time, as fast as it comes, an answer many times the
    // size of what Qt may hold ahead still arrives whole.
    QFETCH(bool, delivery);
    QFETCH(int, framing);
    // 6 MiB and 123 bytes, under the 8 MiB cap given below.
    constexpr qint64 size = 6 * 1024 * 1024 + 123;
    EndlessAnswerServer server(EndlessAnswerServer::Framing(framing), size);
    const auto answer = fetch(server, delivery, "GET"_ba, 8 * 1024 * 1024);
    QVERIFY2(answer, qPrintable(answer.error()));
    QCOMPARE(answer->status, 200);
    QCOMPARE(answer->body.size(), size);
    // Every byte is expected to be '7', so together with the size check nothing else entered the
    // body.
    QCOMPARE(answer->body.count('7'), size);
}

QTEST_GUILESS_MAIN(TestBackendExchanges)
#include "tst_backend_exchanges.moc"
