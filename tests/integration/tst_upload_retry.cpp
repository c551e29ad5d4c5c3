// Bucket uploads tried again after passing failures, against the stand-in
// bucket over loopback: what is tried again, what is final, and what ends
// the tries (success, the photo's deadline, a stop).
#include "common/stop_flag.h"
#include "delivery/upload_retry.h"
#include "services/delivery_client.h"
#include "services/photo_service.h"
#include "support/test_backend.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registering both types lets the data functions below put them in QTest columns and lets QFETCH
// read them back.
Q_DECLARE_METATYPE(DemoOverride)
Q_DECLARE_METATYPE(UploadAnswer)

class TestUploadRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test function gets a new backend, client and service, so a bucket override or a stored
    // key never carries over.
    void init();
    // Teardown runs in the reverse of construction order: the service is built from the client and
    // from the backend's endpoints, so it goes first.
    void cleanup();

    void whatIsTriedAgain_data();
    void whatIsTriedAgain();
    void answerReasons_data();
    void answerReasons();
    void waitsGrowAndTheLastRepeats();
    void stopCutsAWaitShort_data();
    void stopCutsAWaitShort();

private:
    // One slot's original: its URL and key.
    QPair<QString, QString> freshTarget();
    // Each call is one try that puts the same fixed bytes to the slot's URL.
    QCoro::Task<UploadAnswer> upload(const QString &url) { return m_photos->uploadToUrl(url, "jpeg bytes"_ba); }
    // The try's answer, counted once it is back.
    static QCoro::Task<UploadAnswer> counted(QCoro::Task<UploadAnswer> attempt, int *answered)
    {
        // Counting after the co_await separates tries that have answered from tries merely
        // started, which stopCutsAWaitShort needs to know that the retry wait has begun.
        UploadAnswer answer = co_await std::move(attempt);
        ++*answered;
        co_return answer;
    }

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<DeliveryClient> m_client;
    std::unique_ptr<PhotoService> m_photos;
};

namespace {

// Two short waits keep the "503 twice" row at 20 + 40 = 60 ms of waiting; every other field keeps
// RetryPolicy's defaults.
RetryPolicy quickPolicy()
{
    RetryPolicy policy;
    policy.waits = {20ms, 40ms};
    return policy;
}

} // namespace

void TestUploadRetry::init()
{
    m_backend = std::make_unique<TestBackend>();
    // The 300 ms value is below the 1000 ms delay of the "answer too late" rows, which is what
    // makes those answers late.
    m_client = std::make_unique<DeliveryClient>(DeliveryTimeouts{2s, 300ms});
    m_photos = std::make_unique<PhotoService>(m_backend->endpoints(), *m_client);
}

void TestUploadRetry::cleanup()
{
    m_photos.reset();
    m_client.reset();
    m_backend.reset();
}

QPair<QString, QString> TestUploadRetry::freshTarget()
{
    // waitFor spins the event loop until the request ends; the outer check catches a failed call,
    // the inner one an empty result, and either gives an empty pair that whatIsTriedAgain catches
    // with isEmpty.
    const auto uploadSlots = QCoro::waitFor(m_photos->requestUploadSlots(1));
    if (!uploadSlots || !*uploadSlots)
        return {};
    // Only the first slot is used; its key is also the file name later looked for in bucketDir.
    const UploadSlot slot = (*uploadSlots)->first();
    return {slot.original.url, slot.original.key};
}

void TestUploadRetry::whatIsTriedAgain_data()
{
    QTest::addColumn<DemoOverride>("override");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("stored");
    // The answer's status is optional, so -1 is compared through value_or(-1) when no status came
    // back.
    QTest::addColumn<int>("status"); // -1: no answer

    // times = 2 gives two 503s before the bucket answers normally, hence three tries; rows without
    // times fail once and need two.
    QTest::newRow("503 twice, then stored")
            << DemoOverride{.status = 503, .times = 2} << true << 60'000 << 3 << true << 200;
    QTest::newRow("429 once") << DemoOverride{.status = 429} << true << 60'000 << 2 << true << 200;
    QTest::newRow("408 once") << DemoOverride{.status = 408} << true << 60'000 << 2 << true << 200;
    // Stored, but the answer comes after the idle time-out: the same key is
    // written again, nothing more.
    QTest::newRow("answer too late, twice")
            << DemoOverride{.delayMs = 1000, .times = 2} << true << 60'000 << 3 << true << 200;
    // times = -1 keeps the override for every request, so a retried final status would show up as
    // more than one try.
    QTest::newRow("403 is final") << DemoOverride{.status = 403, .times = -1} << true << 60'000 << 1 << false << 403;
    QTest::newRow("404 is final") << DemoOverride{.status = 404, .times = -1} << true << 60'000 << 1 << false << 404;
    // With retries disabled even a passing 503 gets exactly one try.
    QTest::newRow("switched off") << DemoOverride{.status = 503, .times = -1} << false << 60'000 << 1 << false << 503;
    // The 10 ms budget is shorter than the first 20 ms wait, so the deadline forbids a second try.
    QTest::newRow("no time left for another try")
            << DemoOverride{.status = 503, .times = -1} << true << 10 << 1 << false << 503;
    // Any 2xx counts as stored; here the bucket reports 201 instead of 200.
    QTest::newRow("201 Created is stored") << DemoOverride{.storedStatus = 201} << true << 60'000 << 1 << true << 201;
}

void TestUploadRetry::whatIsTriedAgain()
{
    QFETCH(DemoOverride, override);
    QFETCH(bool, enabled);
    QFETCH(int, budgetMs);
    QFETCH(int, attempts);
    QFETCH(bool, stored);
    QFETCH(int, status);

    const auto [url, key] = freshTarget();
    QVERIFY(!url.isEmpty());
    m_backend->setNextResponse(u"bucket"_s, override);
    RetryPolicy policy = quickPolicy();
    policy.enabled = enabled;
    int tries = 0;
    // The init-capture copies url because a structured binding cannot be captured directly before
    // C++20; the empty last argument means no stop flag.
    const UploadAnswer answer = QCoro::waitFor(uploadWithRetries(
            [this, &tries, url = url] {
                ++tries;
                return upload(url);
            },
            policy, QDeadlineTimer(std::chrono::milliseconds(budgetMs)), {}));

    QCOMPARE(tries, attempts);
    // Every try must reach the bucket, so the backend's request count equals the try count.
    QCOMPARE(m_backend->requestsOf(u"bucket"_s).size(), attempts);
    QCOMPARE(answer.status.value_or(-1), status);
    QCOMPARE(answer.ok(), stored);
    // The file exists exactly when the upload succeeded, including the late-answer rows where the
    // first writes landed but their answers were lost.
    QCOMPARE(QFile::exists(QDir(m_backend->bucketDir()).filePath(key)), stored);
}

void TestUploadRetry::answerReasons_data()
{
    QTest::addColumn<UploadAnswer>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<QString>("reason");

    const auto status = [](int s) { return UploadAnswer{.status = s}; };
    QTest::newRow("200") << status(200) << true << false << u"загружено"_s;
    QTest::newRow("201") << status(201) << true << false << u"загружено"_s;
    QTest::newRow("204") << status(204) << true << false << u"загружено"_s;
    QTest::newRow("301") << status(301) << false << false << u"загрузка отклонена (HTTP 301)"_s;
    QTest::newRow("400") << status(400) << false << false << u"загрузка отклонена (HTTP 400)"_s;
    QTest::newRow("403") << status(403) << false << false << u"загрузка отклонена (HTTP 403)"_s;
    // 408 and 429 share the rejected wording of other 4xx codes yet are transient, unlike 400, 403
    // and 413.
    QTest::newRow("408") << status(408) << false << true << u"загрузка отклонена (HTTP 408)"_s;
    QTest::newRow("413") << status(413) << false << false << u"загрузка отклонена (HTTP 413)"_s;
    QTest::newRow("429") << status(429) << false << true << u"загрузка отклонена (HTTP 429)"_s;
    QTest::newRow("500") << status(500) << false << true << u"ошибка хранилища (HTTP 500)"_s;
    QTest::newRow("503") << status(503) << false << true << u"ошибка хранилища (HTTP 503)"_s;
    // Time-out and lost connection are transient through their flags; a transport error with
    // neither flag is final.
    QTest::newRow("time-out") << UploadAnswer{.error = u"Connection timed out: http://h/k"_s, .timedOut = true} << false
                              << true << u"истекло время ожидания"_s;
    QTest::newRow("connection lost") << UploadAnswer{.error = u"Connection refused"_s, .connectionLost = true} << false
                                     << true << u"нет связи с хранилищем: Connection refused"_s;
    QTest::newRow("other transport failure") << UploadAnswer{.error = u"SSL handshake failed"_s} << false << false
                                             << u"нет связи с хранилищем: SSL handshake failed"_s;
    // An aborted answer is not transient, so a stop can never lead to another try.
    QTest::newRow("aborted") << UploadAnswer{.error = u"Aborted: http://h/k"_s, .aborted = true} << false << false
                             << u"остановлено"_s;
}

void TestUploadRetry::answerReasons()
{
    QFETCH(UploadAnswer, answer);
    QFETCH(bool, ok);
    QFETCH(bool, transient);
    QFETCH(QString, reason);
    QCOMPARE(answer.ok(), ok);
    QCOMPARE(answer.isTransient(), transient);
    QCOMPARE(answer.reason(), reason);
}

void TestUploadRetry::waitsGrowAndTheLastRepeats()
{
    const RetryPolicy policy;
    QCOMPARE(policy.budget, 5min);
    QCOMPARE(policy.jitter, 0.2);
    // After 1 s, 4 s and 16 s the wait is capped at 60 s and repeats for the fifth and sixth
    // failure; baseWait is checked so the 0.2 jitter plays no part.
    const QList<std::chrono::milliseconds> expected{1s, 4s, 16s, 60s, 60s, 60s};
    for (int failures = 1; failures <= expected.size(); ++failures)
        QCOMPARE(UploadRetry::baseWait(policy, failures), expected.at(failures - 1));
}

void TestUploadRetry::stopCutsAWaitShort_data()
{
    QTest::addColumn<bool>("duringTheWait");
    QTest::newRow("while the try is under way") << false;
    QTest::newRow("during the wait") << true;
}

void TestUploadRetry::stopCutsAWaitShort()
{
    // Every try fails for a passing reason and the waits are long: the stop
    // ends the wait, no further try starts, and the answer says stopped.
    QFETCH(bool, duringTheWait);
    const auto [url, key] = freshTarget();
    // Every bucket request answers 503, so only the stop can end the loop.
    m_backend->setNextResponse(u"bucket"_s, {.status = 503, .times = -1});
    RetryPolicy policy;
    // One hour-long wait under a two-hour deadline: neither ends within the 10 s the test allows,
    // so an answer there must come from the stop.
    policy.waits = {1h};
    StopFlag stop;
    int tries = 0;
    int answered = 0;
    std::optional<UploadAnswer> answer;
    // connect runs the task without blocking; the QTRY macros below spin the event loop that
    // drives it.
    QCoro::connect(uploadWithRetries(
                           [this, &tries, &answered, url = url] {
                               ++tries;
                               return counted(upload(url), &answered);
                           },
                           policy, QDeadlineTimer(2h), &stop),
                   this, [&answer](const UploadAnswer &last) { answer = last; });
    // answered reaching 1 means the first 503 is back and the wait has begun; one logged request
    // means the try is out but may not have answered yet.
    if (duringTheWait)
        QTRY_COMPARE(answered, 1);
    else
        QTRY_COMPARE(m_backend->requestsOf(u"bucket"_s).size(), 1);
    stop.stop();
    // Heard at once, not at the end of the hour's wait.
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10'000);
    // In both rows the stop left the first try as the only one, and the final answer is the abort
    // rather than the last 503.
    QCOMPARE(tries, 1);
    QVERIFY(answer->aborted);
    QCOMPARE(answer->reason(), u"остановлено"_s);
    QVERIFY(!answer->isTransient());
}

// The tests only need a core application and no widgets.
QTEST_GUILESS_MAIN(TestUploadRetry)
#include "tst_upload_retry.moc"
