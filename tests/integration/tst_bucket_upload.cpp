// One order's photos to the bucket and their registration, over loopback
// HTTP against the stand-in backend: what each photo comes to, what goes on
// the wire, and what the log says (never a pre-signed URL's query).
#include "common/log.h"
#include "delivery/bucket_upload.h"
#include "support/delivery_photos.h"
#include "delivery/demo_image.h"
#include "support/test_backend.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace Qt::StringLiterals;

// Drives BucketUpload end to end against a TestBackend over loopback. Each case fetches upload
// slots, passes photo files or raw bytes through uploadPhotosToBucket, uploadToUrl or
// sendPhotoDataToDb, and blocks on the coroutine with QCoro::waitFor. init gives every case a
// fresh backend, client, temporary directory and log capture. cleanup scans the captured log
// before tearing them down, so the check on pre-signed queries covers every case. Outcomes are
// flattened to optional flags and progress calls are recorded, while the backend's recorded
// requests and bucket directory show what reached the wire.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(DemoOverride)

namespace {

// Collects every (done, total) pair the upload reports, in call order. The callback captures this,
// so a Progress must outlive the upload it is handed to; here both sit on the test's stack and
// waitFor returns first.
struct Progress
{
    QList<std::pair<int, int>> calls;
    BucketUpload::Progress callback()
    {
        return [this](int done, int total) { calls.append({done, total}); };
    }
};

// Yields the original key only when half is exactly "original"; any other string gives the demo
// key.
QString key(const UploadSlot &slot, const char *half)
{
    return qstrcmp(half, "original") == 0 ? slot.original.key : slot.demo.key;
}

// Outcomes as the table writes them: none missing, false failed, true uploaded.
QList<std::optional<bool>> flags(const QList<BucketUpload::Outcome> &outcomes)
{
    QList<std::optional<bool>> out;
    for (const BucketUpload::Outcome &outcome : outcomes) {
        // Missing is mapped before isUploaded is asked, so a photo that was never there stays
        // apart from one that failed.
        if (outcome.state == BucketUpload::Outcome::State::Missing)
            out.append(std::nullopt);
        else
            out.append(outcome.isUploaded());
    }
    return out;
}

} // namespace

class TestBucketUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void uploadsEachPhotoAndItsDemoCopy();
    void photoOutcomes_data();
    void photoOutcomes();
    void boundsThePhotosInFlight();
    void slotFailuresAreLogged_data();
    void slotFailuresAreLogged();
    void registrationAnswers_data();
    void registrationAnswers();
    void registrationBodyOnTheWire();
    void uploadFailuresKeepTheQueryOutOfTheLog_data();
    void uploadFailuresKeepTheQueryOutOfTheLog();

private:
    // Builds a fresh BucketUpload on each call over the shared endpoints, client and pool. It
    // defaults to the real demo preparer and at most four photos in flight.
    BucketUpload upload(DemoPreparer prepare = DemoImage::prepare, int maxInFlight = 4)
    {
        BucketUpload made(m_backend->endpoints(), *m_client, std::move(prepare), m_pool, maxInFlight);
        // Tries again are the retry's own tests' subject; here one try tells.
        made.setRetryPolicy({.enabled = false});
        return made;
    }
    // Asks the backend for count slots and turns a failed request into an empty list, which the
    // size check in uploadsEachPhotoAndItsDemoCopy would expose.
    QList<UploadSlot> slotsFor(int count)
    {
        auto got = QCoro::waitFor(upload().getPreSignedUrls(count));
        return got.value_or(QList<UploadSlot>());
    }
    // An object is a file named by its key under the backend's bucket directory. A key never
    // written reads as empty bytes, as the demo-refused row relies on.
    QByteArray bucketObject(const QString &objectKey) const
    {
        return DeliveryPhotos::bytesOf(QDir(m_backend->bucketDir()).filePath(objectKey));
    }

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<DeliveryClient> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
    // Given to every BucketUpload built here; init and cleanup never replace it, so it lasts
    // across cases.
    QThreadPool m_pool;
};

void TestBucketUpload::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_client = std::make_unique<DeliveryClient>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<LogCapture>();
}

void TestBucketUpload::cleanup()
{
    // Whatever a case did, no line may carry a pre-signed URL's query.
    const QString logged = m_log->text();
    // "signature" and "expires=" are the two markers the query strings in these tests carry,
    // checked over everything logged during the case.
    QVERIFY2(!logged.contains(u"signature"_s) && !logged.contains(u"expires="_s), qPrintable(logged));
    // Released in reverse order of creation; m_dir is left for the next init to replace.
    m_log.reset();
    m_client.reset();
    m_backend.reset();
}

void TestBucketUpload::uploadsEachPhotoAndItsDemoCopy()
{
    const QStringList paths = DeliveryPhotos::writePhotos(m_dir->path(), 3);
    const QList<UploadSlot> uploadSlots = slotsFor(3);
    QCOMPARE(uploadSlots.size(), 3);
    Progress progress;
    // One slot per path, matched by index.
    const auto outcomes = QCoro::waitFor(upload().uploadPhotosToBucket(paths, uploadSlots, progress.callback()));

    QCOMPARE(flags(outcomes), QList<std::optional<bool>>(3, true));
    // done climbs by one per finished photo, from 1 up to total.
    QCOMPARE(progress.calls, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    for (int i = 0; i < 3; ++i) {
        // The original byte for byte; the demo a 1200-wide JPEG.
        QCOMPARE(bucketObject(key(uploadSlots[i], "original")), DeliveryPhotos::bytesOf(paths[i]));
        const QImage demo = QImage::fromData(bucketObject(key(uploadSlots[i], "demo")), "JPEG");
        // The 1200-wide demo keeps a 4:3 shape here, hence a height of 900.
        QCOMPARE(demo.size(), QSize(1200, 900));
    }
    const auto puts = m_backend->requestsOf(u"bucket"_s);
    // Two PUTs per photo, original and demo: three photos give six.
    QCOMPARE(puts.size(), 6);
    for (const RecordedRequest &put : puts) {
        QCOMPARE(put.method, "PUT");
        // Both halves go up as image/jpeg, the original included.
        QCOMPARE(TestBackend::header(put, "Content-Type"), "image/jpeg");
    }
}

void TestBucketUpload::photoOutcomes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<DemoOverride>("bucket");
    QTest::addColumn<std::optional<bool>>("expected");
    QTest::addColumn<int>("uploads");      // bucket requests made for the photo
    QTest::addColumn<bool>("logsThePath"); // a line "Ошибка при загрузке фото <path>: ..."

    // Leaves status and storedStatus unset, so photoOutcomes installs no bucket override for the
    // rows that use it.
    const DemoOverride none;
    // keySuffix aims the 403 at the object whose key ends that way. The other half is still sent,
    // so two requests are counted for the photo.
    QTest::newRow("demo refused with 403") << u"photo"_s << DemoOverride{.status = 403, .keySuffix = u"/demo.jpg"_s}
                                           << std::optional<bool>(false) << 2 << false;
    QTest::newRow("original refused with 403")
            << u"photo"_s << DemoOverride{.status = 403, .keySuffix = u"/original.jpg"_s} << std::optional<bool>(false)
            << 2 << false;
    // Any 2xx is a stored object: a bucket that answers 201 Created, say.
    QTest::newRow("bucket stores and answers 201")
            << u"photo"_s << DemoOverride{.times = 2, .storedStatus = 201} << std::optional<bool>(true) << 2 << false;
    QTest::newRow("bucket stores and answers 204")
            << u"photo"_s << DemoOverride{.times = 2, .storedStatus = 204} << std::optional<bool>(true) << 2 << false;
    // A missing file comes out with no flag and sends nothing, yet its path is logged.
    QTest::newRow("file deleted before sending") << u"deleted"_s << none << std::optional<bool>() << 0 << true;
    // Bytes that are not an image give no demo copy, so the photo fails before any bucket request
    // is made.
    QTest::newRow("not a picture: no demo copy") << u"text"_s << none << std::optional<bool>(false) << 0 << true;
    // A directory under the photo's name counts as missing, like a deleted file.
    QTest::newRow("a folder named like a photo") << u"folder"_s << none << std::optional<bool>() << 0 << true;
}

void TestBucketUpload::photoOutcomes()
{
    QFETCH(QString, fixture);
    QFETCH(DemoOverride, bucket);
    QFETCH(std::optional<bool>, expected);
    QFETCH(int, uploads);
    QFETCH(bool, logsThePath);

    // The photo under test sits between two good ones, which must not mind.
    QStringList paths = DeliveryPhotos::writePhotos(m_dir->path(), 3);
    // The middle photo is the one under test.
    const QString path = paths[1];
    QList<UploadSlot> uploadSlots = slotsFor(3);
    // The file is altered only after its slots were fetched, so slot fetching never sees the
    // altered fixture.
    if (fixture == u"deleted")
        QVERIFY(QFile::remove(path));
    if (fixture == u"text") {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture at all\n");
    }
    if (fixture == u"folder") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    }
    // Overrides of the bucket apply to the next upload, so the photo goes
    // alone first, then its neighbours.
    if (bucket.status || bucket.storedStatus)
        m_backend->setNextResponse(u"bucket"_s, bucket);
    // Drops the slot requests already recorded, so the count below holds only this photo's bucket
    // requests.
    m_backend->clearRequests();

    Progress progress;
    const auto alone = QCoro::waitFor(upload().uploadPhotosToBucket({path}, {uploadSlots[1]}, progress.callback()));
    QCOMPARE(flags(alone), QList<std::optional<bool>>{expected});
    // The reason is empty exactly when the photo was uploaded; every failed or missing outcome
    // must carry one.
    QCOMPARE(alone.first().reason.isEmpty(), expected == std::optional<bool>(true));
    QCOMPARE(progress.calls, (QList<std::pair<int, int>>{{1, 1}})); // counted however it ended
    QCOMPARE(m_backend->requestsOf(u"bucket"_s).size(), uploads);
    const QString pathLine = u"Ошибка при загрузке фото "_s + path + u": "_s;
    QCOMPARE(m_log->text().contains(pathLine), logsThePath);

    // Given no progress callback at all, the upload must still finish both neighbours.
    const auto neighbours =
            QCoro::waitFor(upload().uploadPhotosToBucket({paths[0], paths[2]}, {uploadSlots[0], uploadSlots[2]}, {}));
    QCOMPARE(flags(neighbours), QList<std::optional<bool>>(2, true));
    if (fixture == u"photo" && bucket.keySuffix == u"/demo.jpg"_s) {
        // The original went up; the photo still failed as a whole.
        QCOMPARE(bucketObject(key(uploadSlots[1], "original")), DeliveryPhotos::bytesOf(path));
        QVERIFY(bucketObject(key(uploadSlots[1], "demo")).isEmpty());
    }
}

void TestBucketUpload::boundsThePhotosInFlight()
{
    // A photo is in flight from its reading until its uploads are over; the
    // preparer sees how many were started but not yet finished.
    const QStringList paths = DeliveryPhotos::writePhotos(m_dir->path(), 12);
    const QList<UploadSlot> uploadSlots = slotsFor(12);
    // started counts preparer calls and finished counts progress calls. At each preparer entry,
    // inFlight = started − finished; with a limit of 3, a fourth photo must wait until one has
    // finished, giving 4 − 1 = 3.
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::atomic<int> mostInFlight = 0;
    const DemoPreparer counting = [&](const QByteArray &original) {
        const int inFlight = ++started - finished;
        int seen = mostInFlight;
        // Raises mostInFlight to inFlight only while it is larger; a failed exchange reloads seen
        // and tries again.
        while (inFlight > seen && !mostInFlight.compare_exchange_weak(seen, inFlight)) {
        }
        return DemoImage::prepare(original);
    };
    const auto outcomes = QCoro::waitFor(
            upload(counting, 3).uploadPhotosToBucket(paths, uploadSlots, [&finished](int, int) { ++finished; }));
    QCOMPARE(flags(outcomes), QList<std::optional<bool>>(12, true));
    QCOMPARE(started.load(), 12);
    // Prints the peak on failure.
    QVERIFY2(mostInFlight <= 3, qPrintable(QString::number(mostInFlight)));
}

void TestBucketUpload::slotFailuresAreLogged_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("logged");
    // Every row fails, but only the last two must write the slot error line; the first two must
    // not.
    QTest::newRow("an object, not a list") << 200 << QByteArray(R"({"slots": []})") << false;
    QTest::newRow("status 500") << 500 << QByteArray("[]") << false;
    QTest::newRow("an element that is a number") << 200 << QByteArray("[1]") << true;
    QTest::newRow("not JSON") << 200 << QByteArray("[{") << true;
}

void TestBucketUpload::slotFailuresAreLogged()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, logged);
    m_backend->setNextResponse(u"slots"_s, {.status = status, .body = body});
    // Two slots requested; every row must yield no value.
    QVERIFY(!QCoro::waitFor(upload().getPreSignedUrls(2)).has_value());
    QCOMPARE(m_log->text().contains(u"Ошибка при получении pre-signed URLs: "_s), logged);
}

void TestBucketUpload::registrationAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");     // the answer's error; "*": a description of what went wrong
    QTest::addColumn<QStringList>("lines"); // log lines after "📤 Отправляем запрос...", durations as D

    QTest::newRow("201 with an object")
            << 201 << QByteArray(R"({"success": true, "processed_files": 1, "photo_ids": [7]})") << QString()
            << QStringList{u"   📥 Ответ получен за D"_s,        u"   ✅ [UI] Успешный ответ от сервера за D"_s,
                           u"   📝 Код ответа: 201"_s,           u"   📊 Результат от сервера:"_s,
                           u"     - success: true"_s,           u"     - processed_files: 1"_s,
                           u"     - notification_sent: null"_s, u"     - telegram_error: null"_s};
    QTest::newRow("500 with a text body")
            << 500 << QByteArray("Internal trouble") << u"Internal trouble"_s
            << QStringList{u"   📥 Ответ получен за D"_s, u"   ❌ [UI] Ошибка от сервера за D"_s,
                           u"   ⚠️ Код ошибки: 500"_s, u"   📝 Тело ответа: Internal trouble"_s};
    QTest::newRow("200 with a list") << 200 << QByteArray("[]") << u"Invalid response format"_s
                                     << QStringList{u"   📥 Ответ получен за D"_s,
                                                    u"   ✅ [UI] Успешный ответ от сервера за D"_s,
                                                    u"   📝 Код ответа: 200"_s,
                                                    u"   ❌ [UI] Некорректный формат ответа"_s};
    QTest::newRow("200 that is not JSON")
            << 200 << QByteArray("{") << u"*"_s
            << QStringList{u"   📥 Ответ получен за D"_s, u"   ✅ [UI] Успешный ответ от сервера за D"_s,
                           u"   📝 Код ответа: 200"_s, u"   💥 [UI] Исключение при отправке в БД за D: *"_s};
    // 0xff is not valid UTF-8 inside the JSON string. The answer fails right after the receipt
    // line, with no status lines.
    QTest::newRow("malformed UTF-8") << 200 << QByteArray("{\"error\": \"\xff\"}") << u"*"_s
                                     << QStringList{u"   📥 Ответ получен за D"_s,
                                                    u"   💥 [UI] Исключение при отправке в БД за D: *"_s};
}

void TestBucketUpload::registrationAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QStringList, lines);
    m_backend->setNextResponse(u"register"_s, {.status = status, .body = body});
    const RegistrationAnswer answer =
            QCoro::waitFor(upload().sendPhotoDataToDb(u"1002"_s, {{u"o/1.jpg"_s, u"d/1.jpg"_s}}));
    // success holds exactly when the row expects no error.
    QCOMPARE(answer.success, error.isEmpty());
    if (error == u"*")
        QVERIFY(!answer.errorText.isEmpty());
    else
        QCOMPARE(answer.errorText, error);
    if (answer.success)
        QCOMPARE(answer.photoIds, QList<std::optional<QString>>{u"7"_s});

    const QStringList logged = m_log->lines();
    const qsizetype sent = logged.indexOf(u"   📤 Отправляем запрос..."_s);
    // Three header lines precede the send line: the timestamped start, the file count and the URL.
    QVERIFY(sent >= 3);
    // The timestamp has six fractional digits, down to microseconds.
    QVERIFY(QRegularExpression(u"^📨 \\[UI\\] Отправка данных в БД для заказа 1002 в "
                               "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"_s)
                    .match(logged[sent - 3])
                    .hasMatch());
    QCOMPARE(logged[sent - 2], u"   📁 Файлов для отправки: 1"_s);
    QCOMPARE(logged[sent - 1], u"   🔗 URL: "_s + m_backend->endpoints().photosUrl);
    QStringList after = logged.mid(sent + 1);
    // Durations such as "0:00:00.004213" become "D" so the lines compare across runs.
    static const QRegularExpression duration(u"\\b\\d+:\\d\\d:\\d\\d\\.\\d{6}\\b"_s);
    for (QString &line : after) {
        line.replace(duration, u"D"_s);
        if (line.contains(u"💥"_s))
            line = line.left(line.indexOf(u"D: "_s) + 3) + u'*';
    }
    QCOMPARE(after, lines);
}

void TestBucketUpload::registrationBodyOnTheWire()
{
    QCoro::waitFor(upload().sendPhotoDataToDb(u"17"_s, {{u"uploads/a/original.jpg"_s, u"uploads/a/demo.jpg"_s}}));
    const RecordedRequest request = m_backend->requestsOf(u"register"_s).value(0);
    QCOMPARE(request.method, "POST");
    // The order id travels only in the body, never as a query.
    QCOMPARE(request.rawQuery, QByteArray());
    QCOMPARE(TestBackend::header(request, "Content-Type"), "application/json");
    // Compact JSON with the keys in this order and isDemo true; a byte-exact match.
    QCOMPARE(request.body,
             R"({"order_id":"17","isDemo":true,"files":[{"originalKey":"uploads/a/original.jpg",)"
             R"("demoKey":"uploads/a/demo.jpg"}]})");
}

void TestBucketUpload::uploadFailuresKeepTheQueryOutOfTheLog_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged"); // the URL as the log shows it

    // Listening then closing yields a local port that refuses connections.
    QTcpServer closed; // a port nobody listens on once closed
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused = u"http://127.0.0.1:%1/bucket/a.jpg"_s.arg(closed.serverPort());
    closed.close();
    QTest::newRow("connection refused") << refused + u"?expires=1&signature=deadbeefcafe"_s << refused;
    // A local file is no bucket: nothing may be written there.
    const QString local = QDir::temp().filePath(u"kvirl_bucket_upload_probe.jpg"_s);
    QTest::newRow("a file URL") << u"file://"_s + local + u"?expires=1&signature=deadbeefcafe"_s
                                << u"file://"_s + local;
    // The unclosed IPv6 bracket makes the URL unparsable.
    QTest::newRow("not a URL") << u"http://[::1/bucket?expires=1&signature=deadbeefcafe"_s << u"http://[::1/bucket"_s;
}

void TestBucketUpload::uploadFailuresKeepTheQueryOutOfTheLog()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    // A value in the result marks the failure here, for all three rows.
    QVERIFY(QCoro::waitFor(upload().uploadToUrl(url, "jpeg bytes"_ba)).has_value());
    // The file-URL row must not create the probe file.
    QVERIFY(!QFile::exists(QDir::temp().filePath(u"kvirl_bucket_upload_probe.jpg"_s)));
    const QStringList lines = m_log->lines();
    // Each failure writes exactly one log line.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(u"Ошибка при загрузке на URL "_s + logged + u": "_s), qPrintable(lines[0]));
    // The signature value must not appear anywhere in that line.
    QVERIFY(!lines[0].contains(u"deadbeef"_s));
}

// Builds the application and runs each test slot, wrapping each in init and cleanup.
QTEST_MAIN(TestBucketUpload)
#include "tst_bucket_upload.moc"
