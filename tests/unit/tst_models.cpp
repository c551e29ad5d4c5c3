#include "models/event.h"
#include "models/order.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void orderWithOnlyAnId();
    void orderMembers();
    void orderTypeErrors_data();
    void orderTypeErrors();
    void createDate_data();
    void createDate();
    void reasons();
    void events();
};

static Result<Order> order(const char *json)
{
    return Order::fromApiJson(Json::parse(json));
}

void TestModels::orderWithOnlyAnId()
{
    const QDateTime before = QDateTime::currentDateTime();
    const auto o = order(R"({"order_id": 57})");
    QVERIFY(o);
    QCOMPARE(o->id(), u"57"_s);
    QCOMPARE(o->description(), QString());
    QCOMPARE(o->eventId(), QString());
    QVERIFY(o->createdAt() >= before.addSecs(-1) && o->createdAt() <= QDateTime::currentDateTime());
    QCOMPARE(o->createdAt().timeSpec(), Qt::LocalTime);
    QVERIFY(!o->photoUrl() && !o->orderStatusId() && !o->notSentReasonId());
}

void TestModels::orderMembers()
{
    const auto o = order(R"({"order_id": "A-1", "description": "Портрет", "photo_url": "https://x/p.png",
                             "event_id": 12, "order_status_id": 2, "photo_not_sent_reason_id": 1, "extra": [1]})");
    QVERIFY2(o, qPrintable(o.error()));
    QCOMPARE(o->id(), u"A-1"_s);
    QCOMPARE(o->description(), u"Портрет"_s);
    QCOMPARE(o->photoUrl(), std::optional<QString>(u"https://x/p.png"_s));
    QCOMPARE(o->eventId(), u"12"_s);
    QVERIFY(o->isSent());
    QCOMPARE(o->notSentReasonText(), u"Фото не найдены"_s);

    const auto missing = order(R"({"event_id": null, "order_id": null})");
    QCOMPARE(missing->eventId(), QString());
    QCOMPARE(missing->id(), u"null"_s);
}

void TestModels::orderTypeErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("number as description") << QByteArray(R"({"order_id": 1, "description": 5})");
    QTest::newRow("text as status") << QByteArray(R"({"order_id": 1, "order_status_id": "2"})");
    QTest::newRow("real as status") << QByteArray(R"({"order_id": 1, "order_status_id": 2.0})");
    QTest::newRow("real as reason") << QByteArray(R"({"order_id": 1, "photo_not_sent_reason_id": 1.5})");
    QTest::newRow("number as date") << QByteArray(R"({"order_id": 1, "create_date": 20240305})");
    QTest::newRow("bool as photo") << QByteArray(R"({"order_id": 1, "photo_url": true})");
    QTest::newRow("not an object") << QByteArray(R"([1, 2])");
    QTest::newRow("huge integer") << QByteArray(R"({"order_id": 1, "order_status_id": 99999999999})");
}

void TestModels::orderTypeErrors()
{
    QFETCH(QByteArray, json);
    const auto o = Order::fromApiJson(Json::parse(json.constData()));
    QVERIFY(!o);
    QVERIFY(!o.error().isEmpty());
}

void TestModels::createDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: "now"
    QTest::newRow("local with blank") << u"2024-03-05 14:07:00"_s << QDateTime(QDate(2024, 3, 5), QTime(14, 7));
    QTest::newRow("local with T, no seconds") << u"2024-03-05T14:07"_s << QDateTime(QDate(2024, 3, 5), QTime(14, 7));
    QTest::newRow("date only") << u"2024-03-05"_s << QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    QTest::newRow("fraction") << u"2024-03-05 14:07:00.250"_s << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 0, 250));
    QTest::newRow("utc") << u"2024-03-05T14:07:00Z"_s << QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::UTC);
    QTest::newRow("offset") << u"2024-03-05T14:07:00+03:00"_s << QDateTime(QDate(2024, 3, 5), QTime(11, 7), Qt::UTC);
    QTest::newRow("offset hours only") << u"2024-03-05T14:07:00-02"_s << QDateTime(QDate(2024, 3, 5), QTime(16, 7), Qt::UTC);
    QTest::newRow("dotted date") << u"05.03.2024"_s << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("impossible day") << u"2024-02-30"_s << QDateTime();
}

void TestModels::createDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    Json json = {{"order_id", 1}, {"create_date", text.toStdString()}};
    const QDateTime before = QDateTime::currentDateTime();
    const auto o = Order::fromApiJson(json);
    QVERIFY(o);
    if (expected.isValid()) {
        QCOMPARE(o->createdAt(), expected);
        QCOMPARE(o->createdAt().timeSpec(), expected.timeSpec());
    } else {
        QVERIFY(o->createdAt() >= before.addSecs(-1));
        QCOMPARE(o->createdAt().timeSpec(), Qt::LocalTime);
    }
}

void TestModels::reasons()
{
    QCOMPARE(Order::reasonText(std::nullopt), QString());
    QCOMPARE(Order::reasonText(2), u"Другая причина"_s);
    QCOMPARE(Order::reasonText(3), u"Неизвестная причина"_s);

    const auto o = order(R"({"order_id": 1, "photo_not_sent_reason_id": 2})");
    QCOMPARE(o->copyWith(std::nullopt).notSentReasonId(), std::optional<int>(2));
    const Order changed = o->copyWith(1);
    QCOMPARE(changed.notSentReasonId(), std::optional<int>(1));
    QCOMPARE(o->notSentReasonId(), std::optional<int>(2)); // the original stays
    QCOMPARE(changed.id(), o->id());
}

void TestModels::events()
{
    const auto e = Event::fromMyEventsJson(Json::parse(R"({"event_id": 9})"));
    QVERIFY(e);
    QCOMPARE(e->eventId(), u"9"_s);
    QCOMPARE(e->name(), u"Без названия"_s);
    QVERIFY(!e->organizerPartyId() && !e->regionId() && !e->cityId());

    const auto full = Event::fromMyEventsJson(Json::parse(
        R"({"event_id": "9", "name": "Свадьба", "organizer_party_id": 3, "region_id": 4, "city_id": 5})"));
    QVERIFY(full);
    QCOMPARE(full->cityId(), std::optional<int>(5));
    QCOMPARE(*full, *e); // same id, different names
    QCOMPARE(qHash(*full), qHash(*e));
    QVERIFY(!(Event(u"10"_s, u"x"_s, {}, {}, {}) == *e));

    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"({"event_id": 1, "region_id": 2.0})")));
    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"({"event_id": 1, "name": 7})")));
    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"("event")")));
}

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
