#include "models/event.h"
#include "models/order.h"
#include "models/order_delivery_result.h"
#include "models/registration_answer.h"
#include "models/photo_set_statuses.h"
#include "models/sign_in_answer.h"
#include "services/order_service.h"

#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

class TestModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void orderWithOnlyAnId();
    void orderMembers();
    void orderTypeErrors_data();
    void orderTypeErrors();
    void createDate_data();
    void createDate();
    void reasons();
    void events();
    void wideIntegers();
    void skippedLocalTime();
    void orderIds_data();
    void orderIds();
    void nesting_data();
    void nesting();
    void photoSetStatuses_data();
    void photoSetStatuses();
    void signInAnswer_data();
    void signInAnswer();
    void registrationAnswer_data();
    void registrationAnswer();
};

void TestModels::initTestCase()
{
#if defined(Q_OS_WIN)
    // Windows takes the local zone from the system, not from TZ; the C
    // runtime would read TZ only in its own short form, with the American
    // rules for summer time, so it is cleared. The zone must be the system's
    // (Wine makes it from the TZ it starts with).
    qunsetenv("TZ");
    _tzset();
#else
    // A zone with daylight saving, so that a skipped hour exists.
    qputenv("TZ", "Europe/Berlin");
    tzset();
#endif
}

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
    QTest::newRow("integer beyond 64 bits")
            << QByteArray(R"({"order_id": 1, "order_status_id": 18446744073709551615})");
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
    QTest::newRow("offset hours only") << u"2024-03-05T14:07:00-02"_s
                                       << QDateTime(QDate(2024, 3, 5), QTime(16, 7), Qt::UTC);
    QTest::newRow("dotted date") << u"05.03.2024"_s << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("impossible day") << u"2024-02-30"_s << QDateTime();
    QTest::newRow("newline after date") << u"2024-03-05\n"_s << QDateTime();
    QTest::newRow("newline after time") << u"2024-03-05 14:07:00\n"_s << QDateTime();
    QTest::newRow("offset of 99 hours") << u"2024-03-05T14:07:00+99:59"_s << QDateTime();
    QTest::newRow("offset of 24 hours") << u"2024-03-05T14:07:00-24"_s << QDateTime();
    QTest::newRow("largest offset") << u"2024-03-05T14:07:00+23:59"_s
                                    << QDateTime(QDate(2024, 3, 4), QTime(14, 8), Qt::UTC);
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
    QCOMPARE(o->copyWith(std::nullopt).notSentReasonId(), std::optional<qint64>(2));
    const Order changed = o->copyWith(1);
    QCOMPARE(changed.notSentReasonId(), std::optional<qint64>(1));
    QCOMPARE(o->notSentReasonId(), std::optional<qint64>(2)); // the original stays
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
    QCOMPARE(full->cityId(), std::optional<qint64>(5));
    QCOMPARE(*full, *e); // same id, different names
    QCOMPARE(qHash(*full), qHash(*e));
    QVERIFY(!(Event(u"10"_s, u"x"_s, {}, {}, {}) == *e));

    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"({"event_id": 1, "region_id": 2.0})")));
    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"({"event_id": 1, "name": 7})")));
    QVERIFY(!Event::fromMyEventsJson(Json::parse(R"("event")")));
}

void TestModels::wideIntegers()
{
    // Identifiers beyond 32 bits are ordinary on the wire.
    const auto e = Event::fromMyEventsJson(Json::parse(
            R"({"event_id": 1, "organizer_party_id": 2147483648, "region_id": -9223372036854775808,
            "city_id": 9223372036854775807})"));
    QVERIFY2(e, qPrintable(e.error()));
    QCOMPARE(e->organizerPartyId(), std::optional<qint64>(2147483648LL));
    QCOMPARE(e->regionId(), std::optional<qint64>(std::numeric_limits<qint64>::min()));
    QCOMPARE(e->cityId(), std::optional<qint64>(std::numeric_limits<qint64>::max()));

    const auto o = order(R"({"order_id": 1, "order_status_id": 4294967298, "photo_not_sent_reason_id": 4294967297})");
    QVERIFY(o);
    QCOMPARE(o->orderStatusId(), std::optional<qint64>(4294967298LL));
    QVERIFY(!o->isSent()); // 2 only, not 2 modulo 2^32
    QCOMPARE(o->notSentReasonText(), u"Неизвестная причина"_s);
}

void TestModels::skippedLocalTime()
{
#if defined(Q_OS_WIN)
    if (QDateTime(QDate(2024, 3, 31), QTime(12, 0)).offsetFromUtc() != 7200
        || QDateTime(QDate(2024, 3, 30), QTime(12, 0)).offsetFromUtc() != 3600)
        QSKIP("the system's time zone is not Central European (W. Europe Standard Time): "
              "a process cannot choose its own zone on Windows");
#endif
    // 02:30 did not exist in Berlin on 31 March 2024: the clocks went from
    // 02:00 to 03:00. Read with the winter offset it is 03:30 summer time.
    const auto parsed = Order::parseDateTime(u"2024-03-31 02:30:00"_s);
    QVERIFY(parsed);
    QVERIFY(parsed->isValid());
    QCOMPARE(parsed->toUTC(), QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC));
    QCOMPARE(parsed->time(), QTime(3, 30));

    // The hour that happens twice in autumn is an ordinary valid time.
    const auto repeated = Order::parseDateTime(u"2024-10-27 02:30:00"_s);
    QVERIFY(repeated && repeated->isValid());
}

void TestModels::orderIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::newRow("plain") << u"1001"_s << std::optional<qint64>(1001);
    QTest::newRow("signed") << u"-7"_s << std::optional<qint64>(-7);
    QTest::newRow("trailing newline") << u"1001\n"_s << std::optional<qint64>();
    QTest::newRow("leading blank") << u" 1001"_s << std::optional<qint64>();
    QTest::newRow("letters") << u"A-1"_s << std::optional<qint64>();
    QTest::newRow("beyond 64 bits") << u"99999999999999999999"_s << std::optional<qint64>();
}

void TestModels::orderIds()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(OrderService::parseOrderId(text), expected);
}

void TestModels::nesting_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    const auto nested = [](int depth, const char *open, const char *close) {
        return "{\"order_id\": " + QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth) + '}';
    };
    QTest::newRow("at the limit") << nested(JsonValue::maxNestingDepth - 1, "[", "]") << true;
    QTest::newRow("one past it") << nested(JsonValue::maxNestingDepth, "[", "]") << false;
    QTest::newRow("100000 arrays") << nested(100'000, "[", "]") << false;
    QTest::newRow("100000 objects") << QByteArray("{\"a\":").repeated(100'000) + "1" + QByteArray("}").repeated(100'000)
                                    << false;
    QTest::newRow("brackets inside a text")
            << QByteArray(R"({"order_id": 1, "description": ")") + QByteArray("[{\\\"").repeated(1000) + "\"}" << true;
    QTest::newRow("unclosed") << QByteArray("[[[") << false;
}

void TestModels::nesting()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    const auto parsed = JsonValue::parse(json);
    QCOMPARE(bool(parsed), accepted);
    if (!accepted)
        return;
    // What the records do with an answer: map it and write parts out as text.
    const auto o = Order::fromApiJson(*parsed);
    QVERIFY(o);
    QVERIFY(!o->id().isEmpty());
}

QTEST_GUILESS_MAIN(TestModels)
void TestModels::photoSetStatuses_data()
{
    QTest::addColumn<QByteArray>("elements");
    QTest::addColumn<QString>("statuses"); // "id=code" sorted, or "!" and the start of the failure
    QTest::newRow("ids of any kind by their text") << QByteArray(R"([{"photo_id": 5, "photoset_status_ud": 2},
        {"photo_id": "p-6", "photoset_status_ud": 3}, {"photo_id": 1.5, "photoset_status_ud": 1}])")
                                                   << u"1.5=1 5=2 p-6=3"_s;
    QTest::newRow("null or absent members pass over") << QByteArray(R"([{"photo_id": 5},
        {"photoset_status_ud": 2}, {"photo_id": null, "photoset_status_ud": 2}, {"photo_id": 7, "photoset_status_ud": null},
        {"photo_id": 8, "photoset_status_ud": 4}])") << u"8=4"_s;
    QTest::newRow("a status as text fails")
            << QByteArray(R"([{"photo_id": 5, "photoset_status_ud": "2"}])") << u"!Type error"_s;
    QTest::newRow("a real status fails") << QByteArray(R"([{"photo_id": 5, "photoset_status_ud": 2.0}])")
                                         << u"!Type error"_s;
    QTest::newRow("a status past 64 bits fails")
            << QByteArray(R"([{"photo_id": 5, "photoset_status_ud": 18446744073709551615}])") << u"!Type error"_s;
}

void TestModels::photoSetStatuses()
{
    QFETCH(QByteArray, elements);
    QFETCH(QString, statuses);
    QList<Json> list;
    for (const Json &element : Json::parse(elements.toStdString()))
        list.append(element);
    const auto read = PhotoSetStatuses::fromApiJson(list);
    if (statuses.startsWith(u'!')) {
        QVERIFY(!read);
        QVERIFY2(read.error().startsWith(statuses.mid(1)), qPrintable(read.error()));
        QVERIFY2(read.error().contains(u"photoset_status_ud"_s), qPrintable(read.error()));
        return;
    }
    QVERIFY2(read, qPrintable(read.error()));
    QStringList pairs;
    for (auto it = read->byPhotoId().cbegin(); it != read->byPhotoId().cend(); ++it)
        pairs.append(it.key() + u'=' + QString::number(it.value()));
    pairs.sort();
    QCOMPARE(pairs.join(u' '), statuses);
}

void TestModels::signInAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a token of another kind by its text")
            << QByteArray(R"({"authorized": true, "jwt_token": 12345, "user": 7})") << true << u"12345"_s
            << uR"({"authorized":true,"user":7})"_s;
    QTest::newRow("authorized only as the boolean true")
            << QByteArray(R"({"authorized": 1, "jwt_token": "t"})") << false << u"t"_s << uR"({"authorized":1})"_s;
    QTest::newRow("an empty token is a token") << QByteArray(R"({"authorized": true, "jwt_token": ""})") << true
                                               << QString() << uR"({"authorized":true})"_s;
}

void TestModels::signInAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, authorized);
    QFETCH(QString, token);
    QFETCH(QString, logged);
    const auto answer = SignInAnswer::fromApiJson(Json::parse(body.toStdString()));
    QVERIFY2(answer, qPrintable(answer.error()));
    QCOMPARE(answer->status(), 200);
    QCOMPARE(answer->isAuthorized(), authorized);
    QCOMPARE(answer->token(), std::optional<QString>(token));
    QCOMPARE(answer->textWithoutToken(), logged);
}

void TestModels::registrationAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");    // the order's result made of it (5 photos, all announced), compact
    QTest::addColumn<QStringList>("ids");   // "-" for none
    QTest::addColumn<QString>("errorText"); // why the photos were not taken
    QTest::addColumn<QString>("malformed");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("every member")
            << QByteArray(R"({"success": true, "processed_files": 3, "notification_sent": true, "telegram_error": "",
                         "chat_id": -1005550101, "packet_created": true, "packet_creation_error": null,
                         "photos_with_buttons_sent": 3, "photos_without_buttons": 2, "photo_ids": [77, "x78", null]})")
            << uR"({"count":5,"success":true,"error":"","uploaded":5,"notification_sent":true,"telegram_error":"",)"
               uR"("chat_id":-1005550101,"packet_created":true,"packet_creation_error":null,"photos_with_buttons":3,)"
               uR"("photos_without_buttons":2})"_s
            << QStringList{u"77"_s, u"x78"_s, u"-"_s} << QString() << QString()
            << QStringList{u"true"_s, u"3"_s, u"true"_s, QString()};
    QTest::newRow("nothing but success")
            << QByteArray(R"({"success": false})")
            << uR"({"count":5,"success":false,"error":"","uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":null,"packet_created":false,"packet_creation_error":null,"photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << QStringList() << QString() << QString() << QStringList{u"false"_s, u"null"_s, u"null"_s, u"null"_s};
    // Flags that are not booleans read false, texts that are not texts as
    // absent, counts that are not whole numbers as 0; what is only shown
    // takes any value as its text.
    QTest::newRow("members of other kinds")
            << QByteArray(
                       R"({"success": false, "error": 500, "notification_sent": "true", "telegram_error": {"code": 403},
                         "chat_id": "@client", "packet_created": 1, "packet_creation_error": [1],
                         "photos_with_buttons_sent": 2.5, "photos_without_buttons": -3, "photo_ids": [{"id": 1}, true]})")
            << uR"({"count":5,"success":false,"error":null,"uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":"@client","packet_created":false,"packet_creation_error":"[1]","photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << QStringList{uR"({"id":1})"_s, u"true"_s} << u"500"_s << QString()
            << QStringList{u"false"_s, u"null"_s, u"true"_s, uR"({"code":403})"_s};
    QTest::newRow("a chat id of another kind as its text")
            << QByteArray(R"({"success": true, "chat_id": {"id": 7}})")
            << uR"({"count":5,"success":true,"error":"","uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":"{\"id\":7}","packet_created":false,"packet_creation_error":null,"photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << QStringList() << QString() << QString() << QStringList{u"true"_s, u"null"_s, u"null"_s, u"null"_s};
    QTest::newRow("success that is not a boolean")
            << QByteArray(R"({"success": "true", "photo_ids": [1]})")
            << uR"({"count":5,"success":false,"error":"","uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":null,"packet_created":false,"packet_creation_error":null,"photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << QStringList{u"1"_s} << QString() << uR"("success" is not a boolean: true)"_s
            << QStringList{u"true"_s, u"null"_s, u"null"_s, u"null"_s};
    QTest::newRow("photo ids that are not a list")
            << QByteArray(R"({"success": true, "photo_ids": {"a": 1}})")
            << uR"({"count":5,"success":true,"error":"","uploaded":5,"notification_sent":false,"telegram_error":null,)"
               uR"("chat_id":null,"packet_created":false,"packet_creation_error":null,"photos_with_buttons":0,)"
               uR"("photos_without_buttons":0})"_s
            << QStringList() << QString() << uR"("photo_ids" is not a list: {"a":1})"_s
            << QStringList{u"true"_s, u"null"_s, u"null"_s, u"null"_s};
}

void TestModels::registrationAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QStringList, ids);
    QFETCH(QString, errorText);
    QFETCH(QString, malformed);
    QFETCH(QStringList, logged);
    const RegistrationAnswer answer = RegistrationAnswer::fromApiJson(Json::parse(body.toStdString()));
    QCOMPARE(answer.outcome, RegistrationAnswer::Outcome::Answered);
    const OrderDeliveryResult made = OrderDeliveryResult::registeredOrder(5, 5, answer);
    QCOMPARE(QString::fromUtf8(JsonValue::compact(made.toJson())), result);
    QStringList readIds;
    for (const std::optional<QString> &id : answer.photoIds)
        readIds.append(id.value_or(u"-"_s));
    QCOMPARE(readIds, ids);
    QCOMPARE(answer.errorText, errorText);
    QCOMPARE(answer.malformed, malformed);
    const RegistrationAnswer::Logged &members = answer.logged;
    QCOMPARE((QStringList{members.success, members.processedFiles, members.notificationSent, members.telegramError}),
             logged);
}

#include "tst_models.moc"
