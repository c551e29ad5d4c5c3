// The orders panel driven like a user would, in the offscreen platform,
// against the stand-in backend.
#include "app/application.h"
#include "providers/order_provider.h"
#include "screens/main_screen.h"
#include "screens/orders/order_list_model.h"
#include "screens/orders/orders_panel.h"
#include "support/test_backend.h"
#include "widgets/action_sheet.h"
#include "widgets/alert_dialog.h"
#include "widgets/order_card.h"
#include "widgets/refresh_button.h"

#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Each test slot gets a fresh backend, provider, panel and window from init() and loses them in
// cleanup(), so nothing carries from one test to the next; most helpers wait with the QTRY macros,
// which poll until a condition holds or the timeout fails the test.
class TestOrdersPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void init();
    void cleanup();

    void threeStates();
    void busyRefresh();
    void filterSheet();
    void selectingCards();
    void reasonSetSuccessfully();
    void reasonRefused();
    void reasonForAnOrderIdThatIsNoNumber();
    void cardsAreAccessible();
    void interfaceFontIsShipped();
    void picturesFollowTheView();
    void wheelMovesAboutACard();
    void screenshots();

private:
    void loadEvent(const QString &eventId);
    int rowOf(const QString &orderId) const;
    void clickRow(int row);
    ActionSheet *openSheet() const;
    void clickSheetButton(const QString &objectName);
    AlertDialog *waitForAlert() const;

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<OrderProvider> m_orders;
    std::unique_ptr<QWidget> m_window;
    // Not deleted here: the panel is handed to the window in init() and is left to go away with
    // m_window.
    OrdersPanel *m_panel = nullptr;
};

// Built bottom up: the service over the backend's endpoints, the provider over the service, the
// panel over the provider and the window around the panel. The wait for exposure is needed because
// visibility checks and synthetic clicks only work on a shown window.
void TestOrdersPanel::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_orders = std::make_unique<OrderProvider>(OrderService(m_backend->endpoints()));
    m_panel = new OrdersPanel(*m_orders);
    m_window = std::make_unique<MainScreen>(new QWidget, m_panel);
    m_window->resize(1280, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestOrdersPanel::cleanup()
{
    // Torn down in reverse: the window and its panel first, since the panel was built on the
    // provider, then the provider, then the backend whose endpoints the service was given.
    m_window.reset();
    m_orders.reset();
    m_backend.reset();
}

void TestOrdersPanel::loadEvent(const QString &eventId)
{
    // Setting the event id starts a load; polling until loading ends gives callers a filled list
    // before they look up rows.
    m_orders->setEventId(eventId);
    QTRY_VERIFY(!m_orders->isLoading());
}

int TestOrdersPanel::rowOf(const QString &orderId) const
{
    // Relies on the list's model being an OrderListModel; the cast is not checked.
    return static_cast<OrderListModel *>(m_panel->orderList()->model())->rowOf(orderId);
}

void TestOrdersPanel::clickRow(int row)
{
    QListView *list = m_panel->orderList();
    const QModelIndex index = list->model()->index(row, 0);
    // Scrolling first puts the row inside the viewport, so its visual rect is on screen and the
    // click lands on it rather than outside the view.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

ActionSheet *TestOrdersPanel::openSheet() const
{
    ActionSheet *sheet = nullptr;
    // QTRY_VERIFY returns from the enclosing function on failure, which only works in a void
    // function, so it sits in a lambda called at once; on timeout the test is marked failed and
    // sheet stays null.
    [&] { QTRY_VERIFY((sheet = ActionSheet::openSheet(m_window.get()))); }();
    if (sheet)
        sheet->finishAnimations();
    return sheet;
}

void TestOrdersPanel::clickSheetButton(const QString &objectName)
{
    // Waits for the sheet itself, so callers may click the opening button and call this straight
    // after.
    ActionSheet *sheet = openSheet();
    QVERIFY(sheet);
    auto *button = sheet->findChild<QAbstractButton *>(objectName);
    // The object name is the failure message, so a missing button is named in the log.
    QVERIFY2(button, qPrintable(objectName));
    QTest::mouseClick(button, Qt::LeftButton);
}

AlertDialog *TestOrdersPanel::waitForAlert() const
{
    AlertDialog *alert = nullptr;
    // The same lambda wrapping as in openSheet(); the alert is found among the window's
    // descendants.
    [&] { QTRY_VERIFY((alert = m_window->findChild<AlertDialog *>())); }();
    return alert;
}

void TestOrdersPanel::threeStates()
{
    // No event: the hint only.
    QVERIFY(!m_panel->refreshButton()->isVisible());
    QVERIFY(m_panel->emptyText()->isVisible());
    QCOMPARE(m_panel->emptyText()->text(), u"Выберите мероприятие для загрузки заказов"_s);

    // The first load of an event: header, busy, nothing to show yet.
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 300});
    m_orders->setEventId(u"1"_s);
    QVERIFY(m_panel->refreshButton()->isVisible());
    QCOMPARE(m_panel->emptyText()->text(), u"Нет заказов для выбранного мероприятия"_s);
    QVERIFY(m_panel->emptyText()->isVisible());
    QTRY_VERIFY(!m_orders->isLoading());

    // Orders to show.
    QVERIFY(m_panel->orderList()->isVisible());
    QVERIFY(!m_panel->emptyText()->isVisible());
    // The default orders reply for event 1 yields eight rows; the other tests use the same count
    // and ids.
    QCOMPARE(m_panel->orderList()->model()->rowCount(), 8);

    // A filter that leaves nothing.
    m_backend->setNextResponse(u"orders"_s, {.body = R"([{"order_id": 1, "event_id": 1, "order_status_id": 2}])"_ba});
    QCoro::waitFor(m_orders->refreshOrders());
    m_orders->setFilterOrderStatus(u"not_sent"_s);
    QVERIFY(m_panel->emptyText()->isVisible());
    QCOMPARE(m_panel->emptyText()->text(), u"Нет заказов для выбранного мероприятия"_s);

    // Cleared (signed out): the hint again.
    m_orders->clearOrders();
    // Clearing drops the event too, so the panel goes back to the no-event hint and hides the
    // refresh button.
    QVERIFY(!m_panel->refreshButton()->isVisible());
    QCOMPARE(m_panel->emptyText()->text(), u"Выберите мероприятие для загрузки заказов"_s);
}

void TestOrdersPanel::busyRefresh()
{
    loadEvent(u"1"_s);
    RefreshButton *refresh = m_panel->refreshButton();
    QCOMPARE(refresh->text(), u"Обновить"_s);
    // A 400 ms delay holds the refresh open long enough to check the busy label, accessible name
    // and disabled state.
    m_backend->setNextResponse(u"orders"_s, {.delayMs = 400});
    QTest::mouseClick(refresh, Qt::LeftButton);
    QVERIFY(m_orders->isLoading());
    QCOMPARE(refresh->text(), u"Обновление..."_s);
    QCOMPARE(refresh->accessibleName(), u"Обновление..."_s);
    QVERIFY(!refresh->isEnabled());
    // The button is disabled here; the request count checked at the end shows this click sent
    // nothing.
    QTest::mouseClick(refresh, Qt::LeftButton); // does nothing while busy

    // The filter still works meanwhile.
    QTest::mouseClick(m_panel->filterButton(), Qt::LeftButton);
    QVERIFY(openSheet());
    clickSheetButton(u"actionSheetCancel"_s);

    QTRY_VERIFY(!m_orders->isLoading());
    QCOMPARE(refresh->text(), u"Обновить"_s);
    QVERIFY(refresh->isEnabled());
    // Two requests: the load done by loadEvent() plus the one refresh, so the click while busy
    // added none.
    QCOMPARE(m_backend->requestsOf(u"orders"_s).size(), 2);
}

void TestOrdersPanel::filterSheet()
{
    loadEvent(u"1"_s);
    QPushButton *filter = m_panel->filterButton();
    QCOMPARE(filter->text(), u"Фильтр"_s);
    // Counts change signals from the provider, so choices that alter nothing can be shown to stay
    // silent.
    QSignalSpy changed(m_orders.get(), &OrderProvider::changed);

    QTest::mouseClick(filter, Qt::LeftButton);
    ActionSheet *sheet = openSheet();
    QVERIFY(sheet);
    // "All orders" is the current choice, drawn as the default.
    QVERIFY(sheet->findChild<QAbstractButton *>(u"actionSheetAction0"_s)->font().bold());
    QVERIFY(!sheet->findChild<QAbstractButton *>(u"actionSheetAction1"_s)->font().bold());
    clickSheetButton(u"actionSheetAction1"_s);
    QTRY_COMPARE(m_orders->filterOrderStatus(), std::optional<QString>(u"sent"_s));
    QCOMPARE(filter->text(), u"Отправлены"_s);
    // Two of the eight default orders are sent.
    QCOMPARE(m_panel->orderList()->model()->rowCount(), 2);
    QCOMPARE(changed.size(), 1);

    // The current choice again, and cancel: nothing changes, nobody hears.
    for (const QString &button : {u"actionSheetAction1"_s, u"actionSheetCancel"_s}) {
        QTest::mouseClick(filter, Qt::LeftButton);
        clickSheetButton(button);
        // Waits for the sheet to close so the next pass opens a new one rather than finding the
        // old.
        QTRY_VERIFY(!ActionSheet::openSheet(m_window.get()));
        // A short wait lets any queued change signal arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(changed.size(), 1);
    }

    QTest::mouseClick(filter, Qt::LeftButton);
    clickSheetButton(u"actionSheetAction2"_s);
    QTRY_COMPARE(filter->text(), u"Не отправлены"_s);

    // A tap outside the sheet clears the filter.
    QTest::mouseClick(filter, Qt::LeftButton);
    sheet = openSheet();
    // A press at (10, 10) in the sheet's own coordinates, which the test takes to lie on the
    // backdrop outside the sheet's panel.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(!m_orders->filterOrderStatus());
    QCOMPARE(filter->text(), u"Фильтр"_s);
    QCOMPARE(m_panel->orderList()->model()->rowCount(), 8);
}

void TestOrdersPanel::selectingCards()
{
    loadEvent(u"1"_s);
    // The first two clicks select different cards; clicking the selected card again clears the
    // selection.
    clickRow(rowOf(u"1004"_s));
    QCOMPARE(m_orders->selectedOrder()->id(), u"1004"_s);
    clickRow(rowOf(u"1002"_s));
    QCOMPARE(m_orders->selectedOrder()->id(), u"1002"_s);
    clickRow(rowOf(u"1002"_s));
    QVERIFY(!m_orders->selectedOrder());

    // The keyboard does the same.
    QListView *list = m_panel->orderList();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(rowOf(u"1007"_s), 0));
    // Space on the current index toggles its selection as a click does.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(m_orders->selectedOrder()->id(), u"1007"_s);
}

void TestOrdersPanel::reasonSetSuccessfully()
{
    loadEvent(u"1"_s);
    const int row = rowOf(u"1003"_s); // not sent, reason 1
    // Clicks the reason badge drawn on the card, not the card body.
    QTest::mouseClick(m_panel->orderList()->viewport(), Qt::LeftButton, {}, m_panel->badgeRect(row).center());
    QVERIFY(!m_orders->selectedOrder()); // the badge does not select

    ActionSheet *sheet = openSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->findChild<QWidget *>(u"actionSheetPanel"_s)->accessibleName(),
             u"Причина неотправки заказа №1003"_s);
    // The order's current reason is action 0 and is checked; picking action 1 sends a different
    // reason.
    auto *current = sheet->findChild<QAbstractButton *>(u"actionSheetAction0"_s);
    auto *other = sheet->findChild<QAbstractButton *>(u"actionSheetAction1"_s);
    QCOMPARE(current->text(), u"Фото не найдены"_s);
    QVERIFY(current->isChecked());
    QVERIFY(!other->isChecked());
    clickSheetButton(u"actionSheetAction1"_s);

    AlertDialog *alert = waitForAlert();
    QVERIFY(alert);
    QCOMPARE(alert->findChild<QLabel *>(u"alertTitle"_s)->text(), u"Успешно"_s);
    QCOMPARE(alert->findChild<QLabel *>(u"alertText"_s)->text(), u"Причина установлена"_s);
    QCOMPARE(alert->findChild<QPushButton *>(u"alertButton"_s)->text(), u"ОК"_s);
    QTest::mouseClick(alert->findChild<QPushButton *>(u"alertButton"_s), Qt::LeftButton);
    // Waits for the alert to go before reading the orders, so the step that showed it has
    // finished.
    QTRY_VERIFY(!m_window->findChild<AlertDialog *>());

    // Takes a copy of the list; the find assumes order 1003 is present, which the default reply
    // ensures.
    const auto list = m_orders->orders();
    const auto it = std::find_if(list.cbegin(), list.cend(), [](const Order &o) { return o.id() == u"1003"; });
    QCOMPARE(it->notSentReasonId(), std::optional<qint64>(2));
    // value(0) yields an empty request if none was recorded, so a missing request fails the
    // comparison instead of reading past the end.
    QCOMPARE(m_backend->requestsOf(u"reason"_s).value(0).body, R"({"order_id":1003,"photo_not_sent_reason_id":2})");

    // A sent order has no badge.
    QVERIFY(m_panel->badgeRect(rowOf(u"1007"_s)).isEmpty());
}

void TestOrdersPanel::reasonRefused()
{
    loadEvent(u"1"_s);
    // The reply says the call failed; its error text must reach the alert inside the provider's
    // message.
    m_backend->setNextResponse(u"reason"_s, {.body = R"({"success": false, "error": "Заказ закрыт"})"_ba});
    const int row = rowOf(u"1008"_s); // not sent, no reason
    QTest::mouseClick(m_panel->orderList()->viewport(), Qt::LeftButton, {}, m_panel->badgeRect(row).center());
    QVERIFY(openSheet());
    // An order without a reason has no checked action.
    QCOMPARE(ActionSheet::openSheet(m_window.get())->findChild<QAbstractButton *>(u"actionSheetAction0"_s)->isChecked(),
             false);
    clickSheetButton(u"actionSheetAction0"_s);

    AlertDialog *alert = waitForAlert();
    QVERIFY(alert);
    QCOMPARE(alert->findChild<QLabel *>(u"alertTitle"_s)->text(), u"Ошибка"_s);
    QCOMPARE(alert->findChild<QLabel *>(u"alertText"_s)->text(),
             u"Не удалось обновить причину: Exception: Сервер вернул ошибку: Заказ закрыт"_s);
    QTest::mouseClick(alert->findChild<QPushButton *>(u"alertButton"_s), Qt::LeftButton);
    // Gone once the step that showed it has heard it close.
    QTRY_VERIFY(!m_window->findChild<AlertDialog *>());
    const auto list = m_orders->orders();
    const auto it = std::find_if(list.cbegin(), list.cend(), [](const Order &o) { return o.id() == u"1008"; });
    // A refused change leaves the local order's reason unset.
    QVERIFY(!it->notSentReasonId());
}

void TestOrdersPanel::reasonForAnOrderIdThatIsNoNumber()
{
    // An order id that is not a number; the reason cannot be sent, so the failure alert appears
    // and no reason request reaches the backend.
    m_backend->setNextResponse(u"orders"_s, {.body = R"([{"order_id": "A-12", "event_id": 1}])"_ba});
    loadEvent(u"1"_s);
    // Row 0 is the only row in this reply.
    QTest::mouseClick(m_panel->orderList()->viewport(), Qt::LeftButton, {}, m_panel->badgeRect(0).center());
    clickSheetButton(u"actionSheetAction1"_s);
    AlertDialog *alert = waitForAlert();
    QVERIFY(alert);
    QVERIFY(alert->findChild<QLabel *>(u"alertText"_s)->text().startsWith(u"Не удалось обновить причину: "_s));
    QVERIFY(m_backend->requestsOf(u"reason"_s).isEmpty());
    QTest::mouseClick(alert->findChild<QPushButton *>(u"alertButton"_s), Qt::LeftButton);
    QTRY_VERIFY(!m_window->findChild<AlertDialog *>());
}

void TestOrdersPanel::cardsAreAccessible()
{
    loadEvent(u"1"_s);
    // Uses the row as an index into the provider's list, which holds while no filter is set.
    m_orders->selectOrder(m_orders->orders().at(rowOf(u"1004"_s)));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_panel->orderList());
    QVERIFY(list);
    QStringList names;
    // A std::function so the lambda can call itself while walking the accessibility tree depth
    // first.
    std::function<void(QAccessibleInterface *)> collect = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child)
                continue;
            names.append(child->text(QAccessible::Name));
            collect(child);
        }
    };
    collect(list);
    QVERIFY2(names.contains(
                     u"Заказ №1004. Портрет с дипломом, 3 фото. фото не отправлены. причина: Другая причина. выбран"_s),
             qPrintable(names.join(u" | "_s)));
    QVERIFY(names.contains(u"Заказ №1001. Портрет у окна, 10 фото, печать 10×15. фото отправлены"_s));
    QCOMPARE(QAccessible::queryAccessibleInterface(m_panel->refreshButton())->text(QAccessible::Name), u"Обновить"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(m_panel->filterButton())->text(QAccessible::Name), u"Фильтр"_s);
}

void TestOrdersPanel::interfaceFontIsShipped()
{
    // Whatever the machine's own fonts, the interface is drawn in the
    // program's proportional sans, Cyrillic included.
    for (QWidget *widget : {static_cast<QWidget *>(m_panel->emptyText()), static_cast<QWidget *>(m_panel)}) {
        const QFontInfo info(widget->font());
        QCOMPARE(info.family(), u"Liberation Sans"_s);
        QVERIFY(!info.fixedPitch());
        const QFontMetrics metrics(widget->font());
        // Each Cyrillic letter in the hint and a few rare ones must have a glyph in the font
        // actually chosen.
        for (const QChar c : u"Выберите мероприятие ЖЩЁ"_s)
            QVERIFY(metrics.inFont(c));
        // Four narrow letters must be narrower than four wide ones, a second check that the font
        // is proportional.
        QVERIFY(metrics.horizontalAdvance(u"iiii"_s) < metrics.horizontalAdvance(u"ШШШШ"_s));
    }
}

void TestOrdersPanel::picturesFollowTheView()
{
    // A short window: the cards near the view have their pictures fetched,
    // the ones further down wait until they are scrolled to.
    m_window->resize(1280, 480);
    loadEvent(u"1"_s);
    QListView *list = m_panel->orderList();
    const auto requested = [this] {
        QSet<QString> paths;
        for (const RecordedRequest &r : m_backend->requestsOf(u"pictures"_s))
            paths.insert(r.path);
        return paths;
    };
    const auto picturePath = [list](int row) {
        return QUrl(list->model()->index(row, 0).data(OrderCard::PhotoUrlRole).toString()).path();
    };
    // Waits for the first picture requests, then a further 200 ms so any requests still queued
    // arrive before the sets are compared.
    QTRY_VERIFY(!requested().isEmpty());
    QTest::qWait(200);

    // Near means from one viewport height above to two below; rows without a picture URL are
    // skipped.
    const int screen = list->viewport()->height();
    QSet<QString> near;
    QSet<QString> far;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        if (picturePath(row).isEmpty())
            continue;
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        (rect.bottom() >= -screen && rect.top() <= 2 * screen ? near : far).insert(picturePath(row));
    }
    // Without far cards the next check would prove nothing.
    QVERIFY2(!far.isEmpty(), "the window must be short enough to leave cards far below");
    // Every requested picture path belongs to a near card.
    QVERIFY(requested().subtract(near).isEmpty());

    // Scrolling to the bottom brings the last card near, so its picture is fetched, and it was far
    // before.
    list->scrollToBottom();
    const QString last = picturePath(list->model()->rowCount() - 1);
    QTRY_VERIFY(requested().contains(last));
    QVERIFY(far.contains(last));
}

// One notch of an ordinary mouse wheel moves the list by about one card, not
// a page; a touchpad's pixels move it by as many pixels.
void TestOrdersPanel::wheelMovesAboutACard()
{
    // Starts the load without loadEvent() and waits on the row count instead.
    m_orders->setEventId(u"1"_s);
    QTRY_COMPARE(m_panel->orderList()->model()->rowCount(), 8);
    QListView *list = m_panel->orderList();
    QScrollBar *bar = list->verticalScrollBar();
    // The scroll range is only set once the rows have been laid out.
    QTRY_VERIFY(bar->maximum() > 0);
    // Card height is the distance between the tops of rows 0 and 1, spacing included.
    const int card =
            list->visualRect(list->model()->index(1, 0)).top() - list->visualRect(list->model()->index(0, 0)).top();
    QVERIFY(card > 0);
    const QPoint at = list->viewport()->rect().center();
    const auto turn = [&](QPoint pixels, QPoint angle) {
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
    };
    bar->setValue(0);
    // An angle delta of -120 is one wheel notch towards the user, scrolling down. With a card of
    // 160 px, any value from 120 to 200 passes.
    turn({}, {0, -120});
    QVERIFY2(qAbs(bar->value() - card) <= card / 4, qPrintable(u"%1 for a card of %2"_s.arg(bar->value()).arg(card)));
    // A wheel that reports eighths of a notch adds them up.
    bar->setValue(0);
    // Eight eighths of a notch add up to -120, the same as one notch.
    for (int i = 0; i < 8; ++i)
        turn({}, {0, -15});
    QVERIFY2(qAbs(bar->value() - card) <= card / 4, qPrintable(QString::number(bar->value())));
    bar->setValue(0);
    // With a pixel delta present, the list moves by exactly those 40 pixels.
    turn({0, -40}, {0, -40});
    QCOMPARE(bar->value(), 40);
}

void TestOrdersPanel::screenshots()
{
    // Pictures of the panel for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    m_window->resize(1280, 900);
    // Each save is checked, so a folder that cannot be written fails the test.
    QCOMPARE(m_window->grab().save(folder + u"/panel-no-event.png"_s), true);
    loadEvent(u"1"_s);
    m_orders->selectOrder(m_orders->orders().at(rowOf(u"1007"_s)));
    // Fixed waits give card pictures time to arrive before each grab.
    QTest::qWait(600); // pictures
    QCOMPARE(m_window->grab().save(folder + u"/panel-orders.png"_s), true);
    m_panel->orderList()->scrollTo(m_panel->orderList()->model()->index(rowOf(u"1005"_s), 0),
                                   QAbstractItemView::PositionAtTop);
    QTest::qWait(400);
    QCOMPARE(m_window->grab().save(folder + u"/panel-orders-middle.png"_s), true);
    m_panel->orderList()->scrollToBottom();
    QTest::qWait(400);
    QCOMPARE(m_window->grab().save(folder + u"/panel-orders-bottom.png"_s), true);
    QTest::mouseClick(m_panel->filterButton(), Qt::LeftButton);
    openSheet();
    QCOMPARE(m_window->grab().save(folder + u"/panel-filter-sheet.png"_s), true);
    // Not-sent orders only; order 1004 is not sent, so its badge stays on screen to click.
    clickSheetButton(u"actionSheetAction2"_s);
    QTest::mouseClick(m_panel->orderList()->viewport(), Qt::LeftButton, {},
                      m_panel->badgeRect(rowOf(u"1004"_s)).center());
    openSheet();
    QCOMPARE(m_window->grab().save(folder + u"/panel-reason-sheet.png"_s), true);
    clickSheetButton(u"actionSheetCancel"_s);
}

QTEST_MAIN(TestOrdersPanel)
#include "tst_orders_panel.moc"
