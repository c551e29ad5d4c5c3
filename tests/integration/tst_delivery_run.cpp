// The delivery run end to end against the stand-in backend: the checks
// before anything is sent, the orders one after another, the results, the
// progress, and the photo ids recorded in the selection and the database.
#include "common/log.h"
#include "common/start_task.h"
#include "support/delivery_fixture.h"
#include "support/link_db_peek.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the run told its owner, in order; it closes the progress dialog the
// way the screen does.
struct Recorder
{
    QStringList events;
    QList<SendProgress> progress;
    std::optional<DeliveryResults> results;
    int finishedCount = 0;

    explicit Recorder(DeliveryRun &run)
    {
        QObject::connect(&run, &DeliveryRun::alertRequested,
                         [this](const QString &t, const QString &x, const QString &b) {
                             events << u"alert: "_s + t + u" | "_s + x + u" | "_s + b;
                         });
        QObject::connect(&run, &DeliveryRun::sendingStarted, [this, &run] {
            events << u"started"_s;
            progress << run.progress();
        });
        QObject::connect(&run, &DeliveryRun::progressChanged, [this](const SendProgress &p) { progress << p; });
        QObject::connect(&run, &DeliveryRun::resultsReady, [this](const DeliveryResults &r) {
            events << u"results"_s;
            results = r;
        });
        QObject::connect(&run, &DeliveryRun::finished, [this] { ++finishedCount; });
    }

    QStringList statuses() const
    {
        QStringList out;
        for (const SendProgress &p : progress) {
            if (out.isEmpty() || out.last() != p.status)
                out << p.status;
        }
        return out;
    }
    QString resultOf(const QString &orderId) const
    {
        const Json *found = results ? results->find(orderId) : nullptr;
        return found ? QString::fromUtf8(JsonValue::compact(*found)) : QString();
    }
};

QCoro::Task<> runAndNote(DeliveryRun &run, QStringList orderIds, bool &done)
{
    co_await run.run(std::move(orderIds));
    done = true;
}

QString registered(int count, int uploaded, int withButtons)
{
    return uR"({"count":%1,"success":true,"error":"","uploaded":%2,"notification_sent":true,)"
           uR"("telegram_error":null,"chat_id":5550101,"packet_created":true,"packet_creation_error":null,)"
           uR"("photos_with_buttons":%3,"photos_without_buttons":0})"_s.arg(count)
                   .arg(uploaded)
                   .arg(withButtons);
}

} // namespace

class TestDeliveryRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void deliversAnOrderAndRecordsIt();
    void refusals_data();
    void refusals();
    void ordersWithoutSlotsAreRecordedAndTheRunGoesOn();
    void registrationOutcomes_data();
    void registrationOutcomes();
    void onlyARefusalClearsTheJournal_data();
    void onlyARefusalClearsTheJournal();
    void unexpectedAnswersEndTheRunCleanly_data();
    void unexpectedAnswersEndTheRunCleanly();
    void aPhotoChosenForTwoOrdersGoesToBoth();
    void aPhotoWithoutADemoCopyIsNotSent();
    void anUnansweredRegistrationIsKeptAsPossiblySent_data();
    void anUnansweredRegistrationIsKeptAsPossiblySent();
    void stopEndsTheRunWithoutRegistering();
    void stopGivesUpWhateverIsStalled_data();
    void stopGivesUpWhateverIsStalled();
    void bytesShowBeforeAPhotoFinishes();
    void ordersJoinARunUnderWay();
    void aRunWhoseOwnerWentStopsAndGoes();
    void anOrderListedTwiceIsDeliveredOnce();
    void aCyrillicFolderAndNameAreDelivered();
    void expiredSlotsAreRenewedOnce_data();
    void expiredSlotsAreRenewedOnce();

private:
    std::unique_ptr<DeliveryFixture> f;
    std::unique_ptr<LogCapture> m_log;
};

void TestDeliveryRun::init()
{
    f = std::make_unique<DeliveryFixture>();
    m_log = std::make_unique<LogCapture>();
}

void TestDeliveryRun::cleanup()
{
    const QString logged = m_log->text();
    QVERIFY2(!logged.contains(u"signature"_s) && !logged.contains(u"expires="_s), qPrintable(logged));
    m_log.reset();
    f.reset();
}

void TestDeliveryRun::deliversAnOrderAndRecordsIt()
{
    QStringList paths = f->choose(u"1002"_s, 6);
    const QString deleted = paths.takeAt(3);
    QVERIFY(QFile::remove(deleted));
    const QList<Order> panel = f->orders.orders();
    f->orders.selectOrder(*std::find_if(panel.begin(), panel.end(), [](const Order &o) { return o.id() == u"1002"; }));
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(recorded.finishedCount, 1);

    QCOMPARE(recorded.events, (QStringList{u"started"_s, u"results"_s}));
    QCOMPARE(recorded.results->size(), 1);
    QCOMPARE(recorded.resultOf(u"1002"_s), registered(6, 5, 5));
    QVERIFY(!run->isRunning());

    // The five photos registered in order, each under the id the backend
    // gave it; the deleted one untouched.
    const auto pathsAndIds = f->registeredPathsAndIds(u"1002"_s);
    QCOMPARE(pathsAndIds.size(), 5);
    for (qsizetype i = 0; i < 5; ++i) {
        QCOMPARE(pathsAndIds[i].first, paths[i]);
        QCOMPARE(f->photoSets.status(u"1002"_s, paths[i]), 1);
        QCOMPARE(f->photoSets.photoIdForLink(u"1002"_s, paths[i]), std::optional(pathsAndIds[i].second));
    }
    QCOMPARE(f->photoSets.status(u"1002"_s, deleted), 0);
    QCOMPARE(f->photoSets.photoIdForLink(u"1002"_s, deleted), std::nullopt);
    f->db.loadStatusByLink().waitForFinished(); // behind every write issued so far
    for (const QStringList &row : links(f->dbPath)) {
        const qsizetype k = paths.indexOf(row[1]);
        QCOMPARE(row,
                 k < 0 ? (QStringList{u"1002"_s, deleted, u"NULL"_s, u"0"_s})
                       : (QStringList{u"1002"_s, paths[k], pathsAndIds[k].second, u"1"_s}));
    }
    QCOMPARE(f->photoSets.selectedPhotos(u"1002"_s).size(), 6);

    QCOMPARE(recorded.statuses(),
             (QStringList{u"Подготовка..."_s, u"Получение ссылок для заказа 1002..."_s,
                          u"Загрузка фото для заказа 1002..."_s, u"Загружено фото: 1/6"_s, u"Загружено фото: 2/6"_s,
                          u"Загружено фото: 3/6"_s, u"Загружено фото: 4/6"_s, u"Загружено фото: 5/6"_s,
                          u"Загружено фото: 6/6"_s, u"Отправка данных в БД для заказа 1002..."_s,
                          u"Обработка результатов для заказа 1002..."_s, u"Завершено"_s}));
    const SendProgress &first = recorded.progress.first(); // the dialog's first build: 0% (0/6)
    QCOMPARE(first.progress, 0.0);
    QCOMPARE(first.uploadedCount, 0);
    QCOMPARE(first.totalToUpload, 6);
    for (qsizetype i = 1; i < recorded.progress.size(); ++i)
        QVERIFY(recorded.progress[i].progress >= recorded.progress[i - 1].progress);
    QCOMPARE(recorded.progress.last().progress, 1.0);
    QCOMPARE(recorded.progress.last().uploadedCount, 6);
    QCOMPARE(recorded.progress.last().currentOrderId, std::optional(u"1002"_s));

    QStringList runLines;
    for (const QString &line : m_log->lines()) {
        if (line.contains(u"[UI]"_s) && !line.startsWith(u' ') && !line.startsWith(u"📨"_s))
            runLines << line;
    }
    QVERIFY(QRegularExpression(
                    u"^⏱️ \\[UI\\] Начало отправки фото. Время: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"_s)
                    .match(runLines.value(0))
                    .hasMatch());
    QCOMPARE(runLines.mid(1),
             (QStringList{u"📊 [UI] Заказ 1002: 6 фото для загрузки"_s,
                          u"🚀 [UI] Начинаем загрузку 6 фото из 1 заказов"_s, u"🎬 [UI] Показываем диалог прогресса"_s,
                          u"🔄 [UI] Обработка заказа 1002, фото: 6"_s, u"✅ [UI] Заказ 1002 обработан, результат: true"_s,
                          u"🏁 [UI] Все заказы обработаны, закрываем диалог"_s,
                          u"📋 [UI] Показываем диалог результатов"_s}));
    // A photo gone from disk is counted, logged and named in the results.
    QVERIFY(m_log->text().contains(deleted));
    QCOMPARE(recorded.results->report(u"1002"_s).failedPhotos, (QList<FailedPhoto>{{deleted, u"файл не найден"_s}}));
}

void TestDeliveryRun::refusals_data()
{
    // marks: "order:paths/delivered+entries without a slash"
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("sentOrders");
    QTest::addColumn<QString>("alert"); // empty: the run ends without one
    QTest::addColumn<QString>("line");

    const QString noOrders = u"⚠️ [UI] Нет заказов для отправки"_s;
    const auto minimum = [](const char *order, int count) {
        return u"alert: Ошибка | Для заказа %1 нужно выбрать минимум 5 фото. Сейчас: %2 | OK"_s
                .arg(QString::fromLatin1(order))
                .arg(count);
    };
    QTest::newRow("a short order refuses the whole run")
            << QStringList{u"1003:7/0+0"_s, u"1002:3/0+0"_s} << QStringList{u"1003"_s, u"1002"_s} << QStringList()
            << minimum("1002", 3) << QString();
    QTest::newRow("the first short order in the panel, not in ticking order")
            << QStringList{u"1002:3/0+0"_s, u"1004:4/0+0"_s} << QStringList{u"1002"_s, u"1004"_s} << QStringList()
            << minimum("1004", 4) << QString();
    QTest::newRow("delivered photos are not counted") << QStringList{u"1002:10/7+0"_s} << QStringList{u"1002"_s}
                                                      << QStringList() << minimum("1002", 3) << QString();
    QTest::newRow("entries that are no paths are not counted") << QStringList{u"1002:4/0+3"_s} << QStringList{u"1002"_s}
                                                               << QStringList() << minimum("1002", 4) << QString();
    QTest::newRow("an order already sent is left out silently")
            << QStringList{u"1002:3/0+0"_s} << QStringList{u"1002"_s} << QStringList{u"1002"_s} << QString()
            << noOrders;
    QTest::newRow("an order no longer in the panel")
            << QStringList{u"2002:6/0+0"_s} << QStringList{u"2002"_s} << QStringList() << QString() << noOrders;
    QTest::newRow("nothing picked") << QStringList{u"1002:6/0+0"_s} << QStringList() << QStringList() << QString()
                                    << noOrders;
}

void TestDeliveryRun::refusals()
{
    QFETCH(QStringList, marks);
    QFETCH(QStringList, picked);
    QFETCH(QStringList, sentOrders);
    QFETCH(QString, alert);
    QFETCH(QString, line);

    static const QRegularExpression markForm(u"^(\\d+):(\\d+)/(\\d+)\\+(\\d+)$"_s);
    for (const QString &mark : marks) {
        const auto m = markForm.match(mark);
        const QString order = m.captured(1);
        const QStringList paths = DeliveryPhotos::writePhotos(f->dir.path(), m.captured(2).toInt(), f->nextPhoto);
        f->nextPhoto += int(paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const bool delivered = i < m.captured(3).toInt();
            QVERIFY(f->db.upsertLink(order, paths[i], delivered ? 1 : 0,
                                     delivered ? std::optional(u"5%1"_s.arg(i)) : std::nullopt)
                            .result());
        }
        for (int i = 0; i < m.captured(4).toInt(); ++i)
            QVERIFY(f->db.upsertLink(order, u"IMG_%1.jpg"_s.arg(i), 0).result());
    }
    QCoro::waitFor(f->photoSets.loadPhotoSets());
    for (const QString &order : sentOrders)
        f->sent.insert(order, true);
    const Rows before = links(f->dbPath);
    f->backend.clearRequests();

    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run(picked));
    QCOMPARE(recorded.events, alert.isEmpty() ? QStringList() : QStringList{alert});
    QVERIFY(recorded.progress.isEmpty());
    QVERIFY(f->backend.requests().isEmpty());
    QCOMPARE(links(f->dbPath), before);
    if (!line.isEmpty())
        QVERIFY(m_log->lines().contains(line));
    QVERIFY(!run->isRunning());
}

void TestDeliveryRun::ordersWithoutSlotsAreRecordedAndTheRunGoesOn()
{
    // Panel order is newest first: 1003 goes before 1002.
    f->choose(u"1002"_s, 5);
    f->choose(u"1003"_s, 12);
    f->backend.setNextResponse(u"slots"_s, {.slotCount = 11});
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s, u"1003"_s}));

    QCOMPARE(recorded.results->entries().value(0).orderId, u"1003"_s);
    QCOMPARE(recorded.resultOf(u"1003"_s),
             uR"({"count":12,"success":false,"error":"Не удалось получить ссылки для загрузки"})"_s);
    QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
    QVERIFY(f->backend.requestsOf(u"bucket"_s).size() == 10);
    // The bar jumps past the twelve photos' bytes without counting them as
    // uploaded.
    const auto jumped = std::find_if(recorded.progress.begin(), recorded.progress.end(),
                                     [](const SendProgress &p) { return p.progress > 0; });
    QVERIFY(jumped != recorded.progress.end());
    qint64 twelve = 0;
    for (const QString &path : f->photoSets.selectedPhotos(u"1003"_s))
        twelve += QFileInfo(path).size() + DeliveryRun::demoBytesGuess;
    QCOMPARE(jumped->bytesSent, twelve);
    QCOMPARE(jumped->progress, double(twelve) / jumped->bytesTotal);
    QCOMPARE(jumped->uploadedCount, 0);
    QVERIFY(recorded.statuses().contains(u"Загружено фото: 13/17"_s));
    QVERIFY(!recorded.statuses().contains(u"Загружено фото: 1/17"_s));
    QCOMPARE(recorded.progress.last().uploadedCount, 17);
}

void TestDeliveryRun::registrationOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("photoIds"); // per path; empty text: not delivered

    const QStringList none(5);
    QTest::newRow("success without photo ids")
            << 200 << QByteArray(R"({"success": true})")
            << uR"({"count":5,"success":true,"error":"","uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":null,"packet_created":false,"packet_creation_error":null,"photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << none;
    QTest::newRow("200 with an empty list")
            << 200 << QByteArray("[]")
            << uR"({"count":5,"success":false,"error":"Invalid response format","uploaded":5,"notification_sent":false,)"
               uR"("telegram_error":null,"chat_id":null,"packet_created":false,"packet_creation_error":null,)"
               uR"("photos_with_buttons":0,"photos_without_buttons":0})"_s
            << none;
    QTest::newRow("201 with ids by position, one null, one short")
            << 201
            << QByteArray(R"({"success": true, "telegram_error": "chat not found", "chat_id": "c1", )"
                          R"("photos_with_buttons_sent": 3, "photo_ids": [77, "x78", null, 80]})")
            << uR"({"count":5,"success":true,"error":"","uploaded":5,"notification_sent":false,)"
               uR"("telegram_error":"chat not found","chat_id":"c1","packet_created":false,"packet_creation_error":null,)"
               uR"("photos_with_buttons":3,"photos_without_buttons":0})"_s
            << QStringList{u"77"_s, u"x78"_s, QString(), u"80"_s, QString()};
    QTest::newRow("ids of a failed registration are not recorded")
            << 200 << QByteArray(R"({"success": false, "error": "Заказ закрыт", "photo_ids": [1, 2, 3, 4, 5]})")
            << uR"({"count":5,"success":false,"error":"Заказ закрыт","uploaded":5,"notification_sent":false,)"
               uR"("telegram_error":null,"chat_id":null,"packet_created":false,"packet_creation_error":null,)"
               uR"("photos_with_buttons":0,"photos_without_buttons":0})"_s
            << none;
}

void TestDeliveryRun::registrationOutcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QStringList, photoIds);

    const QStringList paths = f->choose(u"1002"_s, 5);
    f->backend.setNextResponse(u"register"_s, {.status = status, .body = body});
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(recorded.resultOf(u"1002"_s), result);
    const bool success = result.contains(u"\"success\":true"_s);
    QCOMPARE(recorded.results->report(u"1002"_s).unconfirmed, success ? int(photoIds.count(QString())) : 0);
    // Recorded before the run ended, and nothing is left in the journal:
    // every one of these answers could be read.
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM delivery_journal"_s), Rows{{u"0"_s}});

    const Rows rows = links(f->dbPath);
    QCOMPARE(rows.size(), 5);
    for (const QStringList &row : rows) {
        const QString &id = photoIds[paths.indexOf(row[1])];
        QCOMPARE(row[2], id.isEmpty() ? u"NULL"_s : id);
        QCOMPARE(row[3], id.isEmpty() ? u"0"_s : u"1"_s);
        QCOMPARE(f->photoSets.status(u"1002"_s, row[1]), id.isEmpty() ? 0 : 1);
    }
}

void TestDeliveryRun::onlyARefusalClearsTheJournal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("unknown"); // else refused
    // A gateway may answer so after the backend behind it registered the
    // photos and told the customer.
    for (const int status : {500, 502, 503, 504, 408})
        QTest::addRow("%d: perhaps registered", status) << status << "Заказ закрыт"_ba << true;
    for (const int status : {400, 403, 404, 409, 422})
        QTest::addRow("%d: refused", status) << status << "Заказ закрыт"_ba << false;
    QTest::newRow("200 saying no") << 200 << QByteArray(R"({"success": false, "error": "Заказ закрыт"})") << false;
}

void TestDeliveryRun::onlyARefusalClearsTheJournal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, unknown);

    const QStringList paths = f->choose(u"1002"_s, 5);
    f->backend.setNextResponse(u"register"_s, {.status = status, .body = body});
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(f->backend.requestsOf(u"register"_s).size(), 1);

    QCOMPARE(recorded.resultOf(u"1002"_s),
             uR"({"count":5,"success":false,"error":"Заказ закрыт","uploaded":5,"notification_sent":false,)"
             uR"("telegram_error":null,"chat_id":null,"packet_created":false,"packet_creation_error":null,)"
             uR"("photos_with_buttons":0,"photos_without_buttons":0})"_s);
    const QString reason =
            unknown ? u"нет ответа сервера: возможно, уже отправлены"_s : u"сервер не принял: Заказ закрыт"_s;
    QStringList failed;
    for (const FailedPhoto &photo : recorded.results->report(u"1002"_s).failedPhotos)
        failed.append(photo.path + u" — "_s + photo.reason);
    QStringList expected;
    for (const QString &path : paths)
        expected.append(path + u" — "_s + reason);
    QCOMPARE(failed, expected);

    // Nothing is recorded as delivered either way; only a refusal hands the
    // photos back to be sent, an unknown outcome leaves them to the
    // photographer, in this process and after a restart alike.
    f->db.loadStatusByLink().waitForFinished(); // behind every write issued so far
    for (const QStringList &row : links(f->dbPath))
        QCOMPARE(row.mid(2), (QStringList{u"NULL"_s, u"0"_s}));
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM delivery_journal WHERE order_id = '1002'"_s),
             Rows{{unknown ? u"5"_s : u"0"_s}});
    PhotoSetProvider restarted(f->db);
    QCoro::waitFor(restarted.loadPhotoSets());
    for (const PhotoSetProvider *photoSets : {&f->photoSets, &restarted}) {
        QCOMPARE(photoSets->maybeSentPhotos(u"1002"_s), unknown ? paths : QStringList());
        QCOMPARE(photoSets->selectedUnuploadedPhotos(u"1002"_s), unknown ? QStringList() : paths);
    }
}

void TestDeliveryRun::unexpectedAnswersEndTheRunCleanly_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("success is a text") << QByteArray(R"({"success": "true", "photo_ids": [1, 2, 3, 4, 5]})")
                                       << uR"("success" is not a boolean: true)"_s;
    QTest::newRow("photo_ids is no list")
            << QByteArray(R"({"success": true, "photo_ids": {"a": 1}})") << uR"("photo_ids" is not a list: {"a":1})"_s;
}

void TestDeliveryRun::unexpectedAnswersEndTheRunCleanly()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    f->choose(u"1003"_s, 5);
    f->choose(u"1002"_s, 5);
    // The first order (1003) goes through; the second's answer cannot be read.
    auto run = f->makeRun();
    Recorder recorded(*run);
    QObject::connect(run.get(), &DeliveryRun::progressChanged, [&](const SendProgress &p) {
        if (p.status == u"Отправка данных в БД для заказа 1002...")
            f->backend.setNextResponse(u"register"_s, {.status = 200, .body = body});
    });
    QCoro::waitFor(run->run({u"1002"_s, u"1003"_s}));

    QCOMPARE(recorded.events,
             (QStringList{u"started"_s, u"alert: Ошибка | Произошла ошибка: "_s + error + u" | ОК"_s}));
    QVERIFY(!recorded.results);
    QVERIFY(!run->isRunning());
    QVERIFY(m_log->lines().contains(u"💥 [UI] Ошибка в основном цикле: "_s + error));
    // What the first order delivered is still recorded, and the answer
    // that could be read leaves nothing in the journal.
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM delivery_journal"_s), Rows{{u"0"_s}});
    for (const QString &path : f->photoSets.selectedPhotos(u"1003"_s))
        QCOMPARE(f->photoSets.status(u"1003"_s, path), 1);
    for (const QString &path : f->photoSets.selectedPhotos(u"1002"_s))
        QCOMPARE(f->photoSets.status(u"1002"_s, path), 0);
}

void TestDeliveryRun::aPhotoChosenForTwoOrdersGoesToBoth()
{
    const QStringList paths = f->choose(u"1002"_s, 5);
    f->choose(u"1003"_s, paths);
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s, u"1003"_s}));

    QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
    QCOMPARE(recorded.resultOf(u"1003"_s), registered(5, 5, 5));
    for (const QString &order : {u"1002"_s, u"1003"_s}) {
        const auto pathsAndIds = f->registeredPathsAndIds(order);
        QCOMPARE(pathsAndIds.size(), 5);
        for (qsizetype i = 0; i < 5; ++i) {
            QCOMPARE(pathsAndIds[i].first, paths[i]);
            QCOMPARE(f->photoSets.photoIdForLink(order, paths[i]), std::optional(pathsAndIds[i].second));
            QCOMPARE(f->photoSets.status(order, paths[i]), 1);
        }
    }
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM photo_order_links WHERE status = 1 "
                                  "AND photo_id IS NOT NULL"_s),
             Rows{{u"10"_s}});
}

void TestDeliveryRun::aPhotoWithoutADemoCopyIsNotSent()
{
    const QStringList paths = f->choose(u"1002"_s, 6);
    {
        QFile text(paths[2]);
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("this is not a picture\n");
    }
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(recorded.finishedCount, 1);
    f->db.loadStatusByLink().waitForFinished();

    QCOMPARE(recorded.resultOf(u"1002"_s), registered(6, 5, 5));
    QCOMPARE(f->backend.requestsOf(u"bucket"_s).size(), 10);
    for (const RecordedRequest &put : f->backend.requestsOf(u"bucket"_s))
        QVERIFY(put.body != DeliveryPhotos::bytesOf(paths[2]));
    QCOMPARE(f->photoSets.status(u"1002"_s, paths[2]), 0);
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT status, photo_id FROM photo_order_links WHERE photo_path = '"_s + paths[2]
                                  + u"'"_s),
             (Rows{{u"0"_s, u"NULL"_s}}));
    QVERIFY(m_log->text().contains(u"Ошибка при загрузке фото "_s + paths[2] + u": "_s));
}

void TestDeliveryRun::anUnansweredRegistrationIsKeptAsPossiblySent_data()
{
    QTest::addColumn<bool>("countAsSent");
    QTest::newRow("the photographer sends them again") << false;
    QTest::newRow("the photographer counts them as sent") << true;
}

void TestDeliveryRun::anUnansweredRegistrationIsKeptAsPossiblySent()
{
    QFETCH(bool, countAsSent);
    const QStringList paths = f->choose(u"1002"_s, 6);
    // The backend registers the photos, but its answer comes after the run's
    // client has given up on it.
    f->backend.setNextResponse(u"register"_s, {.delayMs = 2500});
    auto run = f->makeRun();
    run->setClientTimeouts({.connect = std::chrono::seconds(10), .idle = std::chrono::milliseconds(700)});
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(f->backend.registeredPhotos().size(), 6);
    const QList<FailedPhoto> failed = recorded.results->report(u"1002"_s).failedPhotos;
    QCOMPARE(failed.size(), 6);
    QCOMPARE(failed.first().reason, u"нет ответа сервера: возможно, уже отправлены"_s);

    // Neither this process nor the next start sends them by itself.
    QCOMPARE(f->photoSets.maybeSentPhotos(u"1002"_s), paths);
    QVERIFY(f->photoSets.selectedUnuploadedPhotos(u"1002"_s).isEmpty());
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM delivery_journal WHERE order_id = '1002'"_s), Rows{{u"6"_s}});
    PhotoSetProvider restarted(f->db);
    QCoro::waitFor(restarted.loadPhotoSets());
    QCOMPARE(restarted.maybeSentPhotos(u"1002"_s), paths);
    auto second = f->makeRun();
    Recorder refused(*second);
    QCoro::waitFor(second->run({u"1002"_s}));
    QCOMPARE(refused.events,
             QStringList{u"alert: Ошибка | Для заказа 1002 нужно выбрать минимум 5 фото. Сейчас: 0 | OK"_s});
    QCOMPARE(f->backend.registeredPhotos().size(), 6);

    // Only the photographer's word moves them.
    QVERIFY(QCoro::waitFor(f->photoSets.resolveMaybeSent(u"1002"_s, countAsSent)));
    QVERIFY(f->photoSets.maybeSentPhotos(u"1002"_s).isEmpty());
    QCOMPARE(Peek(f->dbPath).rows(u"SELECT count(*) FROM delivery_journal"_s), Rows{{u"0"_s}});
    if (countAsSent) {
        for (const QStringList &row : links(f->dbPath))
            QCOMPARE(row.mid(2), (QStringList{u"NULL"_s, u"1"_s}));
        QVERIFY(f->photoSets.selectedUnuploadedPhotos(u"1002"_s).isEmpty());
        return;
    }
    QCOMPARE(f->photoSets.selectedUnuploadedPhotos(u"1002"_s), paths);
    auto third = f->makeRun();
    Recorder again(*third);
    QCoro::waitFor(third->run({u"1002"_s}));
    QCOMPARE(again.resultOf(u"1002"_s), registered(6, 6, 6));
    QCOMPARE(f->backend.registeredPhotos().size(), 12);
}

void TestDeliveryRun::stopEndsTheRunWithoutRegistering()
{
    f->choose(u"1002"_s, 6);
    f->choose(u"1003"_s, 5);
    // Slow enough preparation that the stop comes while photos are under way.
    const DemoPreparer slow = [](const QByteArray &original) {
        QThread::msleep(150);
        return DemoImage::prepare(original);
    };
    auto run = f->makeRun(slow);
    Recorder recorded(*run);
    DeliveryRun *running = run.get();
    QObject::connect(running, &DeliveryRun::progressChanged, running, [running](const SendProgress &p) {
        if (p.uploadedCount == 1)
            running->requestStop();
    });
    QCoro::waitFor(run->run({u"1002"_s, u"1003"_s}));

    QVERIFY(run->isStopping());
    QCOMPARE(recorded.events, (QStringList{u"started"_s, u"results"_s}));
    QVERIFY(f->backend.requestsOf(u"register"_s).isEmpty());
    // Every order that did not finish, started or not, says so.
    QCOMPARE(recorded.results->size(), 2);
    QCOMPARE(recorded.resultOf(u"1003"_s), uR"({"count":5,"success":false,"error":"Остановлено"})"_s);
    QCOMPARE(recorded.resultOf(u"1002"_s), uR"({"count":6,"success":false,"error":"Остановлено"})"_s);
    for (const DeliveryResults::Entry &entry : recorded.results->entries())
        QVERIFY2(entry.result.stopped, qPrintable(entry.orderId));
    // Nothing counts as sent, nothing is in the journal: all go out next time.
    QCOMPARE(f->photoSets.selectedUnuploadedPhotos(u"1002"_s).size(), 6);
    QCOMPARE(f->photoSets.selectedUnuploadedPhotos(u"1003"_s).size(), 5);
    QVERIFY(f->db.loadJournal().result()->isEmpty());
    QVERIFY(m_log->text().contains(
            u"⏹️ [UI] Отправка останавливается по просьбе пользователя"_s));
}

void TestDeliveryRun::stopGivesUpWhateverIsStalled_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("registers");
    // Nothing of these has been acted on: given up at once.
    QTest::newRow("slots held") << u"slots"_s << false;
    QTest::newRow("uploads held") << u"bucket"_s << false;
    // A registration that went out may have told the customer: awaited.
    QTest::newRow("registration held") << u"register"_s << true;
}

void TestDeliveryRun::stopGivesUpWhateverIsStalled()
{
    QFETCH(QString, route);
    QFETCH(bool, registers);
    f->choose(u"1002"_s, 5);
    const int held = registers ? 3'000 : 90'000;
    f->backend.setNextResponse(route, {.delayMs = held, .times = -1});
    auto run = f->makeRun();
    Recorder recorded(*run);
    bool done = false;
    startTask(runAndNote(*run, {u"1002"_s}, done));
    QTRY_VERIFY_WITH_TIMEOUT(!f->backend.requestsOf(route).isEmpty(), 20'000);
    QElapsedTimer sinceStop;
    sinceStop.start();
    run->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(done, registers ? 20'000 : 5'000);
    f->backend.clearOverrides();
    QVERIFY(recorded.results);
    if (registers) {
        QVERIFY(sinceStop.elapsed() >= 1'000);
        QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
        QCOMPARE(f->photoSets.selectedUnuploadedPhotos(u"1002"_s).size(), 0);
    } else {
        QCOMPARE(recorded.resultOf(u"1002"_s), uR"({"count":5,"success":false,"error":"Остановлено"})"_s);
        QVERIFY(f->backend.requestsOf(u"register"_s).isEmpty());
    }
}

void TestDeliveryRun::bytesShowBeforeAPhotoFinishes()
{
    // Every bucket answer comes late: the bytes went out long before any
    // photo has finished, and the bar says so.
    f->choose(u"1002"_s, 5);
    f->backend.setNextResponse(u"bucket"_s, {.delayMs = 1'500, .times = -1});
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    f->backend.clearOverrides();
    const auto moving = std::find_if(recorded.progress.cbegin(), recorded.progress.cend(),
                                     [](const SendProgress &p) { return p.bytesSent > 0; });
    QVERIFY(moving != recorded.progress.cend());
    QCOMPARE(moving->uploadedCount, 0);
    QVERIFY(moving->progress > 0);
    // At the end the bytes are those of the files and their demo copies.
    qint64 expected = 0;
    for (QDirIterator stored(f->backend.bucketDir(), QDir::Files, QDirIterator::Subdirectories); stored.hasNext();)
        expected += stored.nextFileInfo().size();
    QCOMPARE(recorded.progress.last().bytesTotal, expected);
    QCOMPARE(recorded.progress.last().bytesSent, expected);
    QCOMPARE(recorded.progress.last().progress, 1.0);
}

void TestDeliveryRun::ordersJoinARunUnderWay()
{
    f->choose(u"1002"_s, 5);
    f->choose(u"1003"_s, 6);
    f->choose(u"1004"_s, 3);
    f->backend.setNextResponse(u"slots"_s, {.delayMs = 1'000});
    auto run = f->makeRun();
    Recorder recorded(*run);
    QList<QStringList> held;
    QObject::connect(run.get(), &DeliveryRun::heldOrdersChanged,
                     [&held](const QStringList &orders) { held << orders; });
    bool done = false;
    startTask(runAndNote(*run, {u"1002"_s}, done));
    QTRY_VERIFY(run->isRunning());
    // Too few photos: refused with the alert, nothing taken.
    QVERIFY(!run->enqueue({u"1004"_s}));
    QVERIFY(recorded.events.last().startsWith(u"alert: Ошибка | Для заказа 1004 нужно выбрать минимум 5 фото"_s));
    // An order already in the run is not taken twice.
    QVERIFY(!run->enqueue({u"1002"_s}));
    QVERIFY(run->enqueue({u"1003"_s, u"1002"_s}));
    QCOMPARE(run->heldOrders(), (QStringList{u"1002"_s, u"1003"_s}));
    QCOMPARE(run->progress().totalToUpload, 11);
    QCOMPARE(run->progress().orderCount, 2);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30'000);

    // Each with its own slots and registration, as if sent alone.
    QCOMPARE(f->backend.requestsOf(u"slots"_s).size(), 2);
    QCOMPARE(f->backend.requestsOf(u"register"_s).size(), 2);
    QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
    QCOMPARE(recorded.resultOf(u"1003"_s), registered(6, 6, 6));
    // Let go one by one as their parts ended.
    QCOMPARE(held, (QList<QStringList>{{u"1002"_s}, {u"1002"_s, u"1003"_s}, {u"1003"_s}, {}}));
    QVERIFY(!run->enqueue({u"1004"_s}));
}

void TestDeliveryRun::aRunWhoseOwnerWentStopsAndGoes()
{
    f->choose(u"1002"_s, 5);
    f->backend.setNextResponse(u"bucket"_s, {.delayMs = 60'000, .times = -1});
    auto run = f->makeRun();
    bool done = false;
    startTask(runAndNote(*run, {u"1002"_s}, done));
    QTRY_VERIFY_WITH_TIMEOUT(!f->backend.requestsOf(u"bucket"_s).isEmpty(), 20'000);
    const QPointer<DeliveryRun> handedOver(run.release());
    handedOver->stopAndDeleteWhenDone();
    QTRY_VERIFY_WITH_TIMEOUT(handedOver.isNull(), 5'000);
    QVERIFY(done);
    f->backend.clearOverrides();
    QVERIFY(f->backend.requestsOf(u"register"_s).isEmpty());
    QCOMPARE(f->photoSets.selectedUnuploadedPhotos(u"1002"_s).size(), 5);
}

void TestDeliveryRun::anOrderListedTwiceIsDeliveredOnce()
{
    // The backend's list names order 1002 twice.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(f->backend.endpoints().ordersUrl + u"?event_id=1"_s))));
    QTRY_VERIFY(reply->isFinished());
    Json list = Json::parse(reply->readAll().toStdString());
    for (const Json &order : Json(list)) {
        if (JsonValue::textForm(JsonValue::member(order, "order_id")) == u"1002")
            list.push_back(order);
    }
    f->backend.setNextResponse(u"orders"_s, {.body = JsonValue::compact(list)});
    QCoro::waitFor(f->orders.refreshOrders());
    const QList<Order> panel = f->orders.orders();
    QCOMPARE(std::count_if(panel.begin(), panel.end(), [](const Order &o) { return o.id() == u"1002"; }), 2);

    f->choose(u"1002"_s, 5);
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(f->backend.requestsOf(u"register"_s).size(), 1);
    QCOMPARE(f->backend.registeredPhotos().size(), 5);
    QCOMPARE(recorded.results->size(), 1);
    QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
}

// Windows hands file names to narrow-character interfaces in the machine's
// code page, where Cyrillic letters may not exist: the photos are read, turned
// into their demo copies and sent by their names as Qt holds them.
void TestDeliveryRun::aCyrillicFolderAndNameAreDelivered()
{
    const QString folder = f->dir.filePath(u"Фото"_s);
    QVERIFY(QDir().mkpath(folder));
    QStringList paths{folder + u"/Снимок.jpg"_s};
    for (int i = 2; i <= 5; ++i) // an order takes five at least
        paths << folder + u"/Снимок (%1).jpg"_s.arg(i);
    for (qsizetype i = 0; i < paths.size(); ++i)
        QVERIFY(DeliveryPhotos::writePhoto(paths[i], 40 + int(i), QSize(640, 480)));
    f->choose(u"1002"_s, paths);
    auto run = f->makeRun();
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));

    QCOMPARE(recorded.resultOf(u"1002"_s), registered(5, 5, 5));
    QSet<QByteArray> inBucket;
    for (const RegisteredPhoto &photo : f->backend.registeredPhotos())
        inBucket << DeliveryPhotos::bytesOf(QDir(f->backend.bucketDir()).filePath(photo.originalKey));
    for (const QString &path : std::as_const(paths)) {
        QCOMPARE(f->photoSets.status(u"1002"_s, path), 1);
        QVERIFY(f->photoSets.photoIdForLink(u"1002"_s, path));
        QVERIFY2(inBucket.contains(DeliveryPhotos::bytesOf(path)), qPrintable(path));
    }
    QVERIFY(!m_log->text().contains(u"файл не найден"_s));
}

void TestDeliveryRun::expiredSlotsAreRenewedOnce_data()
{
    QTest::addColumn<int>("refusals"); // originals the bucket refuses with 403
    QTest::addColumn<int>("registered");
    QTest::newRow("refused once: fresh slots carry them") << 5 << 5;
    QTest::newRow("refused again: no third set of slots") << 10 << 0;
}

void TestDeliveryRun::expiredSlotsAreRenewedOnce()
{
    QFETCH(int, refusals);
    QFETCH(int, registered);
    f->choose(u"1002"_s, 5);
    f->backend.setNextResponse(u"bucket"_s, {.status = 403, .keySuffix = u"/original.jpg"_s, .times = refusals});
    auto run = f->makeRun();
    run->setSlotsAgeForRenewal(std::chrono::milliseconds(0)); // every refusal looks like an expired URL
    Recorder recorded(*run);
    QCoro::waitFor(run->run({u"1002"_s}));
    QCOMPARE(f->backend.requestsOf(u"slots"_s).size(), 2);
    QCOMPARE(f->backend.registeredPhotos().size(), registered);
    if (registered > 0) {
        // Registered under the fresh slots' keys, which the bucket holds.
        for (const RegisteredPhoto &photo : f->backend.registeredPhotos())
            QVERIFY(QFile::exists(QDir(f->backend.bucketDir()).filePath(photo.originalKey)));
        return;
    }
    const QList<FailedPhoto> failed = recorded.results->report(u"1002"_s).failedPhotos;
    QCOMPARE(failed.size(), 5);
    QCOMPARE(failed.first().reason, u"загрузка отклонена (HTTP 403)"_s);
}

QTEST_MAIN(TestDeliveryRun)
#include "tst_delivery_run.moc"
