// The send dialogs driven like a user would in the offscreen platform: the
// order picker, the progress dialog, the results and the Telegram errors.
#include "app/application.h"
#include "models/order.h"
#include "screens/send/delivery_results_dialog.h"
#include "screens/send/order_picker_sheet.h"
#include "screens/send/send_progress_dialog.h"
#include "screens/send/telegram_errors_dialog.h"
#include "services/photo_service.h"
#include "widgets/colors.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

Order order(const QString &id, std::optional<qint64> statusId = std::nullopt, const QString &description = {})
{
    return Order(id, description, QDateTime(), std::nullopt, u"ev1"_s, statusId, std::nullopt);
}

OrderPickerRow row(const QString &id, qsizetype count, bool alreadySent, bool ticked, const QString &description = {})
{
    OrderPickerRow r;
    r.orderId = id;
    r.description = description;
    r.alreadySent = alreadySent;
    r.setPhotoCount(count);
    r.initiallyTicked = ticked;
    return r;
}

// Paths of photos for an order, as the photo sets give them.
QStringList photoPaths(qsizetype count)
{
    QStringList paths;
    for (qsizetype i = 0; i < count; ++i)
        paths.append(u"/photos/IMG_%1.jpg"_s.arg(i));
    return paths;
}

// Rows whose files were counted on disk already: the sheet looks at none.
QList<OrderPickerRow> counted(QList<OrderPickerRow> rows)
{
    for (OrderPickerRow &r : rows)
        r.uncountedPhotos.clear();
    return rows;
}

// An order whose `uploaded` photos were registered, with the backend's answer
// (a 200 with this body) read as the run reads it.
OrderDeliveryResult answered(qint64 count, qint64 uploaded, const QByteArray &answer)
{
    return OrderDeliveryResult::registeredOrder(count, uploaded,
                                                PhotoService::readRegistration({200, "application/json"_ba, answer}));
}

DeliveryResults results(const QList<std::pair<QString, OrderDeliveryResult>> &entries)
{
    DeliveryResults r;
    for (const auto &[id, result] : entries)
        r.insert(id, result);
    return r;
}

// Every text a dialog shows, as assistive technology reads it.
QStringList texts(const QWidget *in)
{
    QStringList found;
    for (const QLabel *label : in->findChildren<QLabel *>()) {
        if (!label->accessibleName().isEmpty())
            found.append(label->accessibleName());
    }
    return found;
}

template<typename T>
T *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

const QString kNoSlots = u"Не удалось получить ссылки для загрузки"_s;
const QString kLongError = QString(u"Bad Request: chat not found; "_s).repeated(4) + u"abcd"_s; // 120 characters

const OrderDeliveryResult kNotified = answered(6, 6, R"({"success": true, "error": "", "notification_sent": true,
    "telegram_error": null, "chat_id": 5551234, "packet_created": true, "packet_creation_error": null})");
const OrderDeliveryResult kNotNotified = answered(4, 3, R"({"success": true, "error": "", "notification_sent": false,
    "telegram_error": "", "chat_id": null, "packet_created": true})");
const OrderDeliveryResult kFailedNoSlots = OrderDeliveryResult::failedOrder(6, kNoSlots);
const OrderDeliveryResult kStopped = OrderDeliveryResult::stoppedOrder(6, u"Остановлено"_s);

} // namespace

enum class Close { Cancel, Outside, Escape, Next };

class TestSendDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void cleanup();

    void pickerRows_data();
    void pickerRows();
    void pickerTaps();
    void pickerKeyboard();
    void pickerCloses_data();
    void pickerCloses();
    void pickerEmpty();

    void progressLines_data();
    void progressLines();
    void progressClosesOnlyByOwner();

    void totals_data();
    void totals();
    void resultBlocks();
    void aStoppedOrderReadsGrey();
    void shortError();
    void telegramErrorsInBothDialogs();
    void oddValuesAreShownSafely();

    void screenshots();

private:
    std::unique_ptr<QWidget> m_window;
    QWidget *window();
};

QWidget *TestSendDialogs::window()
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

void TestSendDialogs::cleanup()
{
    m_window.reset();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
}

void TestSendDialogs::pickerRows_data()
{
    QTest::addColumn<Order>("offered");
    QTest::addColumn<int>("sentMark"); // -1: no entry
    QTest::addColumn<qsizetype>("photos");
    QTest::addColumn<OrderPickerRow>("expected");
    QTest::addColumn<QString>("countText");

    QTest::newRow("4 photos: one short") << order(u"11"_s, 1, u"Иванов"_s) << -1 << qsizetype(4)
                                         << row(u"11"_s, 4, false, false, u"Иванов"_s) << u"4 фото"_s;
    QTest::newRow("5 photos proposed") << order(u"12"_s) << -1 << qsizetype(5) << row(u"12"_s, 5, false, true)
                                       << u"5 фото"_s;
    QTest::newRow("all delivered") << order(u"13"_s) << -1 << qsizetype(0) << row(u"13"_s, 0, false, false)
                                   << u"Нет фото"_s;
    QTest::newRow("status 2 without entry")
            << order(u"14"_s, 2) << -1 << qsizetype(6) << row(u"14"_s, 6, true, true) << u"6 фото"_s;
    QTest::newRow("entry false beats status 2")
            << order(u"15"_s, 2) << 0 << qsizetype(6) << row(u"15"_s, 6, false, true) << u"6 фото"_s;
    QTest::newRow("entry true") << order(u"16"_s) << 1 << qsizetype(12) << row(u"16"_s, 12, true, false)
                                << u"12 фото"_s;
    QTest::newRow("status 2 without photos")
            << order(u"17"_s, 2) << -1 << qsizetype(0) << row(u"17"_s, 0, true, false) << u"Нет фото"_s;
}

void TestSendDialogs::pickerRows()
{
    QFETCH(Order, offered);
    QFETCH(int, sentMark);
    QFETCH(qsizetype, photos);
    QFETCH(OrderPickerRow, expected);
    QFETCH(QString, countText);
    QHash<QString, bool> marks;
    if (sentMark >= 0)
        marks.insert(offered.id(), sentMark == 1);
    marks.insert(u"other"_s, true);
    const auto photosOf = [&](const QString &id) { return photoPaths(id == offered.id() ? photos : 99); };

    const QList<OrderPickerRow> rows = OrderPickerSheet::rowsFor({offered}, photosOf, marks);
    QCOMPARE(rows.size(), 1);
    expected.uncountedPhotos = photoPaths(photos);
    QCOMPARE(rows.first(), expected);
    QCOMPARE(OrderPickerModel::countText(rows.first()), countText);
}

void TestSendDialogs::pickerTaps()
{
    QList<OrderPickerRow> rows = counted(OrderPickerSheet::rowsFor(
            {order(u"101"_s, 1, u"Пять фото"_s), order(u"102"_s, 1, u"Всё доставлено"_s),
             order(u"103"_s, 2, u"Отправлен раньше"_s)},
            [](const QString &id) { return photoPaths(id == u"101"_s           ? 5
                                                              : id == u"103"_s ? 6
                                                                               : 0); }, {}));
    rows[0].initiallyTicked = false; // left for the photographer to tick
    auto *sheet = new OrderPickerSheet(window(), rows);
    sheet->finishAnimations();
    QListView *list = sheet->list();
    QPushButton *next = sheet->nextButton();
    const auto tapRow = [&](int r) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(r, 0)).center());
    };
    const auto tapMark = [&](int r) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sheet->markRect(r).center());
    };

    // The sent order is proposed; its row is dimmed and only the mark reacts.
    QCOMPARE(sheet->tickedIds(), QStringList{u"103"_s});
    QVERIFY(next->isEnabled());
    tapRow(2);
    QCOMPARE(sheet->tickedIds(), QStringList{u"103"_s});
    tapMark(2);
    QCOMPARE(sheet->tickedIds(), QStringList());
    QVERIFY(!next->isEnabled());

    // An order without photos reacts to nothing.
    tapRow(1);
    tapMark(1);
    QCOMPARE(sheet->tickedIds(), QStringList());

    // Ids come back in the order they were ticked; unticking the last one
    // disables "Далее" again.
    tapRow(0);
    QVERIFY(next->isEnabled());
    tapMark(2);
    QCOMPARE(sheet->tickedIds(), (QStringList{u"101"_s, u"103"_s}));
    tapMark(0);
    tapMark(2);
    QCOMPARE(sheet->tickedIds(), QStringList());
    QVERIFY(!next->isEnabled());
    tapMark(2);
    tapRow(0);
    QCOMPARE(sheet->tickedIds(), (QStringList{u"103"_s, u"101"_s}));

    // What assistive technology reads for each row.
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
    QVERIFY(view);
    QStringList names;
    QStringList checked;
    for (int i = 0; i < view->childCount(); ++i) {
        QAccessibleInterface *item = view->child(i);
        names.append(item->text(QAccessible::Name));
        checked.append(item->state().checked ? u"x"_s : u"-"_s);
    }
    QCOMPARE(names, (QStringList{u"Заказ №101"_s, u"Заказ №102"_s, u"Заказ №103"_s}));
    QCOMPARE(checked, (QStringList{u"x"_s, u"-"_s, u"x"_s}));
    QCOMPARE(list->model()->index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), u"Всё доставлено; Нет фото"_s);
    QCOMPARE(next->accessibleName(), u"Далее"_s);
    QCOMPARE(sheet->cancelButton()->accessibleName(), u"Отмена"_s);
}

void TestSendDialogs::pickerKeyboard()
{
    const QList<OrderPickerRow> rows{row(u"1"_s, 5, false, false), row(u"2"_s, 7, true, false)};
    auto *sheet = new OrderPickerSheet(window(), rows);
    QListView *list = sheet->list();
    QVERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(sheet->tickedIds(), QStringList{u"1"_s});
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(sheet->tickedIds(), (QStringList{u"1"_s, u"2"_s}));
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(sheet->tickedIds(), QStringList{u"2"_s});
    // Tab walks to the buttons; Enter on "Далее" answers.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheet->cancelButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheet->nextButton());
    QSignalSpy finished(sheet, &OrderPickerSheet::finished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toStringList(), QStringList{u"2"_s});
}

void TestSendDialogs::pickerCloses_data()
{
    QTest::addColumn<Close>("how");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Отмена") << Close::Cancel << QStringList();
    QTest::newRow("tap outside") << Close::Outside << QStringList();
    QTest::newRow("Escape") << Close::Escape << QStringList();
    QTest::newRow("Далее") << Close::Next << QStringList{u"7"_s, u"9"_s};
}

void TestSendDialogs::pickerCloses()
{
    QFETCH(Close, how);
    QFETCH(QStringList, expected);
    const QList<OrderPickerRow> rows{row(u"7"_s, 5, false, true), row(u"8"_s, 2, false, false),
                                     row(u"9"_s, 9, false, true)};
    QCoro::Task<QStringList> task = OrderPickerSheet::pick(window(), rows);
    QPointer sheet = window()->findChild<OrderPickerSheet *>();
    QVERIFY(sheet);
    switch (how) {
    case Close::Cancel:
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        break;
    case Close::Outside:
        QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, QPoint(30, 30));
        break;
    case Close::Escape:
        QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
        break;
    case Close::Next:
        QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
        break;
    }
    QTRY_VERIFY(task.isReady());
    QCOMPARE(QCoro::waitFor(task), expected);
    QTRY_VERIFY(sheet.isNull());
}

void TestSendDialogs::pickerEmpty()
{
    QCoro::Task<QStringList> task = OrderPickerSheet::pick(window(), {});
    auto *sheet = window()->findChild<OrderPickerSheet *>();
    QVERIFY(sheet);
    QCOMPARE(sheet->list()->model()->rowCount(), 0);
    QVERIFY(!sheet->nextButton()->isEnabled());
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    QVERIFY(!task.isReady());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(task.isReady());
    QCOMPARE(QCoro::waitFor(task), QStringList());
}

void TestSendDialogs::progressLines_data()
{
    QTest::addColumn<SendProgress>("progress");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("orderLine");
    QTest::addColumn<double>("bar");
    QTest::newRow("first build") << SendProgress{u"Подготовка..."_s, 0, 0, 12, std::nullopt} << u"Подготовка..."_s
                                 << u"0% (0/12)"_s << QString() << 0.0;
    QTest::newRow("middle") << SendProgress{u"Загружено фото: 5/12"_s, 5.0 / 12, 5, 12, u"A-17"_s}
                            << u"Загружено фото: 5/12"_s << u"42% (5/12)"_s << u"Заказ: A-17"_s << 0.417;
    QTest::newRow("empty status") << SendProgress{QString(), 0.5, 6, 12, u"3"_s} << u"Обработка..."_s << u"50% (6/12)"_s
                                  << u"Заказ: 3"_s << 0.5;
    QTest::newRow("above one") << SendProgress{u"Завершено"_s, 1.7, 12, 12, u"3"_s} << u"Завершено"_s
                               << u"100% (12/12)"_s << u"Заказ: 3"_s << 1.0;
    QTest::newRow("below zero") << SendProgress{u"x"_s, -0.3, 0, 12, std::nullopt} << u"x"_s << u"0% (0/12)"_s
                                << QString() << 0.0;
    QTest::newRow("not a number") << SendProgress{u"x"_s, std::nan(""), 0, 0, std::nullopt} << u"x"_s << u"0% (0/0)"_s
                                  << QString() << 0.0;
}

void TestSendDialogs::progressLines()
{
    QFETCH(SendProgress, progress);
    QFETCH(QString, status);
    QFETCH(QString, percent);
    QFETCH(QString, orderLine);
    QFETCH(double, bar);
    SendProgressDialog dialog(window());
    dialog.setProgress({u"before"_s, 0.9, 1, 2, u"old"_s});
    dialog.setProgress(progress);
    QCOMPARE(dialog.statusText(), status);
    QCOMPARE(dialog.percentText(), percent);
    QCOMPARE(dialog.orderText(), orderLine);
    QVERIFY(qAbs(dialog.barFraction() - bar) < 0.001);
    QVERIFY(texts(&dialog).contains(u"Загрузка фотографий"_s));
    QVERIFY(texts(&dialog).contains(percent));
    // One button puts it away, one stops the run.
    QCOMPARE(dialog.findChildren<QPushButton *>().size(), 2);
    QCOMPARE(dialog.minimizeButton()->text(), u"Свернуть"_s);
    QCOMPARE(dialog.stopButton()->text(), u"Остановить"_s);
}

void TestSendDialogs::progressClosesOnlyByOwner()
{
    auto *dialog = new SendProgressDialog(window());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // It holds nothing else back, and Escape, its close button and
    // "Свернуть" only ask its owner to put it away.
    QVERIFY(!dialog->isModal());
    QSignalSpy minimize(dialog, &SendProgressDialog::minimizeRequested);
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    QTest::mouseClick(dialog->minimizeButton(), Qt::LeftButton);
    QCOMPARE(minimize.count(), 3);
    QVERIFY(dialog->isVisible());
    // "Остановить" asks the run to stop and says so; the dialog stays
    // until the run has ended.
    QSignalSpy stop(dialog, &SendProgressDialog::stopRequested);
    QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    QCOMPARE(stop.count(), 1);
    QVERIFY(!dialog->stopButton()->isEnabled());
    QCOMPARE(dialog->stopButton()->text(), u"Останавливаем…"_s);
    QVERIFY(dialog->isVisible());
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->dismiss();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(finished.count(), 1);
    delete dialog;
}

void TestSendDialogs::totals_data()
{
    using Totals = DeliveryResultsDialog::Totals;
    QTest::addColumn<DeliveryResults>("input");
    QTest::addColumn<Totals>("expected");
    QTest::newRow("none") << DeliveryResults() << Totals{};
    QTest::newRow("two of three, one notified")
            << results({{u"1"_s, kNotified}, {u"2"_s, kNotNotified}, {u"17"_s, kFailedNoSlots}})
            << Totals{16, 9, 3, 2, 1, 0};
    QTest::newRow("errors only count for delivered orders")
            << results({{u"1"_s, answered(5, 5, R"({"success": true, "telegram_error": "Forbidden"})")},
                        {u"2"_s, answered(5, 0, R"({"success": false, "telegram_error": "Forbidden"})")},
                        {u"3"_s, answered(0, 0, R"({"success": true, "telegram_error": ""})")}})
            << Totals{10, 5, 3, 2, 0, 1};
    QTest::newRow("odd kinds") << results({{u"1"_s, answered(5, 5, R"({"success": true, "notification_sent": "yes",
                                                                      "telegram_error": 42})")},
                                           {u"2"_s, answered(3, 3, R"([1, 2])")}})
                               << Totals{8, 8, 2, 1, 0, 0};
    QTest::newRow("a stopped order is not delivered")
            << results({{u"1"_s, kNotified}, {u"2"_s, kStopped}}) << Totals{12, 6, 2, 1, 1, 0};
}

void TestSendDialogs::totals()
{
    QFETCH(DeliveryResults, input);
    QFETCH(DeliveryResultsDialog::Totals, expected);
    QCOMPARE(DeliveryResultsDialog::totals(input), expected);
}

void TestSendDialogs::resultBlocks()
{
    const DeliveryResults input =
            results({{u"1"_s, kNotified},
                     {u"2"_s, kNotNotified},
                     {u"17"_s, kFailedNoSlots},
                     {u"4"_s, answered(5, 5, R"({"success": true, "error": "", "notification_sent": true,
                                    "packet_creation_error": "нет цены"})")}});
    DeliveryResultsDialog dialog(window(), input);
    const QStringList shown = texts(&dialog);
    for (const QString &line :
         {u"Результаты отправки"_s, u"Общая статистика:"_s, u"📸 Фото: 14/21"_s, u"📦 Заказы: 3/4"_s,
          u"📱 Telegram: 2/3"_s, u"Заказ 1: 6/6 фото — Успешно"_s, u"Заказ 2: 3/4 фото — Успешно"_s,
          u"Заказ 17: 0/6 фото — Ошибка"_s, u"Ошибка загрузки: "_s + kNoSlots, u"Telegram: ✓ Отправлено"_s,
          u"Telegram: ✗ Не отправлено"_s, u"Chat ID: 5551234"_s, u"Проблема с пакетом"_s, u"Ошибка: нет цены"_s})
        QVERIFY2(shown.contains(line), qPrintable(line));
    QVERIFY(!shown.contains(u"⚠️ Ошибок: 0"_s));
    QVERIFY(!shown.contains(u"Ошибка: "_s)); // the empty Telegram error shows nothing
    QVERIFY(!dialog.detailsButton());
    QCOMPARE(dialog.okButton()->text(), u"ОК"_s);

    // Per order: which boxes its block holds.
    QStringList boxes;
    for (const QFrame *block : dialog.findChildren<QFrame *>(u"resultsOrder"_s)) {
        boxes.append(u"%1 packet:%2 telegram:%3"_s.arg(texts(block).first().section(u':', 0, 0))
                             .arg(block->findChildren<QFrame *>(u"resultsPacketProblem"_s).size())
                             .arg(block->findChildren<QFrame *>(u"resultsTelegram"_s).size()));
    }
    QCOMPARE(boxes,
             (QStringList{u"Заказ 1 packet:0 telegram:1"_s, u"Заказ 2 packet:0 telegram:1"_s,
                          u"Заказ 17 packet:0 telegram:0"_s, u"Заказ 4 packet:1 telegram:1"_s}));
}

void TestSendDialogs::aStoppedOrderReadsGrey()
{
    DeliveryResultsDialog dialog(window(), results({{u"18"_s, kStopped}, {u"17"_s, kFailedNoSlots}}));
    dialog.show();
    const QStringList shown = texts(&dialog);
    QVERIFY(shown.contains(u"Заказ 18: 0/6 фото — Остановлено"_s));
    QVERIFY(shown.contains(u"Заказ 17: 0/6 фото — Ошибка"_s));
    QVERIFY(shown.contains(u"Ошибка загрузки: "_s + kNoSlots));
    QVERIFY(!shown.contains(u"Ошибка загрузки: Остановлено"_s));

    // The photographer chose the stop: nothing of its block is red, its
    // outcome is grey; a failed order beside it keeps its red.
    const QList<QFrame *> blocks = dialog.findChildren<QFrame *>(u"resultsOrder"_s);
    QCOMPARE(blocks.size(), 2);
    const auto redPixels = [](QWidget *widget) {
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int found = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                found += c.red() > c.green() + 80 && c.red() > c.blue() + 80;
            }
        }
        return found;
    };
    QCOMPARE(redPixels(blocks[0]), 0);
    QVERIFY(redPixels(blocks[1]) > 20);
    const QLabel *outcome = blocks[0]->findChildren<QLabel *>().value(0);
    QVERIFY(outcome);
    QVERIFY2(outcome->text().contains(u"color:%1\">Остановлено"_s.arg(QColor::fromRgba(Colors::grey).name())),
             qPrintable(outcome->text()));
}

void TestSendDialogs::shortError()
{
    QCOMPARE(kLongError.size(), 120);
    QCOMPARE(DeliveryResultsDialog::shortError(kLongError), kLongError.left(50) + u"..."_s);
    QCOMPARE(DeliveryResultsDialog::shortError(kLongError.left(50)), kLongError.left(50));
    // An emoji is one character and is never split in half.
    const QString emoji = QString(49, u'a') + u"😀😀"_s;
    QCOMPARE(DeliveryResultsDialog::shortError(emoji), QString(49, u'a') + u"😀..."_s);
}

void TestSendDialogs::telegramErrorsInBothDialogs()
{
    DeliveryResults input;
    input.insert(u"1"_s,
                 answered(6, 6,
                          JsonValue::compact(Json{{"success", true},
                                                  {"notification_sent", false},
                                                  {"telegram_error", kLongError.toStdString()},
                                                  {"chat_id", "@client"},
                                                  {"packet_created", true}})));
    input.insert(u"2"_s, answered(3, 0, R"({"success": false, "error": "Ошибка сервера",
                                           "telegram_error": "Forbidden: bot was blocked by the user"})"));
    input.insert(u"3"_s, kNotified);

    const QList<TelegramErrorsDialog::Item> items = TelegramErrorsDialog::items(input);
    QCOMPARE(items,
             (QList<TelegramErrorsDialog::Item>{{u"1"_s, kLongError, u"@client"_s},
                                                {u"2"_s, u"Forbidden: bot was blocked by the user"_s, std::nullopt}}));

    auto *dialog = DeliveryResultsDialog::open(window(), input);
    QPointer guard(dialog);
    const QStringList shown = texts(dialog);
    QVERIFY(shown.contains(u"⚠️ Ошибок: 1"_s));
    QVERIFY(shown.contains(u"Ошибка: "_s + kLongError.left(50) + u"..."_s));
    QVERIFY(!shown.contains(u"Ошибка: Forbidden: bot was blocked by the user"_s));
    // Escape does not close it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->detailsButton());
    QTest::mouseClick(dialog->detailsButton(), Qt::LeftButton);
    QTRY_VERIFY(guard.isNull());

    TelegramErrorsDialog *errors = shownDialog<TelegramErrorsDialog>();
    QVERIFY(errors);
    const QStringList detailed = texts(errors);
    for (const QString &line : {u"Ошибки Telegram"_s, u"Заказ 1"_s, u"Chat ID: @client"_s, kLongError, u"Заказ 2"_s,
                                u"Forbidden: bot was blocked by the user"_s})
        QVERIFY2(detailed.contains(line), qPrintable(line));
    QCOMPARE(errors->findChildren<QFrame *>(u"telegramError"_s).size(), 2);
    QPointer errorsGuard(errors);
    QTest::keyClick(errors, Qt::Key_Escape);
    QVERIFY(errors->isVisible());
    QTest::mouseClick(errors->okButton(), Qt::LeftButton);
    QTRY_VERIFY(errorsGuard.isNull());

    QCOMPARE(TelegramErrorsDialog::open(window(), results({{u"1"_s, kNotified}})), nullptr);
}

void TestSendDialogs::oddValuesAreShownSafely()
{
    // Not a text: no error line, no item; not a boolean: false.
    const DeliveryResults input = results(
            {{u"5"_s, answered(5, 5, R"({"success": true, "notification_sent": "true", "telegram_error": {"code": 403},
                                    "chat_id": {"id": 7}, "packet_created": 1})")},
             {u"<b>6</b>"_s, answered(1, 0, R"({"success": false, "error": 500})")},
             {u"7"_s, answered(5, 5, R"("not an object")")}});
    DeliveryResultsDialog dialog(window(), input);
    const QStringList shown = texts(&dialog);
    for (const QString &line :
         {u"Заказ 5: 5/5 фото — Успешно"_s, u"Telegram: ✗ Не отправлено"_s, u"Chat ID: {\"id\":7}"_s,
          u"Проблема с пакетом"_s, u"Заказ <b>6</b>: 0/1 фото — Ошибка"_s, u"Заказ 7: 5/5 фото — Ошибка"_s,
          u"Ошибка загрузки: Invalid response format"_s})
        QVERIFY2(shown.contains(line), qPrintable(line));
    QVERIFY(!shown.contains(u"Ошибка загрузки: 500"_s));
    QVERIFY(!dialog.detailsButton());
    QVERIFY(TelegramErrorsDialog::items(input).isEmpty());
}

void TestSendDialogs::screenshots()
{
    // Pictures for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    QList<Order> offered;
    QHash<QString, qsizetype> counts;
    for (int i = 0; i < 300; ++i) {
        const QString id = QString::number(1040 + i);
        offered.append(
                order(id, i % 7 == 3 ? 2 : 1,
                      i % 4 == 1 ? QString() : u"Выпускной 11 «Б», Смирнова Анна Сергеевна, 2 пакета, печать 10×15"_s));
        counts.insert(id, i % 5 == 2 ? 0 : (i * 3) % 14);
    }
    auto *sheet = new OrderPickerSheet(
            window(),
            counted(OrderPickerSheet::rowsFor(offered, [&](const QString &id) { return photoPaths(counts.value(id)); },
                                              {})));
    sheet->finishAnimations();
    QVERIFY(window()->grab().save(folder + u"/dialogs-picker.png"_s));
    delete sheet;

    SendProgressDialog progress(window());
    progress.setProgress({u"Загружено фото: 5/12"_s, 5.0 / 12, 5, 12, u"1043"_s});
    progress.adjustSize();
    QVERIFY(progress.grab().save(folder + u"/dialogs-progress.png"_s));

    DeliveryResults input;
    input.insert(u"1040"_s, kNotified);
    input.insert(u"1041"_s,
                 answered(8, 7,
                          JsonValue::compact(Json{{"success", true},
                                                  {"notification_sent", false},
                                                  {"telegram_error", kLongError.toStdString()},
                                                  {"chat_id", 5550001},
                                                  {"packet_created", false},
                                                  {"packet_creation_error", "price list missing"}})));
    // Stopped while its photos went up: the ones not yet sent are listed.
    input.insert(
            u"1042"_s, kStopped,
            OrderReport{{{u"/photos/IMG_0007.JPG"_s, u"остановлено"_s}, {u"/photos/IMG_0008.JPG"_s, u"остановлено"_s}},
                        0});
    input.insert(u"1043"_s, kFailedNoSlots);
    input.insert(u"1044"_s, answered(3, 0, R"({"success": false, "error": "Ошибка сервера",
                                              "telegram_error": "Forbidden: bot was blocked by the user"})"));
    DeliveryResultsDialog summary(window(), input);
    QVERIFY(summary.grab().save(folder + u"/dialogs-results.png"_s));
    TelegramErrorsDialog errors(window(), TelegramErrorsDialog::items(input));
    QVERIFY(errors.grab().save(folder + u"/dialogs-telegram-errors.png"_s));
}

QTEST_MAIN(TestSendDialogs)
#include "tst_send_dialogs.moc"
