// The order and event state objects against the stand-in backend.
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "services/auth_service.h"
#include "common/log.h"
#include "support/test_backend.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

class TestOrderProviders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void ordersArriveNewestFirst();
    void statusFilter_data();
    void statusFilter();
    void ordersOfOtherEventsAreNeverShown();
    void updateOrder();
    void failedRefreshKeepsTheList();
    void refreshWithoutAnEvent();
    void lateAnswerOfAnEarlierEventIsDropped();
    void selectionSurvivesAnEventChangeUntilCleared();
    void hungLoadOfAnotherEventLeavesNoBusyState();

    void eventsWithoutAToken();
    void eventsWhenSignedIn();

private:
    static QStringList ids(const QList<Order> &orders);
    void loadEvent(const QString &eventId);

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<OrderProvider> m_orders;
    TokenStore m_store{u"kvirl-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)};
};

QStringList TestOrderProviders::ids(const QList<Order> &orders)
{
    QStringList result;
    for (const Order &order : orders)
        result.append(order.id());
    return result;
}

void TestOrderProviders::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_orders = std::make_unique<OrderProvider>(OrderService(m_backend->endpoints()));
}

void TestOrderProviders::cleanup()
{
    QCoro::waitFor(AuthService(m_backend->endpoints(), m_store).deleteToken());
    m_orders.reset();
    m_backend.reset();
}

void TestOrderProviders::loadEvent(const QString &eventId)
{
    m_orders->setEventId(eventId);
    QTRY_VERIFY(!m_orders->isLoading());
}

void TestOrderProviders::ordersArriveNewestFirst()
{
    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);
    m_orders->setEventId(u"1"_s);
    QCOMPARE(changed.size(), 2); // the load began, and the event was set
    QVERIFY(m_orders->isLoading());
    QTRY_COMPARE(changed.size(), 3);
    QVERIFY(!m_orders->isLoading());
    QCOMPARE(ids(m_orders->orders()),
             QStringList({u"1008"_s, u"1007"_s, u"1006"_s, u"1005"_s, u"1004"_s, u"1003"_s, u"1002"_s, u"1001"_s}));
}

void TestOrderProviders::statusFilter_data()
{
    QTest::addColumn<std::optional<QString>>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all") << std::optional<QString>() << QStringList({u"3"_s, u"2"_s, u"1"_s});
    QTest::newRow("sent") << std::optional<QString>(u"sent"_s) << QStringList({u"1"_s});
    QTest::newRow("not sent") << std::optional<QString>(u"not_sent"_s) << QStringList({u"3"_s, u"2"_s});
    QTest::newRow("unknown filter") << std::optional<QString>(u"archived"_s) << QStringList({u"3"_s, u"2"_s, u"1"_s});
}

void TestOrderProviders::statusFilter()
{
    QFETCH(std::optional<QString>, filter);
    QFETCH(QStringList, expected);
    m_backend->setNextResponse(u"orders"_s, {.body = R"([{"order_id": 1, "event_id": 5, "order_status_id": 2},
        {"order_id": 2, "event_id": 5, "order_status_id": 1}, {"order_id": 3, "event_id": 5}])"_ba});
    loadEvent(u"5"_s);
    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);
    m_orders->setFilterOrderStatus(filter);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(ids(m_orders->orders()), expected);
    QCOMPARE(m_backend->requestsOf(u"orders"_s).size(), 1); // a filter does not reload
}

void TestOrderProviders::ordersOfOtherEventsAreNeverShown()
{
    m_backend->setNextResponse(u"orders"_s, {.body = R"([{"order_id": 1, "event_id": 5}, {"order_id": 2},
        {"order_id": 3, "event_id": 6}, {"order_id": 4, "event_id": "5"}])"_ba});
    loadEvent(u"5"_s);
    QCOMPARE(ids(m_orders->orders()), QStringList({u"4"_s, u"1"_s}));
    m_orders->setFilterOrderStatus(u"not_sent"_s);
    QCOMPARE(ids(m_orders->orders()), QStringList({u"4"_s, u"1"_s}));
}

void TestOrderProviders::updateOrder()
{
    loadEvent(u"1"_s);
    const Order chosen = m_orders->orders().at(2);
    m_orders->selectOrder(chosen);

    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);
    m_orders->updateOrder(chosen.copyWith(2));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_orders->orders().at(2).notSentReasonId(), std::optional<qint64>(2));
    QCOMPARE(m_orders->selectedOrder()->notSentReasonId(), std::optional<qint64>(2));
    QCOMPARE(m_orders->orders().size(), 8);

    m_orders->updateOrder(Order(u"777"_s, {}, {}, {}, u"1"_s, {}, 1));
    QCOMPARE(changed.size(), 1); // unknown: nobody hears of it
    QVERIFY(!ids(m_orders->orders()).contains(u"777"_s));
}

void TestOrderProviders::failedRefreshKeepsTheList()
{
    loadEvent(u"1"_s);
    LogCapture log;
    m_backend->setNextResponse(u"orders"_s, {.status = 500});
    QCoro::waitFor(m_orders->refreshOrders());
    QVERIFY(!m_orders->isLoading());
    QCOMPARE(m_orders->orders().size(), 8);
    QVERIFY(log.text().contains(u"Error refreshing orders: Exception: Failed to load orders"_s));

    // A refresh that works logs its own line.
    QCoro::waitFor(m_orders->refreshOrders());
    QVERIFY(log.text().contains(u"Refreshed Orders for event 1: [Order(id: 1008"_s));
}

void TestOrderProviders::refreshWithoutAnEvent()
{
    LogCapture log;
    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);
    QCoro::waitFor(m_orders->refreshOrders());
    QCoro::waitFor(m_orders->loadOrders());
    QCOMPARE(changed.size(), 0);
    QVERIFY(m_backend->requests().isEmpty());
    QCOMPARE(log.lines(), QStringList({u"Cannot refresh orders: no event_id selected"_s}));
}

void TestOrderProviders::lateAnswerOfAnEarlierEventIsDropped()
{
    // Event 1's answer comes after event 2's: it must not replace event 2's
    // orders (the event filter would then leave the panel empty).
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 600});
    m_orders->setEventId(u"1"_s);
    QTest::qWait(50);
    m_orders->setEventId(u"2"_s);
    QTRY_COMPARE(m_backend->requestsOf(u"orders"_s).size(), 2);
    QTRY_COMPARE(ids(m_orders->orders()), QStringList({u"2004"_s, u"2003"_s, u"2002"_s, u"2001"_s}));
    // Event 1's answer is still out, but the panel shows event 2, loaded.
    QVERIFY(!m_orders->isLoading());
    QTest::qWait(700); // well past the late answer
    QCOMPARE(ids(m_orders->orders()), QStringList({u"2004"_s, u"2003"_s, u"2002"_s, u"2001"_s}));
    QVERIFY(!m_orders->isLoading());
}

void TestOrderProviders::selectionSurvivesAnEventChangeUntilCleared()
{
    loadEvent(u"1"_s);
    m_orders->setFilterOrderStatus(u"sent"_s);
    m_orders->selectOrder(m_orders->orders().first());
    loadEvent(u"2"_s);
    QCOMPARE(m_orders->selectedOrder()->id(), u"1007"_s);
    QCOMPARE(m_orders->filterOrderStatus(), std::optional<QString>(u"sent"_s));

    LogCapture log;
    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);
    m_orders->setEventId(u"1"_s); // a load in flight while clearing
    m_orders->clearOrders();
    QVERIFY(!m_orders->selectedOrder() && !m_orders->eventId() && !m_orders->filterOrderStatus());
    QVERIFY(!m_orders->isLoading());
    QVERIFY(m_orders->orders().isEmpty());
    QVERIFY(log.lines().contains(u"🗑️ [OrderProvider] Заказы очищены"_s));
    QTest::qWait(100); // the answer of the load begun before the clear
    QVERIFY(m_orders->orders().isEmpty());
    QVERIFY(!m_orders->isLoading());
}

void TestOrderProviders::hungLoadOfAnotherEventLeavesNoBusyState()
{
    // Event 1's server never answers; picking event 2 and coming back to
    // event 1 later each show their own load only.
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 60'000});
    m_orders->setEventId(u"1"_s);
    QVERIFY(m_orders->isLoading());
    QTRY_COMPARE(m_backend->requestsOf(u"orders"_s).size(), 1);
    m_orders->setEventId(u"2"_s);
    QVERIFY(m_orders->isLoading());
    QTRY_VERIFY(!m_orders->isLoading());
    QCOMPARE(m_orders->orders().size(), 4);

    m_orders->setEventId(u"1"_s); // the hung load is still out, and a new one starts
    QVERIFY(m_orders->isLoading());
    QTRY_COMPARE(m_orders->orders().size(), 8);
    QVERIFY(m_orders->isLoading()); // the first load of event 1 is still under way
    m_orders->clearOrders();
    QVERIFY(!m_orders->isLoading());
}

void TestOrderProviders::eventsWithoutAToken()
{
    EventProvider events(m_backend->endpoints(), m_store);
    LogCapture log;
    QSignalSpy changed(&events, &EventProvider::changed);
    QCoro::waitFor(events.loadEvents());
    QCOMPARE(changed.size(), 2);
    QVERIFY(events.events().isEmpty());
    QVERIFY(!events.error());
    QVERIFY(!events.isLoading());
    QVERIFY(log.lines().contains(u"❌ [EventProvider] Пользователь не авторизован, список событий недоступен"_s));
    QVERIFY(log.lines().contains(u"✅ [EventProvider] Загружено 0 событий"_s));
    QVERIFY(m_backend->requestsOf(u"events"_s).isEmpty());
}

void TestOrderProviders::eventsWhenSignedIn()
{
    QVERIFY(QCoro::waitFor(AuthService(m_backend->endpoints(), m_store).saveToken(m_backend->issueToken())));
    EventProvider events(m_backend->endpoints(), m_store);
    QCoro::waitFor(events.loadEvents());
    QCOMPARE(events.events().size(), 3);

    LogCapture log;
    events.selectEvent(events.events().at(1));
    QCOMPARE(events.selectedEvent()->eventId(), events.events().at(1).eventId());
    QCOMPARE(log.lines().last(), u"🎯 [EventProvider] Выбрано событие: "_s + events.events().at(1).name());

    // A reload keeps the selection even when it fails to bring events.
    m_backend->setNextResponse(u"events"_s, {.status = 500});
    QCoro::waitFor(events.loadEvents());
    QVERIFY(events.events().isEmpty() && !events.error());
    QVERIFY(events.selectedEvent());

    events.clearEvents();
    QVERIFY(events.events().isEmpty() && !events.selectedEvent());
}

QTEST_GUILESS_MAIN(TestOrderProviders)
#include "tst_order_providers.moc"
