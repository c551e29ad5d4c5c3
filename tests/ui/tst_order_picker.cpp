// The order picker's rows for orders with photos that may already have
// reached the customer, driven like a user would in the offscreen platform:
// what the band shows, its two buttons and the resolver behind them.
#include "app/application.h"
#include "models/order.h"
#include "screens/send/order_picker_delegate.h"
#include "screens/send/order_picker_sheet.h"
#include "widgets/colors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

OrderPickerRow row(const QString &id, qsizetype count, qsizetype maybeSent, bool ticked = false,
                   const QString &description = {})
{
    OrderPickerRow r;
    r.orderId = id;
    r.description = description;
    r.photoCount = count;
    r.hasPhotos = count > 0;
    r.enabled = count >= 5;
    r.initiallyTicked = ticked;
    r.maybeSentCount = maybeSent;
    return r;
}

// Holds a resolver's answer back until the test lets it go, so that the
// sheet can be looked at while the answer is being recorded.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

struct ResolverCall
{
    QString orderId;
    bool countAsSent = false;
    friend bool operator==(const ResolverCall &, const ResolverCall &) = default;
};

// Pixels of the action colour: the text of a button that can be pressed.
int actionPixels(const QImage &image, const QRect &area)
{
    int found = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            found += qBlue(pixel) > 200 && qRed(pixel) < 140 && qGreen(pixel) < 190;
        }
    }
    return found;
}

QString description(const QListView *list, int r)
{
    return list->model()->index(r, 0).data(Qt::AccessibleDescriptionRole).toString();
}

bool isTicked(const QListView *list, int r)
{
    return list->model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

Order order(const QString &id)
{
    return Order(id, {}, QDateTime(), std::nullopt, u"ev"_s, 1, std::nullopt);
}

QStringList paths(const QString &folder, const QString &id, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(folder + u'/' + id + u'_' + QString::number(i) + u".jpg"_s);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<OrderPickerRow>)

class TestOrderPicker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void cleanup() { m_window.reset(); }

    void rowsFor();
    void photosOnDisk();
    void bandShown_data();
    void bandShown();
    void answer_data();
    void answer();
    void answerAfterClose();
    void keyboard();
    void screenshot();

private:
    std::unique_ptr<QWidget> m_window;
    QWidget *window();
};

QWidget *TestOrderPicker::window()
{
    if (!m_window) {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1200, 800);
        m_window->show();
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the test window did not become active");
    }
    return m_window.get();
}

void TestOrderPicker::rowsFor()
{
    // Maybe-sent photos, and those the order has from another path, count
    // neither for the photos nor for the minimum nor for the first ticks.
    const QList<Order> offered{order(u"1"_s), order(u"2"_s), order(u"3"_s),
                               order(u"4"_s), order(u"5"_s), order(u"6"_s)};
    const QHash<QString, QStringList> photos{{u"1"_s, paths(u"/p"_s, u"1"_s, 2)}, {u"3"_s, paths(u"/p"_s, u"3"_s, 5)},
                                             {u"4"_s, paths(u"/p"_s, u"4"_s, 7)}, {u"5"_s, paths(u"/p"_s, u"5"_s, 8)},
                                             {u"6"_s, paths(u"/p"_s, u"6"_s, 6)}};
    const QHash<QString, qsizetype> maybeSent{{u"1"_s, 3}, {u"2"_s, 6}, {u"3"_s, -1}};
    const QHash<QString, QStringList> elsewhere{{u"4"_s, photos.value(u"4"_s).mid(2, 3)},
                                                {u"5"_s, photos.value(u"5"_s).mid(6)}};
    const QList<OrderPickerRow> rows = OrderPickerSheet::rowsFor(
            offered, [&](const QString &id) { return photos.value(id); }, {{u"6"_s, true}},
            [&](const QString &id) { return maybeSent.value(id); }, [&](const QString &id) { return elsewhere.value(id); });

    QList<OrderPickerRow> expected{row(u"1"_s, 2, 3), row(u"2"_s, 0, 6),       row(u"3"_s, 5, 0, true),
                                   row(u"4"_s, 4, 0), row(u"5"_s, 6, 0, true), row(u"6"_s, 6, 0)};
    expected[0].uncountedPhotos = photos.value(u"1"_s);
    expected[2].uncountedPhotos = photos.value(u"3"_s);
    expected[3].uncountedPhotos = photos.value(u"4"_s);
    expected[3].uncountedPhotos.remove(2, 3);
    expected[3].sentElsewhereCount = 3;
    expected[4].uncountedPhotos = photos.value(u"5"_s).mid(0, 6);
    expected[4].sentElsewhereCount = 2;
    expected[5].uncountedPhotos = photos.value(u"6"_s);
    expected[5].alreadySent = true;
    expected[5].enabled = false;
    QCOMPARE(rows, expected);
    const QStringList shortBy{OrderPickerModel::shortText(rows[0]), OrderPickerModel::shortText(rows[1]),
                              OrderPickerModel::shortText(rows[3]), OrderPickerModel::shortText(rows[4])};
    QCOMPARE(shortBy, (QStringList{u"нужно ещё 3"_s, QString(), u"нужно ещё 1"_s, QString()}));
}

// The files are counted on disk once the sheet is open, without holding the
// window up: a photo deleted since it was chosen does not count, and an order
// left with fewer than five can be neither ticked nor sent.
void TestOrderPicker::photosOnDisk()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QHash<QString, QStringList> photos{{u"30"_s, paths(folder.path(), u"30"_s, 6)},
                                             {u"31"_s, paths(folder.path(), u"31"_s, 7)},
                                             {u"32"_s, paths(folder.path(), u"32"_s, 3)}};
    for (const QStringList &list : photos) {
        for (const QString &path : list) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    for (const QString &path : photos.value(u"30"_s).mid(0, 2))
        QVERIFY(QFile::remove(path));
    // Two of "31" reached the customer from another copy of the card.
    const QList<OrderPickerRow> rows = OrderPickerSheet::rowsFor(
            {order(u"30"_s), order(u"31"_s), order(u"32"_s)}, [&](const QString &id) { return photos.value(id); },
            {}, {}, [&](const QString &id) { return id == u"31"_s ? photos.value(id).mid(5) : QStringList(); });
    auto *sheet = new OrderPickerSheet(window(), rows);
    sheet->finishAnimations();
    QListView *list = sheet->list();
    const auto *model = static_cast<OrderPickerModel *>(list->model());
    const auto tapMark = [&](int r) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->markRect(r).center());
    };

    // Before the answer: the plain counts.
    QVERIFY(model->isCounting(0));
    QCOMPARE(description(list, 0), u"6 фото"_s);
    QCOMPARE(sheet->tickedIds(), (QStringList{u"30"_s, u"31"_s}));
    QCOMPARE(description(list, 2), u"3 фото; нужно ещё 2"_s);
    tapMark(2);
    QCOMPARE(sheet->tickedIds(), (QStringList{u"30"_s, u"31"_s}));

    QTRY_VERIFY(!model->isCounting(0) && !model->isCounting(1) && !model->isCounting(2));
    QCOMPARE(description(list, 0), u"4 фото; нужно ещё 1"_s);
    QCOMPARE(description(list, 1), u"5 фото; уже отправлены из другой папки: 2"_s);
    QCOMPARE(description(list, 2), u"3 фото; нужно ещё 2"_s);
    QCOMPARE(sheet->tickedIds(), QStringList{u"31"_s});
    QCOMPARE(list->visualRect(model->index(1)).height(),
             OrderPickerDelegate::rowHeight + OrderPickerDelegate::sentElsewhereHeight);
    // Neither the mark, the row nor the keyboard ticks an order short of photos.
    tapMark(0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(0)).center());
    list->setCurrentIndex(model->index(0));
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(sheet->tickedIds(), QStringList{u"31"_s});
    for (int r = 0; r < 3; ++r)
        QCOMPARE(bool(model->flags(model->index(r)) & Qt::ItemIsUserCheckable), r == 1);
    tapMark(1);
    QCOMPARE(sheet->tickedIds(), QStringList());
    QVERIFY(!sheet->nextButton()->isEnabled());
    delete sheet;
}

void TestOrderPicker::bandShown_data()
{
    QTest::addColumn<bool>("withResolver");
    QTest::newRow("with a resolver") << true;
    QTest::newRow("without a resolver") << false;
}

void TestOrderPicker::bandShown()
{
    QFETCH(bool, withResolver);
    int calls = 0;
    OrderPickerSheet::Resolver resolve;
    if (withResolver) {
        resolve = [&calls](QString, bool) -> QCoro::Task<std::optional<OrderPickerRow>> {
            ++calls;
            co_return std::nullopt;
        };
    }
    // A plain row, a row with the band, and one whose photos all may have
    // been sent: dimmed, yet its band answers.
    auto *sheet = new OrderPickerSheet(
            window(), {row(u"1"_s, 6, 0, true), row(u"2"_s, 5, 3, false, u"Иванов <b>И.</b>"_s), row(u"3"_s, 0, 4)},
            resolve);
    sheet->finishAnimations();
    QListView *list = sheet->list();
    const auto height = [&](int r) { return list->visualRect(list->model()->index(r, 0)).height(); };
    QCOMPARE(height(0), OrderPickerDelegate::rowHeight);
    QCOMPARE(height(1), OrderPickerDelegate::rowHeight + OrderPickerDelegate::maybeSentHeight);
    QCOMPARE(height(2), OrderPickerDelegate::rowHeight + OrderPickerDelegate::maybeSentHeight);
    QCOMPARE(list->height(), 3 * OrderPickerDelegate::rowHeight + 2 * OrderPickerDelegate::maybeSentHeight);
    QCOMPARE(description(list, 0), u"6 фото"_s);
    QCOMPARE(description(list, 1), u"Иванов <b>И.</b>; 5 фото; Возможно, уже отправлены: 3"_s);
    QCOMPARE(description(list, 2), u"Нет фото; Возможно, уже отправлены: 4"_s);

    const QImage shown = list->viewport()->grab().toImage();
    for (int r = 0; r < 3; ++r) {
        for (const bool countAsSent : {false, true}) {
            const QRect button = sheet->resolveButtonRect(r, countAsSent);
            QCOMPARE(button.isEmpty(), r == 0 || !withResolver);
            if (!button.isEmpty()) {
                QVERIFY(list->visualRect(list->model()->index(r, 0)).contains(button));
                QVERIFY2(actionPixels(shown, button) > 20, "the button's text is drawn");
            }
        }
    }
    // Where the buttons would be, nothing that looks pressable is drawn
    // without a resolver; nor is anything drawn below a plain row's title.
    const QRect row1 = list->visualRect(list->model()->index(1, 0));
    const QRect band(row1.left(), row1.top() + OrderPickerDelegate::rowHeight, row1.width(),
                     OrderPickerDelegate::maybeSentHeight);
    QCOMPARE(actionPixels(shown, band) > 0, withResolver);

    // The buttons of the band answer for the order; the rest of the row
    // still ticks it, the mark too.
    if (withResolver) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->resolveButtonRect(2, true).center());
        QTRY_COMPARE(calls, 1);
        QCOMPARE(sheet->tickedIds(), QStringList{u"1"_s});
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->markRect(1).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->markRect(1).center());
    QCOMPARE(sheet->tickedIds(), (QStringList{u"1"_s, u"2"_s}));
    delete sheet;
}

void TestOrderPicker::answer_data()
{
    QTest::addColumn<int>("clicked"); // the row whose button is pressed
    QTest::addColumn<bool>("countAsSent");
    QTest::addColumn<std::optional<OrderPickerRow>>("answer");
    QTest::addColumn<QList<int>>("heights"); // every row's, once answered
    QTest::addColumn<QStringList>("counts"); // every row's count text, once answered
    QTest::addColumn<QStringList>("ticked");

    const int plain = OrderPickerDelegate::rowHeight;
    const int tall = plain + OrderPickerDelegate::maybeSentHeight;
    // The rows: "20" with 7 photos, ticked; "21" with 6 photos and 3 that may
    // have been sent, ticked by the photographer; "22" with 3 that may have
    // been sent and nothing else; "21" listed twice by the backend.
    QTest::newRow("send again: the count grows, no tick is added")
            << 1 << false << std::optional(row(u"21"_s, 9, 0)) << QList<int>{plain, plain, tall, plain}
            << QStringList{u"7 фото"_s, u"9 фото"_s, u"Нет фото"_s, u"9 фото"_s} << QStringList{u"20"_s, u"21"_s};
    QTest::newRow("count as sent: the band goes, the tick stays")
            << 3 << true << std::optional(row(u"21"_s, 6, 0)) << QList<int>{plain, plain, tall, plain}
            << QStringList{u"7 фото"_s, u"6 фото"_s, u"Нет фото"_s, u"6 фото"_s} << QStringList{u"20"_s, u"21"_s};
    QTest::newRow("send again on an order with nothing else")
            << 2 << false << std::optional(row(u"22"_s, 3, 0)) << QList<int>{plain, tall, plain, tall}
            << QStringList{u"7 фото"_s, u"6 фото"_s, u"3 фото"_s, u"6 фото"_s} << QStringList{u"20"_s, u"21"_s};
    QTest::newRow("no photos left: the tick goes")
            << 1 << true << std::optional(row(u"21"_s, 0, 0)) << QList<int>{plain, plain, tall, plain}
            << QStringList{u"7 фото"_s, u"Нет фото"_s, u"Нет фото"_s, u"Нет фото"_s} << QStringList{u"20"_s};
    QTest::newRow("too few photos left: the tick goes")
            << 1 << true << std::optional(row(u"21"_s, 4, 0)) << QList<int>{plain, plain, tall, plain}
            << QStringList{u"7 фото"_s, u"4 фото"_s, u"Нет фото"_s, u"4 фото"_s} << QStringList{u"20"_s};
    QTest::newRow("still some left: the band stays with the new count")
            << 1 << false << std::optional(row(u"21"_s, 8, 1)) << QList<int>{plain, tall, tall, tall}
            << QStringList{u"7 фото"_s, u"8 фото"_s, u"Нет фото"_s, u"8 фото"_s} << QStringList{u"20"_s, u"21"_s};
    QTest::newRow("the answer could not be recorded")
            << 1 << true << std::optional<OrderPickerRow>() << QList<int>{plain, tall, tall, tall}
            << QStringList{u"7 фото"_s, u"6 фото"_s, u"Нет фото"_s, u"6 фото"_s} << QStringList{u"20"_s, u"21"_s};
}

void TestOrderPicker::answer()
{
    QFETCH(int, clicked);
    QFETCH(bool, countAsSent);
    QFETCH(std::optional<OrderPickerRow>, answer);
    QFETCH(QList<int>, heights);
    QFETCH(QStringList, counts);
    QFETCH(QStringList, ticked);

    Gate gate;
    QList<ResolverCall> calls;
    const auto resolve = [&](QString orderId, bool sent) -> QCoro::Task<std::optional<OrderPickerRow>> {
        calls.append({orderId, sent});
        co_await qCoro(&gate, &Gate::opened);
        co_return answer;
    };
    auto *sheet = new OrderPickerSheet(
            window(), {row(u"20"_s, 7, 0, true), row(u"21"_s, 6, 3), row(u"22"_s, 0, 3), row(u"21"_s, 6, 3)}, resolve);
    sheet->finishAnimations();
    QListView *list = sheet->list();
    const auto click = [&](int r, bool sent) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->resolveButtonRect(r, sent).center());
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->markRect(1).center());
    QCOMPARE(sheet->tickedIds(), (QStringList{u"20"_s, u"21"_s}));
    const QString id = list->model()->index(clicked, 0).data().toString().remove(u"Заказ №"_s);

    click(clicked, countAsSent);
    QCOMPARE(calls, (QList<ResolverCall>{{id, countAsSent}}));
    // While it runs, both buttons of the order (on every row of it) are
    // drawn pale and do nothing, and the run cannot start from counts that
    // are about to change. Other orders still answer.
    QVERIFY(!sheet->nextButton()->isEnabled());
    const QImage waiting = list->viewport()->grab().toImage();
    for (int r = 1; r < 4; ++r) {
        const bool sameOrder = list->model()->index(r, 0).data() == list->model()->index(clicked, 0).data();
        for (const bool sent : {false, true})
            QCOMPARE(actionPixels(waiting, sheet->resolveButtonRect(r, sent)) > 0, !sameOrder);
    }
    click(clicked, !countAsSent);
    click(clicked, countAsSent);
    QCOMPARE(calls.size(), 1);

    gate.open();
    QTRY_VERIFY(sheet->nextButton()->isEnabled() == !ticked.isEmpty());
    QList<int> shownHeights;
    QStringList shownCounts;
    for (int r = 0; r < 4; ++r) {
        shownHeights.append(list->visualRect(list->model()->index(r, 0)).height());
        shownCounts.append(OrderPickerModel::countText(static_cast<OrderPickerModel *>(list->model())->row(r)));
    }
    QCOMPARE(shownHeights, heights);
    QCOMPARE(shownCounts, counts);
    QCOMPARE(sheet->tickedIds(), ticked);
    QCOMPARE(isTicked(list, 1), ticked.contains(u"21"_s));
    int listHeight = 0;
    for (int h : std::as_const(heights))
        listHeight += h;
    QCOMPARE(list->height(), listHeight);

    // Whatever the answer, the buttons that are still there work again.
    const QImage after = list->viewport()->grab().toImage();
    for (int r = 1; r < 4; ++r) {
        const QRect button = sheet->resolveButtonRect(r, true);
        QCOMPARE(button.isEmpty(), heights.at(r) == OrderPickerDelegate::rowHeight);
        if (!button.isEmpty())
            QVERIFY(actionPixels(after, button) > 20);
    }
    if (!answer) {
        click(clicked, !countAsSent);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last(), (ResolverCall{id, !countAsSent}));
        QVERIFY(!sheet->nextButton()->isEnabled());
        gate.open();
        QTRY_VERIFY(sheet->nextButton()->isEnabled());
    }
    delete sheet;
}

void TestOrderPicker::answerAfterClose()
{
    // The sheet may be gone by the time the answer has been recorded.
    Gate gate;
    bool answered = false;
    const auto resolve = [&](QString, bool) -> QCoro::Task<std::optional<OrderPickerRow>> {
        co_await qCoro(&gate, &Gate::opened);
        answered = true;
        co_return row(u"5"_s, 9, 0);
    };
    QCoro::Task<QStringList> task = OrderPickerSheet::pick(window(), {row(u"5"_s, 6, 3, true)}, resolve);
    QPointer sheet = window()->findChild<OrderPickerSheet *>();
    QVERIFY(sheet);
    sheet->finishAnimations();
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->resolveButtonRect(0, false).center());
    QVERIFY(!sheet->nextButton()->isEnabled());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(sheet.isNull());
    QVERIFY(task.isReady());
    QCOMPARE(QCoro::waitFor(task), QStringList());
    gate.open();
    QTRY_VERIFY(answered);
}

void TestOrderPicker::keyboard()
{
    // Tab walks from the focused row through its band's buttons to "Отмена";
    // Space or Enter presses the button the keyboard is on.
    QList<ResolverCall> calls;
    const auto resolve = [&](QString orderId, bool sent) -> QCoro::Task<std::optional<OrderPickerRow>> {
        calls.append({orderId, sent});
        co_return calls.size() == 1 ? std::nullopt : std::optional(row(u"2"_s, 8, 0));
    };
    auto *sheet = new OrderPickerSheet(window(), {row(u"1"_s, 5, 0), row(u"2"_s, 5, 3), row(u"3"_s, 0, 4)}, resolve);
    QListView *list = sheet->list();
    QVERIFY(list->hasFocus());
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };

    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheet->cancelButton());
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), list);
    press(Qt::Key_Return); // "Считать отправленными"; not recorded, so the band stays
    QCOMPARE(calls, (QList<ResolverCall>{{u"2"_s, true}}));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Up); // another row: the keyboard is back on the row itself
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    QCOMPARE(sheet->tickedIds(), QStringList{u"2"_s});
    QCOMPARE(calls.size(), 1);
    press(Qt::Key_Tab);
    press(Qt::Key_Space); // "Отправить снова"
    QCOMPARE(calls, (QList<ResolverCall>{{u"2"_s, true}, {u"2"_s, false}}));
    QCOMPARE(OrderPickerModel::countText(static_cast<OrderPickerModel *>(list->model())->row(1)), u"8 фото"_s);
    // The band is gone, and the keyboard with it.
    press(Qt::Key_Space);
    QCOMPARE(sheet->tickedIds(), QStringList());
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheet->cancelButton());
    // An order whose photos all may have been sent has nothing to tick, yet
    // the keyboard reaches its buttons.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    QCOMPARE(calls.last(), (ResolverCall{u"3"_s, true}));
    delete sheet;
}

void TestOrderPicker::screenshot()
{
    // A picture for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    Gate gate;
    const auto resolve = [&](QString, bool) -> QCoro::Task<std::optional<OrderPickerRow>> {
        co_await qCoro(&gate, &Gate::opened);
        co_return std::nullopt;
    };
    const QString description = u"Выпускной 11 «Б», Смирнова Анна Сергеевна, 2 пакета, печать 10×15"_s;
    // Also an order short of photos, and one with photos sent from another
    // copy of the card.
    OrderPickerRow elsewhere = row(u"1048"_s, 5, 0, false, description);
    elsewhere.sentElsewhereCount = 12;
    auto *sheet = new OrderPickerSheet(
            window(),
            {row(u"1040"_s, 12, 0, true, description), row(u"1041"_s, 2, 3, false, description), row(u"1042"_s, 0, 0),
             row(u"1043"_s, 0, 6, false, description), row(u"1044"_s, 6, 1), row(u"1045"_s, 8, 0, true),
             row(u"1046"_s, 3, 0, false, description), elsewhere},
            resolve);
    sheet->finishAnimations();
    // The last band is shown while its answer is being recorded.
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->resolveButtonRect(4, true).center());
    // And the keyboard is on the second row's first button.
    sheet->list()->setCurrentIndex(sheet->list()->model()->index(1, 0));
    QTest::keyClick(sheet->list(), Qt::Key_Tab);
    QVERIFY(window()->grab().save(folder + u"/order-picker-maybe-sent.png"_s));
    QVERIFY(sheet->list()->viewport()->grab().save(folder + u"/order-picker-maybe-sent-rows.png"_s));
    gate.open();
    delete sheet;
}

QTEST_MAIN(TestOrderPicker)
#include "tst_order_picker.moc"
