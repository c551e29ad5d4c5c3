// The stand-in backend over real loopback HTTP: the guarantees that tests of
// the product lean on (signed uploads, test controls, sign-in and tokens,
// registration and photo-set answers), and its HTTP server taking requests
// as clients send them (in pieces, in chunks, several on one connection)
// and refusing malformed ones.

#include "demo_backend.h"
#include "demo_signer.h"
#include "support/raw_http_client.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using namespace Qt::StringLiterals;

// Registers DemoOverride with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(DemoOverride)

namespace {

// The outcome of one request made through send. A default Reply (status 0, empty body) is what
// send returns when no answer finishes in time, so a status comparison fails instead of the test
// hanging.
struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    qint64 elapsedMs = 0;

    // Parses the body as either an array or an object. An empty or unparsable body gives a null
    // document, which is not an array, so an empty object comes back and member lookups yield
    // undefined values.
    QJsonValue json() const
    {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Every file under dir, as paths relative to it.
QStringList filesUnder(const QString &dir)
{
    QStringList files;
    // Hidden files are included and subdirectories are walked, so a key with slashes such as
    // uploads/… shows up as one nested relative path. Sorting lets callers compare against a fixed
    // list.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(dir).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

// Each test slot gets a fresh backend listening on a fresh temporary data folder, built in init
// and torn down in cleanup. Requests go either through the shared QNetworkAccessManager or, for
// framing tests, through RawHttpClient on the backend's port.
class TestDemoBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void bucketChecksSignatureAndExpiry_data();
    void bucketChecksSignatureAndExpiry();
    void bucketRefusesUnsafeKeys_data();
    void bucketRefusesUnsafeKeys();
    void overrideAppliesToNextRequestOfItsRouteOnly_data();
    void overrideAppliesToNextRequestOfItsRouteOnly();
    void delayedAnswerArrivesLateAndSurvivesAClientThatLeft();
    void overrideCountsAndStoredStatus();
    void accountRoutesNeedAValidToken_data();
    void accountRoutesNeedAValidToken();
    void signInGivesATokenThatOutlivesARestart();
    void registrationRecordsPhotosAndPhotoSets();
    void reasonUpdate_data();
    void reasonUpdate();
    void controlOverHttpIsNotRecorded();
    void uploadUrlsCanPointAtAnotherBucket();
    void uploadArrivesWholeHoweverItIsSent_data();
    void uploadArrivesWholeHoweverItIsSent();
    void keptAliveConnectionAnswersInOrder();
    void badRequestsAreRefusedAndTheConnectionClosed_data();
    void badRequestsAreRefusedAndTheConnectionClosed();

private:
    // Sends any method through the manager and waits for the whole answer; the other helpers are
    // built on it.
    Reply send(const QByteArray &method, const QUrl &url, const QByteArray &body = {}, const Headers &headers = {});
    Reply get(const QString &pathAndQuery, const Headers &headers = {})
    {
        return send("GET", QUrl(m_backend->baseUrl() + pathAndQuery), {}, headers);
    }
    // Asks the slots route for count upload slots. Each element has an "original" and a "demo"
    // object, each with a key and a signed url, as the tests below read them.
    QJsonArray uploadSlots(int count) { return get(u"/functions/photos?count=%1"_s.arg(count)).json().toArray(); }
    // Finds an order by id in an event's order list. It returns an empty object when the order is
    // absent, so a field read from it gives 0.
    QJsonObject orderOf(int eventId, int orderId);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DemoBackend> m_backend;
    // Lives for the whole test object, across backends, which is why cleanup has to clear its
    // connection cache.
    QNetworkAccessManager m_nam;
};

void TestDemoBackend::init()
{
    // Keeps any system proxy from intercepting requests to the loopback server.
    m_nam.setProxy(QNetworkProxy::NoProxy);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_backend = std::make_unique<DemoBackend>(m_dir->path());
    // listen returns the port it bound, and 0 means it failed.
    QVERIFY(m_backend->listen() != 0);
}

void TestDemoBackend::cleanup()
{
    // The backend goes first so its server stops before the folder it stores into is removed.
    // Clearing the cache keeps the next test from reusing a connection to this closed server.
    m_backend.reset();
    m_nam.clearConnectionCache();
    m_dir.reset();
}

Reply TestDemoBackend::send(const QByteArray &method, const QUrl &url, const QByteArray &body, const Headers &headers)
{
    QNetworkRequest request(url);
    // The JSON content type is set only when there is a body. Raw headers are applied afterwards,
    // so a caller's Content-Type such as image/jpeg takes its place.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QElapsedTimer timer;
    timer.start();
    // sendCustomRequest handles GET, PUT and POST alike. The unique_ptr deletes the reply on every
    // return path.
    std::unique_ptr<QNetworkReply> reply(m_nam.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // isFinished covers an answer that finished before the spy was attached. The ten-second wait
    // bounds a server that never answers.
    if (!reply->isFinished() && !finished.wait(10000))
        return {};
    // The status attribute is absent, so toInt gives 0, when no HTTP answer came at all.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), timer.elapsed()};
}

QJsonObject TestDemoBackend::orderOf(int eventId, int orderId)
{
    const QJsonArray orders = get(u"/functions/orders?event_id=%1"_s.arg(eventId)).json().toArray();
    for (const QJsonValue &order : orders) {
        if (order[u"order_id"_s].toInt() == orderId)
            return order.toObject();
    }
    return {};
}

// Each row names one change made to a freshly handed-out upload URL and the status the bucket must
// answer with.
void TestDemoBackend::bucketChecksSignatureAndExpiry_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("status");

    QTest::newRow("as handed out") << u""_s << 200;
    QTest::newRow("signature altered") << u"signature"_s << 403;
    QTest::newRow("signature missing") << u"no signature"_s << 403;
    QTest::newRow("expiry moved") << u"expires"_s << 403;
    QTest::newRow("other key") << u"key"_s << 403;
    QTest::newRow("expired") << u"expired"_s << 403;
}

void TestDemoBackend::bucketChecksSignatureAndExpiry()
{
    QFETCH(QString, change);
    QFETCH(int, status);

    // A negative lifetime hands out a URL whose expiry has already passed, while its signature is
    // otherwise genuine.
    if (change == u"expired")
        m_backend->setUploadUrlLifetime(-60);
    const QJsonObject original = uploadSlots(1).at(0)[u"original"_s].toObject();
    const QString key = original[u"key"_s].toString();
    QUrl url(original[u"url"_s].toString());
    QVERIFY(url.isValid());

    QUrlQuery query(url);
    // The genuine values are kept so that the altered copies differ from them by the least
    // possible amount.
    const QString signature = query.queryItemValue(u"signature"_s);
    const qint64 expires = query.queryItemValue(u"expires"_s).toLongLong();
    if (change == u"signature") {
        query.removeQueryItem(u"signature"_s);
        // Flips the last character: a trailing '0' becomes '1' and anything else becomes '0'. For
        // example "ab0" becomes "ab1" and "ab7" becomes "ab0", so the result always differs in
        // exactly one place.
        query.addQueryItem(u"signature"_s,
                           signature.left(signature.size() - 1) + (signature.endsWith(u'0') ? u'1' : u'0'));
    } else if (change == u"no signature") {
        query.removeQueryItem(u"signature"_s);
    } else if (change == u"expires") {
        query.removeQueryItem(u"expires"_s);
        // One second later is still in the future, so only the signature check can refuse it.
        query.addQueryItem(u"expires"_s, QString::number(expires + 1));
    } else if (change == u"key") {
        // Only the path changes, so the untouched signature now belongs to a different key.
        url.setPath(url.path().replace(u"original.jpg"_s, u"other.jpg"_s));
    }
    // Writes the edited query back. For the "key" and "expired" rows the query is unchanged.
    url.setQuery(query);

    // Starts with the JPEG start-of-image marker but is otherwise arbitrary, so the bucket is
    // shown to store bytes without checking them.
    const QByteArray bytes = "\xFF\xD8 not really a jpeg";
    const Reply reply = send("PUT", url, bytes, {{"Content-Type", "image/jpeg"}});
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QVERIFY(reply.body.isEmpty());
        // Exactly one file, at the handed-out key, and nothing else. On refusal the bucket folder
        // must stay empty.
        QCOMPARE(filesUnder(m_backend->bucketDir()), QStringList{key});
        QFile stored(m_backend->bucketDir() + u'/' + key);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
    } else {
        QCOMPARE(filesUnder(m_backend->bucketDir()), QStringList());
    }
}

void TestDemoBackend::bucketRefusesUnsafeKeys_data()
{
    // Keys as they appear percent-encoded in the URL path; the signature is
    // made for the decoded key, so only the key check can refuse them.
    QTest::addColumn<QByteArray>("encodedKey");

    QTest::newRow("parent") << QByteArray("..%2Fescape.jpg");
    QTest::newRow("nested parent") << QByteArray("uploads%2F..%2F..%2Fescape.jpg");
    QTest::newRow("absolute") << QByteArray("%2Ftmp%2Fescape.jpg");
    QTest::newRow("backslash") << QByteArray("uploads%5C..%5Cescape.jpg");
    QTest::newRow("empty segment") << QByteArray("uploads%2F%2Fescape.jpg");
}

void TestDemoBackend::bucketRefusesUnsafeKeys()
{
    QFETCH(QByteArray, encodedKey);

    // The decoded key is what the signature covers, matching the note above.
    const QString key = QUrl::fromPercentEncoding(encodedKey);
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + 600;
    // A signer on the same data folder computes the signature the backend will check, so these
    // URLs are validly signed.
    const QByteArray signature = DemoSigner(m_dir->path()).uploadSignature(key, expires);
    // fromEncoded keeps %2F and %5C encoded in the request target, so the server sees them as part
    // of one path segment and has to decode them itself.
    const QUrl url = QUrl::fromEncoded(m_backend->baseUrl().toLatin1() + "/bucket/" + encodedKey
                                       + "?expires=" + QByteArray::number(expires) + "&signature=" + signature);

    QCOMPARE(send("PUT", url, "payload").status, 400);
    // The whole data folder, not just the bucket, must hold only the secret file. A key like
    // ../escape.jpg would otherwise land beside it.
    QCOMPARE(filesUnder(m_dir->path()), QStringList{u"secret"_s});
}

void TestDemoBackend::overrideAppliesToNextRequestOfItsRouteOnly_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("request");
    QTest::addColumn<DemoOverride>("override");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // empty: the route's own answer
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("arraySize"); // -1: not checked

    const QString orders = u"/functions/orders?event_id=1"_s;
    // Positional override fields as these rows use them: status, body, content type, delay in
    // milliseconds, then a slot count. Empty ones leave that part of the route's answer alone.
    QTest::newRow("status and body") << u"orders"_s << orders << DemoOverride{503, "сбой", {}, 0, {}} << 503
                                     << "сбой"_ba
                                     << "application/json"_ba << -1;
    // A broken JSON body is passed through verbatim with status 200, so clients can be tested
    // against malformed answers.
    QTest::newRow("malformed json") << u"orders"_s << orders << DemoOverride{{}, "[{\"order_id\":", {}, 0, {}} << 200
                                    << "[{\"order_id\":"_ba
                                    << "application/json"_ba << -1;
    // With only a status set, the answer body is empty, which the body comparison below checks
    // because the status is not 200.
    QTest::newRow("status alone") << u"photo-sets"_s << u"/functions/photo-sets?order_id=1001"_s
                                  << DemoOverride{418, {}, {}, 0, {}} << 418 << ""_ba
                                  << "application/json"_ba << -1;
    // The body stays the route's own list of 8 orders for event 1; only the header changes.
    QTest::newRow("content type alone") << u"orders"_s << orders << DemoOverride{{}, {}, "text/plain", 0, {}} << 200
                                        << ""_ba
                                        << "text/plain"_ba << 8;
    // The override caps the answer at one slot even though three were asked for.
    QTest::newRow("slot count") << u"slots"_s << u"/functions/photos?count=3"_s << DemoOverride{{}, {}, {}, 0, 1} << 200
                                << ""_ba
                                << "application/json"_ba << 1;
}

void TestDemoBackend::overrideAppliesToNextRequestOfItsRouteOnly()
{
    QFETCH(QString, route);
    QFETCH(QString, request);
    QFETCH(DemoOverride, override);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, arraySize);

    // The normal answer is taken before the override so the answer after it can be compared with
    // it.
    const Reply normal = get(request);
    m_backend->setNextResponse(route, override);

    // The OTP route answers 200 even for a wrong code. This request shows that the override was
    // neither used nor consumed by another route.
    QCOMPARE(get(u"/functions/otp?verify_otp=true&otp_code=000000x"_s).status, 200); // another route: untouched
    const Reply overridden = get(request);
    QCOMPARE(overridden.status, status);
    QCOMPARE(overridden.contentType, contentType);
    // The body is compared only when the row sets one, or when a non-200 status replaces it;
    // otherwise the route's own body is expected and may vary.
    if (!body.isEmpty() || status != 200)
        QCOMPARE(overridden.body, body);
    if (arraySize >= 0)
        QCOMPARE(overridden.json().toArray().size(), arraySize);

    const Reply after = get(request);
    QCOMPARE(after.status, normal.status);
    QCOMPARE(after.contentType, normal.contentType);
    if (route != u"slots") // slot keys are fresh each time
        QCOMPARE(after.body, normal.body);
}

// Delays are given in milliseconds in the fourth positional field. Here 400 delays the answer
// once, and 200 is used for the abandoned client.
void TestDemoBackend::delayedAnswerArrivesLateAndSurvivesAClientThatLeft()
{
    const QUrl orders(m_backend->baseUrl() + u"/functions/orders?event_id=2"_s);
    m_backend->setNextResponse(u"orders"_s, DemoOverride{{}, {}, {}, 400, {}});
    const Reply late = send("GET", orders);
    QCOMPARE(late.status, 200);
    QCOMPARE(late.json().toArray().size(), 4);
    // The 390 ms bound leaves 10 ms of slack for timer granularity against the 400 ms delay.
    QVERIFY2(late.elapsedMs >= 390, QByteArray::number(late.elapsedMs));
    QVERIFY2(send("GET", orders).elapsedMs < 390, "the delay applies once");

    // A client that gives up while the answer is held back must not take the
    // server down when the answer falls due.
    m_backend->setNextResponse(u"orders"_s, DemoOverride{{}, {}, {}, 200, {}});
    // Sent directly rather than through send so that the reply can be aborted while the server
    // holds the answer back.
    std::unique_ptr<QNetworkReply> abandoned(m_nam.get(QNetworkRequest(orders)));
    // The abort comes at 50 ms, well before the 200 ms answer falls due.
    QTimer::singleShot(50, abandoned.get(), &QNetworkReply::abort);
    QTRY_VERIFY(abandoned->isFinished());
    abandoned.reset();
    // Drops the aborted connection so the later request opens a fresh one.
    m_nam.clearConnectionCache();
    // Waits past the 200 ms due time, so the server writes its held answer to a connection the
    // client has closed.
    QTest::qWait(300);
    QCOMPARE(send("GET", orders).status, 200);
}

void TestDemoBackend::overrideCountsAndStoredStatus()
{
    const QString orders = u"/functions/orders?event_id=1"_s;
    // A count: that many requests, then the normal answer.
    m_backend->setNextResponse(u"orders"_s, {.status = 503, .times = 2});
    QCOMPARE(get(orders).status, 503);
    QCOMPARE(get(orders).status, 503);
    // With times 2, the third request gets the route's normal answer again.
    QCOMPARE(get(orders).status, 200);

    // -1: every request until cleared, also when set over HTTP.
    const QUrl control(m_backend->baseUrl() + u"/_control/next/orders"_s);
    QCOMPARE(send("POST", control, R"({"status":429,"times":-1})").status, 200);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(get(orders).status, 429);
    // Clearing drops even an override with times -1.
    QCOMPARE(send("POST", QUrl(m_backend->baseUrl() + u"/_control/clear"_s), "{}").status, 200);
    QCOMPARE(get(orders).status, 200);
    // A count of 0 is refused with 400, and nothing is stored, as the next line shows.
    QCOMPARE(send("POST", control, R"({"status":429,"times":0})").status, 400);
    QCOMPARE(get(orders).status, 200);

    // A stored status: the upload is kept as usual and answered with it; a
    // refused upload keeps its own status.
    m_backend->setNextResponse(u"bucket"_s, {.times = 2, .storedStatus = 201});
    const QJsonObject slot = uploadSlots(1).at(0).toObject();
    const QUrl original(slot[u"original"_s][u"url"_s].toString());
    QUrl forged = original;
    // An expiry of 1 second after the epoch is long past, so this upload is refused whatever its
    // signature.
    forged.setQuery(u"expires=1&signature=00"_s);
    // The refused upload still uses one of the two counts. That is why the second PUT below gets
    // 201 and the third gets plain 200.
    QCOMPARE(send("PUT", forged, "x", {{"Content-Type", "image/jpeg"}}).status, 403);
    QCOMPARE(send("PUT", original, "jpeg", {{"Content-Type", "image/jpeg"}}).status, 201);
    // The file is stored even though the answer carries the override's status.
    QCOMPARE(filesUnder(m_backend->bucketDir()), QStringList{slot[u"original"_s][u"key"_s].toString()});
    QCOMPARE(send("PUT", original, "jpeg", {{"Content-Type", "image/jpeg"}}).status, 200);

    // Even an override set for every request is gone after clearOverrides.
    m_backend->setNextResponse(u"bucket"_s, {.status = 503, .times = -1});
    m_backend->clearOverrides();
    QCOMPARE(send("PUT", original, "jpeg", {{"Content-Type", "image/jpeg"}}).status, 200);
}

void TestDemoBackend::accountRoutesNeedAValidToken_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("authorization"); // "<token>" is replaced by a valid token
    QTest::addColumn<int>("status");

    // Both account routes get the same six rows, named after the path.
    for (const QString &path : {u"/api/my-party"_s, u"/api/my-events"_s}) {
        const QByteArray name = path.toLatin1();
        QTest::addRow("%s valid", name.constData()) << path << u"Bearer <token>"_s << 200;
        QTest::addRow("%s absent", name.constData()) << path << QString() << 401;
        QTest::addRow("%s garbage", name.constData()) << path << u"Bearer garbage"_s << 401;
        // Appending a character keeps the token's shape but breaks its signature.
        QTest::addRow("%s altered", name.constData()) << path << u"Bearer <token>x"_s << 401;
        // A token from a signer on a separate folder, so it is not made with the backend's data.
        QTest::addRow("%s other secret", name.constData()) << path << u"Bearer <foreign>"_s << 401;
        // Only the Bearer scheme is accepted, even for a genuine token.
        QTest::addRow("%s other scheme", name.constData()) << path << u"Basic <token>"_s << 401;
    }
}

void TestDemoBackend::accountRoutesNeedAValidToken()
{
    QFETCH(QString, path);
    QFETCH(QString, authorization);
    QFETCH(int, status);

    QTemporaryDir otherDir;
    authorization.replace(u"<token>"_s, m_backend->issueToken());
    // Placeholders are swapped for real tokens inside the test, because a token has to be issued
    // by the running backend.
    authorization.replace(u"<foreign>"_s, DemoSigner(otherDir.path()).issueToken());
    Headers headers;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization.toLatin1()});

    const Reply reply = get(path, headers);
    QCOMPARE(reply.status, status);
    // Refusals carry a JSON body too, not just a status.
    QVERIFY(!QJsonDocument::fromJson(reply.body).isNull());
    if (status == 200 && path.endsWith(u"my-party"))
        QCOMPARE(reply.json()[u"party_id"_s].toInt(), 101);
    if (status == 200 && path.endsWith(u"my-events"))
        QCOMPARE(reply.json().toArray().size(), 3);
}

void TestDemoBackend::signInGivesATokenThatOutlivesARestart()
{
    const QString code = m_backend->signInCode();
    QVERIFY(QRegularExpression(u"^\\d{6}$"_s).match(code).hasMatch());
    // Adds one and wraps at 1,000,000, padded to six digits, so it always differs from the real
    // code. For example 999999 becomes 000000, and 004521 becomes 004522.
    const QString wrongCode = QString::number((code.toInt() + 1) % 1000000).rightJustified(6, u'0');

    const QJsonValue refused = get(u"/functions/otp?verify_otp=true&otp_code="_s + wrongCode).json();
    QCOMPARE(refused[u"authorized"_s], QJsonValue(false));
    QCOMPARE(refused[u"error"_s].toString(), u"Неверный код"_s);

    const QJsonValue accepted = get(u"/functions/otp?verify_otp=true&otp_code="_s + code).json();
    QCOMPARE(accepted[u"authorized"_s], QJsonValue(true));
    const QByteArray token = accepted[u"jwt_token"_s].toString().toLatin1();
    QVERIFY(!token.isEmpty());

    // Assigning the pointer destroys the old backend, and a new one starts on the same data
    // folder. The token still working shows that what validates it is kept in that folder.
    m_backend = std::make_unique<DemoBackend>(m_dir->path());
    QVERIFY(m_backend->listen() != 0);
    QCOMPARE(get(u"/api/my-party"_s, {{"Authorization", "Bearer " + token}}).status, 200);
}

void TestDemoBackend::registrationRecordsPhotosAndPhotoSets()
{
    const QUrl photos(m_backend->baseUrl() + u"/functions/photos"_s);
    // Pairs consecutive keys as original and demo; an odd trailing key is ignored.
    const auto registration = [](const QString &orderId, const QStringList &keys) {
        QJsonArray files;
        for (qsizetype i = 0; i + 1 < keys.size(); i += 2)
            files.append(QJsonObject{{u"originalKey"_s, keys[i]}, {u"demoKey"_s, keys[i + 1]}});
        return QJsonDocument(QJsonObject{{u"order_id"_s, orderId}, {u"isDemo"_s, true}, {u"files"_s, files}})
                .toJson(QJsonDocument::Compact);
    };

    QStringList keys;
    // The keys come out as original, demo, original, demo for the two slots.
    for (const QJsonValue &slot : uploadSlots(2)) {
        for (const QString &part : {u"original"_s, u"demo"_s}) {
            keys.append(slot[part][u"key"_s].toString());
            // No Content-Type is given here, so send labels the body application/json, and the
            // bucket still accepts it.
            QCOMPARE(send("PUT", QUrl(slot[part][u"url"_s].toString()), "bytes").status, 200);
        }
    }

    // Refusals leave the order untouched.
    const Reply missingKey = send("POST", photos, registration(u"1002"_s, {keys[0], u"uploads/none/demo.jpg"_s}));
    QCOMPARE(missingKey.json()[u"success"_s], QJsonValue(false));
    QVERIFY(missingKey.json()[u"error"_s].toString().contains(u"uploads/none/demo.jpg"_s));
    QCOMPARE(send("POST", photos, registration(u"999999"_s, keys)).json()[u"error"_s].toString(), u"Заказ не найден"_s);
    // A registration without a files member is refused with 400 rather than answered with success
    // false.
    QCOMPARE(send("POST", photos, "{\"order_id\":1002}").status, 400);
    // Order 1002 starts with status 1, and none of the three refusals may change it.
    QCOMPARE(orderOf(1, 1002)[u"order_status_id"_s].toInt(), 1);

    const Reply registered = send("POST", photos, registration(u"1002"_s, keys));
    QCOMPARE(registered.status, 200);
    // QJsonObject sorts its keys, so member order can only be checked in the raw body. Each
    // member's position must exceed the one before. A missing member gives -1, which fails against
    // the starting -1.
    qsizetype previous = -1;
    for (const char *member :
         {"success", "processed_files", "notification_sent", "telegram_error", "chat_id", "packet_created",
          "packet_creation_error", "photos_with_buttons_sent", "photos_without_buttons", "photo_ids"}) {
        const qsizetype at = registered.body.indexOf('"' + QByteArray(member) + "\":");
        QVERIFY2(at > previous, member);
        previous = at;
    }
    const QJsonValue result = registered.json();
    QCOMPARE(result[u"success"_s], QJsonValue(true));
    QCOMPARE(result[u"processed_files"_s].toInt(), 2);
    const QJsonArray ids = result[u"photo_ids"_s].toArray();
    QCOMPARE(ids.size(), 2);
    // The ids are JSON numbers, and the second is larger than the first.
    QVERIFY(ids[0].isDouble() && ids[1].toInteger() > ids[0].toInteger());
    // A successful registration moves the order from status 1 to status 2.
    QCOMPARE(orderOf(1, 1002)[u"order_status_id"_s].toInt(), 2);

    const QString idList = QString::number(ids[0].toInteger()) + u',' + QString::number(ids[1].toInteger());
    const QJsonArray sets = get(u"/functions/photo-sets?order_id=1002&photo_ids="_s + idList).json().toArray();
    QCOMPARE(sets.size(), 2);
    for (qsizetype i = 0; i < sets.size(); ++i) {
        QCOMPARE(sets[i][u"photo_id"_s].toInteger(), ids[i].toInteger());
        QVERIFY(sets[i][u"photoset_status_ud"_s].toInt() >= 1);
    }
    // Without photo_ids, every photo set of the order comes back; here there are two.
    QCOMPARE(get(u"/functions/photo-sets?order_id=1002"_s).json().toArray().size(), 2);

    // An order without photo sets gets 200 with an empty body, not an empty JSON array.
    const Reply none = get(u"/functions/photo-sets?order_id=1008"_s);
    QCOMPARE(none.status, 200);
    QCOMPARE(none.body, QByteArray());
}

void TestDemoBackend::reasonUpdate_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("success");
    QTest::addColumn<int>("storedReason"); // of order 1003, seeded with 1

    QTest::newRow("known order") << "{\"order_id\":1003,\"photo_not_sent_reason_id\":2}"_ba << 200 << QJsonValue(true)
                                 << 2;
    QTest::newRow("unknown order") << "{\"order_id\":4242,\"photo_not_sent_reason_id\":2}"_ba << 200
                                   << QJsonValue(false) << 1;
    QTest::newRow("id as text") << "{\"order_id\":\"1003\",\"photo_not_sent_reason_id\":2}"_ba << 400
                                << QJsonValue(false) << 1;
    // Refused even though 2.0 equals 2, so an id written with a fraction counts as not an integer.
    QTest::newRow("real number") << "{\"order_id\":1003,\"photo_not_sent_reason_id\":2.0}"_ba << 400
                                 << QJsonValue(false) << 1;
    QTest::newRow("not json") << "order_id=1003"_ba << 400 << QJsonValue(false) << 1;
}

void TestDemoBackend::reasonUpdate()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QJsonValue, success);
    QFETCH(int, storedReason);

    // The charset parameter must not stop the body from being read as JSON.
    const Reply reply = send("PUT", QUrl(m_backend->baseUrl() + u"/functions/orders"_s), body,
                             {{"Content-Type", "application/json; charset=utf-8"}});
    QCOMPARE(reply.status, status);
    // Refusals with status 400 still answer JSON with success false and an error text.
    QCOMPARE(reply.json()[u"success"_s], success);
    if (success == QJsonValue(false))
        QVERIFY(!reply.json()[u"error"_s].toString().isEmpty());
    QCOMPARE(orderOf(1, 1003)[u"photo_not_sent_reason_id"_s].toInt(), storedReason);
}

void TestDemoBackend::controlOverHttpIsNotRecorded()
{
    // The control route answers the bare sign-in code as its body.
    QCOMPARE(get(u"/_control/code"_s).body, m_backend->signInCode().toLatin1());
    const QUrl next(m_backend->baseUrl() + u"/_control/next/slots"_s);
    // Control bodies use JSON member names; the one-millisecond delay checks that a delay can be
    // set over HTTP.
    QCOMPARE(send("POST", next, R"({"status":500,"body":"упало","delayMs":1})").status, 200);
    // An unknown route name is refused with 404, so typos in tests are caught.
    QCOMPARE(send("POST", QUrl(m_backend->baseUrl() + u"/_control/next/nonsense"_s), "{}").status, 404);

    // The encoded ampersand checks that rawQuery keeps the query exactly as sent.
    const Reply failed = get(u"/functions/photos?count=1&tag=a%26b"_s);
    QCOMPARE(failed.status, 500);
    QCOMPARE(QString::fromUtf8(failed.body), u"упало"_s);
    QCOMPARE(get(u"/no/such/path"_s).status, 404);

    const QList<RecordedRequest> requests = m_backend->requests();
    // Only the slots request and the unknown path are recorded; the three control requests are
    // not.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].route, u"slots"_s);
    QCOMPARE(requests[0].rawQuery, "count=1&tag=a%26b"_ba);
    // A request that matched no route is recorded with an empty route.
    QCOMPARE(requests[1].route, QString());
    m_backend->clearRequests();
    QVERIFY(m_backend->requests().isEmpty());
}

void TestDemoBackend::uploadUrlsCanPointAtAnotherBucket()
{
    // The other bucket: a second stand-in on the same data folder, so it
    // checks the same signatures and stores into the same bucket folder.
    DemoBackend other(m_dir->path());
    QVERIFY(other.listen() != 0);
    // The trailing slash is part of the base; slot URLs are this base, then the key, then the
    // query.
    m_backend->setBucketBaseUrl(other.baseUrl() + u"/bucket/"_s);

    QJsonArray files;
    for (const QJsonValue &slot : uploadSlots(1)) {
        for (const QString &part : {u"original"_s, u"demo"_s}) {
            const QString key = slot[part][u"key"_s].toString();
            const QString url = slot[part][u"url"_s].toString();
            QVERIFY2(url.startsWith(other.baseUrl() + u"/bucket/"_s + key + u'?'), qPrintable(url));
            QCOMPARE(send("PUT", QUrl(url), "bytes").status, 200);
        }
        files.append(QJsonObject{{u"originalKey"_s, slot[u"original"_s][u"key"_s]},
                                 {u"demoKey"_s, slot[u"demo"_s][u"key"_s]}});
    }
    const QByteArray registration =
            QJsonDocument(QJsonObject{{u"order_id"_s, u"1002"_s}, {u"isDemo"_s, true}, {u"files"_s, files}})
                    .toJson(QJsonDocument::Compact);
    const Reply registered = send("POST", QUrl(m_backend->baseUrl() + u"/functions/photos"_s), registration);
    QCOMPARE(registered.json()[u"success"_s], QJsonValue(true));
    // The main backend saw no upload, yet the registration found the files, because both backends
    // share the bucket folder.
    for (const RecordedRequest &request : m_backend->requests())
        QVERIFY2(request.route != u"bucket", qPrintable(request.path));

    // An empty base returns slot URLs to the backend's own bucket.
    m_backend->setBucketBaseUrl({});
    const QString url = uploadSlots(1).at(0)[u"original"_s][u"url"_s].toString();
    QVERIFY2(url.startsWith(m_backend->baseUrl() + u"/bucket/uploads/"_s), qPrintable(url));
}

void TestDemoBackend::uploadArrivesWholeHoweverItIsSent_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("piece"); // bytes per write; 0: all at once
    QTest::addColumn<bool>("expectContinue");

    QTest::newRow("length, at once") << false << 0 << false;
    QTest::newRow("length, byte by byte") << false << 1 << false;
    QTest::newRow("chunked, at once") << true << 0 << false;
    QTest::newRow("chunked, byte by byte") << true << 1 << false;
    // The head and body go out in seven-byte writes, with the body sent only after the go-ahead.
    QTest::newRow("length, after 100 Continue") << false << 7 << true;
    QTest::newRow("chunked, after 100 Continue") << true << 0 << true;
}

void TestDemoBackend::uploadArrivesWholeHoweverItIsSent()
{
    QFETCH(bool, chunked);
    QFETCH(int, piece);
    QFETCH(bool, expectContinue);

    // Bytes that look like HTTP framing, so that a parser reading into the
    // body gets caught.
    static const char framing[] = "\xFF\xD8\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n\0";
    // sizeof counts the literal's terminating NUL as well as the written one, so the body ends its
    // framing part with two NULs.
    QByteArray body(framing, sizeof framing); // NULs included
    // Multiplying by 7, an odd number, visits every byte value within the first 256 steps, so all
    // 256 values appear.
    for (int i = 0; i < 600; ++i)
        body += char(i * 7);
    QByteArray framed = body;
    if (chunked) {
        // A one-byte chunk, one with an extension and upper-case size, the
        // rest, the last chunk, and a trailer.
        framed = "1\r\n" + body.left(1) + "\r\n" + "1A;note=\"x\"\r\n" + body.mid(1, 26) + "\r\n"
                + QByteArray::number(body.size() - 27, 16) + "\r\n" + body.mid(27) + "\r\n"
                + "0\r\nX-Check: done\r\n\r\n";
    }
    const QJsonObject original = uploadSlots(1).at(0)[u"original"_s].toObject();
    const QString key = original[u"key"_s].toString();
    // The request line needs only the path and query of the signed URL.
    const QByteArray target = QUrl(original[u"url"_s].toString()).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // The body is framed by either a chunked encoding or a Content-Length, never both; the refusal
    // rows below cover both together.
    const QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
            + (chunked ? "Transfer-Encoding: chunked\r\n"_ba
                       : "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
            + (expectContinue ? "Expect: 100-continue\r\n"_ba : ""_ba) + "\r\n";

    RawHttpClient client(m_backend->port());
    QVERIFY(client.waitConnected());
    // With a piece size of 1 the head arrives byte by byte, so the parser has to wait for the end
    // of the header block.
    client.send(head, piece);
    if (expectContinue) {
        const std::optional<RawAnswer> goAhead = client.answer();
        QVERIFY(goAhead);
        QCOMPARE(goAhead->status, 100);
    }
    client.send(framed, piece);
    const std::optional<RawAnswer> stored = client.answer();
    QVERIFY(stored);
    QCOMPARE(stored->status, 200);
    // A complete upload leaves the connection open for further requests.
    QVERIFY(client.isConnected());

    QFile file(m_backend->bucketDir() + u'/' + key);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
    const QList<RecordedRequest> requests = m_backend->requests();
    // The slots request went through the manager, and the raw upload is the second recorded
    // request.
    QCOMPARE(requests.size(), 2); // the slots, then the upload
    QCOMPARE(requests[1].method, "PUT"_ba);
    QCOMPARE(requests[1].path, u"/bucket/"_s + key);
    // The recorded body is the decoded payload, without chunk sizes or trailer.
    QCOMPARE(requests[1].body, body);
    // Header names are recorded as the client sent them.
    QVERIFY(requests[1].headers.contains(QPair("Content-Type"_ba, "image/jpeg"_ba)));
}

void TestDemoBackend::keptAliveConnectionAnswersInOrder()
{
    // Three requests in one write; the first is answered late, and the
    // answers must still come in the order asked. HEAD gets no body, or the
    // next answer would be misread.
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 200});
    RawHttpClient client(m_backend->port());
    QVERIFY(client.waitConnected());
    client.send("GET /functions/orders?event_id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "HEAD /functions/orders?event_id=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /functions/photos?count=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    const std::optional<RawAnswer> orders = client.answer();
    QVERIFY(orders);
    QCOMPARE(orders->status, 200);
    // Event 2 has four orders in the seeded data, the same as in the delay test.
    QCOMPARE(QJsonDocument::fromJson(orders->body).array().size(), 4);
    const std::optional<RawAnswer> head = client.answer(true);
    QVERIFY(head);
    QCOMPARE(head->status, 405);
    // The length names a body that is not sent; the empty unread buffer below confirms that none
    // followed.
    QVERIFY(head->header("content-length").toInt() > 0);
    const std::optional<RawAnswer> uploadSlots = client.answer();
    QVERIFY(uploadSlots);
    QCOMPARE(uploadSlots->status, 200);
    QCOMPARE(QJsonDocument::fromJson(uploadSlots->body).array().size(), 2);
    QVERIFY(client.unread().isEmpty());

    // Later requests on the same connection; the last asks to close it.
    client.send("GET /_control/code HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::optional<RawAnswer> code = client.answer();
    QVERIFY(code);
    QCOMPARE(code->body, m_backend->signInCode().toLatin1());
    QVERIFY(client.isConnected());
    client.send("GET /functions/photos?count=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::optional<RawAnswer> last = client.answer();
    QVERIFY(last);
    QCOMPARE(last->status, 200);
    // The server echoes Connection: close before closing its side.
    QCOMPARE(last->header("connection"), "close"_ba);
    QVERIFY(client.waitClosedByServer());

    // Three pipelined requests and the final one. The control request is not recorded, and the
    // refused HEAD is.
    QStringList asked;
    for (const RecordedRequest &request : m_backend->requests())
        asked << QString::fromLatin1(request.method) + u' ' + request.path;
    QCOMPARE(asked,
             (QStringList{u"GET /functions/orders"_s, u"HEAD /functions/orders"_s, u"GET /functions/photos"_s,
                          u"GET /functions/photos"_s}));
}

void TestDemoBackend::badRequestsAreRefusedAndTheConnectionClosed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray put = "PUT /bucket/uploads/x/original.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A single 70 KiB header pushes the header block over the limit.
    QTest::newRow("header block too large") << "GET /functions/orders HTTP/1.1\r\nX-Fill: " + QByteArray(70 * 1024, 'a')
                    + "\r\n\r\n" << 431;
    // 67,108,865 bytes is 64 MiB plus one. Expect: 100-continue lets the server refuse before any
    // body arrives.
    QTest::newRow("body too large, refused before it is sent")
            << put + "Content-Length: 67108865\r\nExpect: 100-continue\r\n\r\n"
            << 413;
    // The hex size 4000001 is the same 64 MiB plus one, so a chunk is held to the same limit as a
    // length.
    QTest::newRow("chunks too large") << put + "Transfer-Encoding: chunked\r\n\r\n4000001\r\n" << 413;
    QTest::newRow("two words") << "GET /functions/orders\r\n\r\n"_ba << 400;
    QTest::newRow("target not a path") << "GET functions/orders HTTP/1.1\r\n\r\n"_ba << 400;
    QTest::newRow("other version") << "GET /functions/orders HTTP/2.0\r\n\r\n"_ba << 505;
    QTest::newRow("line ended by LF alone") << "GET /functions/orders HTTP/1.1\nHost: x\r\n\r\n"_ba << 400;
    QTest::newRow("folded header") << "GET /functions/orders HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n"_ba << 400;
    QTest::newRow("control character in a value") << "GET / HTTP/1.1\r\nX-A: a\x01"
                                                     "b\r\n\r\n"_ba
                                                  << 400;
    // Only plain decimal digits count as a length.
    QTest::newRow("length not a number") << put + "Content-Length: 1e3\r\n\r\n" << 400;
    QTest::newRow("two lengths") << put + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" << 400;
    // Giving both framings at once is refused, not resolved in favour of one.
    QTest::newRow("length and chunks") << put
                    + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                                       << 400;
    // Any transfer coding other than chunked alone is answered 501, not 400.
    QTest::newRow("other coding") << put + "Transfer-Encoding: gzip, chunked\r\n\r\n" << 501;
    QTest::newRow("chunk size not hex") << put + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << 400;
    // After three bytes the parser expects CRLF and finds "def".
    QTest::newRow("chunk longer than its size") << put + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"
                                                << 400;
}

void TestDemoBackend::badRequestsAreRefusedAndTheConnectionClosed()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    RawHttpClient client(m_backend->port());
    QVERIFY(client.waitConnected());
    client.send(request);
    const std::optional<RawAnswer> refusal = client.answer();
    QVERIFY(refusal);
    QCOMPARE(refusal->status, status); // the first answer: no "100 Continue" for a body refused anyway
    QCOMPARE(refusal->header("connection"), "close"_ba);
    QVERIFY(client.waitClosedByServer());
    // Refused requests are not recorded, and nothing reaches the bucket.
    QVERIFY(m_backend->requests().isEmpty());
    QCOMPARE(filesUnder(m_backend->bucketDir()), QStringList());

    QCOMPARE(get(u"/_control/code"_s).status, 200); // the server goes on
}

// A core application's event loop is enough for the sockets and timers; no GUI is needed.
QTEST_GUILESS_MAIN(TestDemoBackend)
#include "tst_demo_backend.moc"
