// Sending as the photographer does it from the gallery: "Отправить фото"
// offers the panel's orders, the ticked ones go through the delivery behind
// the progress dialog, and the results dialog follows; against the stand-in
// backend, in the offscreen platform.
#include "app/application.h"
#include "common/start_task.h"
#include "screens/send/delivery_results_dialog.h"
#include "providers/gallery_state.h"
#include "screens/send/order_picker_sheet.h"
#include "screens/send/send_flow.h"
#include "screens/send/send_progress_dialog.h"
#include "support/delivery_fixture.h"
#include "widgets/alert_dialog.h"
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/send/delivery_strip.h"
#include "screens/send/order_picker_model.h"
#include "screens/main_screen.h"
#include "support/delivery_photos.h"
#include "support/test_backend.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTest>

#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {

template<typename T>
T *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QStringList labelTexts(const QWidget *in)
{
    QStringList found;
    for (const QLabel *label : in->findChildren<QLabel *>())
        found.append(label->text());
    return found;
}

// The delivery's world with a window over it, and the flow that sends from it.
struct SendWorld
{
    explicit SendWorld(std::function<void()> onMake = {}, DemoPreparer prepare = DemoImage::prepare)
        : state(f.backend.endpoints(), f.orders, f.photoSets)
        , flow(&window, f.orders, f.photoSets, state, [this, onMake, prepare] {
            if (onMake)
                onMake();
            return f.makeRun(prepare);
        })
    {
        window.resize(1024, 768);
        window.show();
    }
    DeliveryFixture f;
    QWidget window;
    GalleryState state;
    SendFlow flow;
};

QCoro::Task<> sendAndNote(SendFlow &flow, QStringList orderIds, bool &done)
{
    co_await flow.sendPhotosToServer(orderIds);
    done = true;
}

QCoro::Task<> pickAndSend(SendFlow &flow, bool &done)
{
    co_await flow.selectOrdersAndSend();
    done = true;
}

// A demo copy slow enough that a run is still under way when the test acts.
DemoPreparer slowly()
{
    return [](const QByteArray &original) {
        QThread::msleep(200);
        return DemoImage::prepare(original);
    };
}

// Programs this process started that have not ended yet.
bool hasChildProcesses()
{
#ifdef Q_OS_LINUX
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + u"/children"_s));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
            return true;
    }
#endif
    return false;
}

QPushButton *buttonNamed(QWidget *in, const QString &text)
{
    for (QPushButton *button : in->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestSendFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void cleanup()
    {
        // Closed first, so that whatever awaits a dialog hears it end.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        }
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget))
                delete widget;
        }
    }

    void pickSendAndSeeResults();
    void closingThePickerSendsNothing();
    void shortOrderIsRefusedWithAnAlert();
    void stoppedFromTheDialog();
    void closingDuringARunAsksFirst_data();
    void closingDuringARunAsksFirst();
    void workingWhileSending();
    void aCloseRequestFromTheWindowManagerIsAnswered();
};

void TestSendFlow::pickSendAndSeeResults()
{
    SendWorld world;
    DeliveryFixture &f = world.f;
    QWidget &window = world.window;
    SendFlow &flow = world.flow;
    const QString first = f.orders.orders().at(0).id();
    const QString second = f.orders.orders().at(1).id();
    f.choose(first, 5);
    f.choose(second, 6);
    // The computer is kept awake from the run's start to its end.
    QList<bool> keptAwake;
    flow.setKeepAwake([&keptAwake](bool on) { keptAwake.append(on); });

    bool done = false;
    startTask(pickAndSend(flow, done));
    OrderPickerSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = window.findChild<OrderPickerSheet *>()));
    sheet->finishAnimations();
    // Both orders have enough photos, so both are proposed.
    QCOMPARE(sheet->tickedIds(), QStringList({first, second}));
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);

    // The progress dialog stands over the window while the run works, and
    // goes once it is over; then the results.
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());
    QCOMPARE(keptAwake, QList<bool>{true});
    QTRY_VERIFY_WITH_TIMEOUT(done, 60'000);
    QCOMPARE(keptAwake, (QList<bool>{true, false}));
    QTRY_VERIFY(!flow.progressDialog());
    DeliveryResultsDialog *results = shownDialog<DeliveryResultsDialog>();
    QVERIFY(results);
    const QStringList texts = labelTexts(results);
    QVERIFY2(texts.contains(u"📸 Фото: 11/11"_s), qPrintable(texts.join(u" | "_s)));
    QVERIFY2(texts.contains(u"📦 Заказы: 2/2"_s), qPrintable(texts.join(u" | "_s)));
    QCOMPARE(f.backend.requestsOf(u"register"_s).size(), 2);

    // Delivered photos count as such: nothing is left to offer for them.
    QTRY_VERIFY(f.photoSets.selectedUnuploadedPhotos(first).isEmpty());
    QTRY_VERIFY(f.photoSets.selectedUnuploadedPhotos(second).isEmpty());
    QVERIFY(!flow.currentRun());
}

void TestSendFlow::closingThePickerSendsNothing()
{
    bool made = false;
    SendWorld world([&] { made = true; });
    DeliveryFixture &f = world.f;
    QWidget &window = world.window;
    SendFlow &flow = world.flow;
    f.choose(f.orders.orders().at(0).id(), 5);

    bool done = false;
    startTask(pickAndSend(flow, done));
    OrderPickerSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = window.findChild<OrderPickerSheet *>()));
    sheet->finishAnimations();
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(done);
    QVERIFY(!made);
    QVERIFY(f.backend.requestsOf(u"slots"_s).isEmpty());
}

void TestSendFlow::shortOrderIsRefusedWithAnAlert()
{
    SendWorld world;
    DeliveryFixture &f = world.f;
    SendFlow &flow = world.flow;
    const QString orderId = f.orders.orders().at(0).id();
    f.choose(orderId, 4);

    QCoro::waitFor(flow.sendPhotosToServer({orderId}));
    AlertDialog *alert = nullptr;
    QTRY_VERIFY((alert = shownDialog<AlertDialog>()));
    QVERIFY(labelTexts(alert).contains(u"Для заказа "_s + orderId + u" нужно выбрать минимум 5 фото. Сейчас: 4"_s));
    QVERIFY(!flow.progressDialog());
    QVERIFY(f.backend.requestsOf(u"slots"_s).isEmpty());
    QPushButton *ok = alert->findChild<QPushButton *>();
    QVERIFY(ok);
    QCOMPARE(ok->text(), u"OK"_s);
    // Closed, the alert goes once whatever waited for it has heard.
    const QPointer<AlertDialog> closing(alert);
    ok->click();
    QTRY_VERIFY(closing.isNull());
}

void TestSendFlow::stoppedFromTheDialog()
{
    SendWorld world({}, slowly());
    DeliveryFixture &f = world.f;
    SendFlow &flow = world.flow;
    const QString first = f.orders.orders().at(0).id();
    const QString second = f.orders.orders().at(1).id();
    f.choose(first, 6);
    f.choose(second, 5);
    const qsizetype ordersLoads = f.backend.requestsOf(u"orders"_s).size();

    bool done = false;
    startTask(sendAndNote(flow, {first, second}, done));
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());
    QTRY_VERIFY(flow.currentRun()->progress().uploadedCount >= 1);
    QTest::mouseClick(flow.progressDialog()->stopButton(), Qt::LeftButton);
    QCOMPARE(flow.progressDialog()->stopButton()->text(), u"Останавливаем…"_s);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30'000);

    DeliveryResultsDialog *results = nullptr;
    QTRY_VERIFY((results = shownDialog<DeliveryResultsDialog>()));
    const QStringList texts = labelTexts(results);
    // Both orders read as stopped, which is no failure to report.
    QCOMPARE(std::count_if(texts.begin(), texts.end(),
                           [](const QString &text) { return text.endsWith(u">Остановлено</span>"_s); }),
             2);
    QVERIFY(!texts.contains(u"Ошибка загрузки: Остановлено"_s));
    QVERIFY(f.backend.requestsOf(u"register"_s).isEmpty());
    // The panel is read again after a run, so it shows what the run changed.
    QTRY_VERIFY(f.backend.requestsOf(u"orders"_s).size() > ordersLoads);
}

void TestSendFlow::closingDuringARunAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("go on") << u"Продолжить"_s;
    QTest::newRow("stop and close") << u"Остановить и закрыть"_s;
}

void TestSendFlow::closingDuringARunAsksFirst()
{
    QFETCH(QString, answer);
    SendWorld world({}, slowly());
    DeliveryFixture &f = world.f;
    SendFlow &flow = world.flow;
    const QString orderId = f.orders.orders().at(0).id();
    f.choose(orderId, 8);

    bool sent = false;
    startTask(sendAndNote(flow, {orderId}, sent));
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());

    std::optional<bool> mayClose;
    const auto ask = [](SendFlow &flow, std::optional<bool> &mayClose) -> QCoro::Task<> {
        mayClose = co_await flow.stopBeforeClose();
    };
    startTask(ask(flow, mayClose));
    QMessageBox *question = nullptr;
    QTRY_VERIFY((question = shownDialog<QMessageBox>()));
    QCOMPARE(question->text(), u"Остановить отправку и закрыть программу?"_s);
    QPushButton *button = buttonNamed(question, answer);
    QVERIFY(button);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(mayClose.has_value(), 20'000);
    if (answer == u"Продолжить") {
        // The run goes on to its end and registers its photos.
        QCOMPARE(*mayClose, false);
        QTRY_VERIFY_WITH_TIMEOUT(sent, 60'000);
        QCOMPARE(f.backend.registeredPhotos().size(), 8);
        return;
    }
    // Answered only once the run has ended: nothing went out after the press.
    QCOMPARE(*mayClose, true);
    QVERIFY(!flow.currentRun() || flow.currentRun()->isStopping());
    QTRY_VERIFY_WITH_TIMEOUT(sent, 30'000);
    QVERIFY(f.backend.requestsOf(u"register"_s).isEmpty());
}

void TestSendFlow::workingWhileSending()
{
    SendWorld world({}, slowly());
    DeliveryFixture &f = world.f;
    SendFlow &flow = world.flow;
    const QString first = f.orders.orders().at(0).id();
    const QString second = f.orders.orders().at(1).id();
    const QString third = f.orders.orders().at(2).id();
    const QStringList firstPhotos = f.choose(first, 5);
    f.choose(second, 5);
    bool done = false;
    startTask(sendAndNote(flow, {first}, done));
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());

    // Put away: the dialog goes, the strip in its place shows the run.
    QTest::mouseClick(flow.progressDialog()->minimizeButton(), Qt::LeftButton);
    QTRY_VERIFY(!flow.progressDialog());
    DeliveryStrip *strip = flow.strip();
    QVERIFY(!strip->isHidden());
    QVERIFY2(strip->text().startsWith(u"Отправка: заказ 1 из 1 · "_s), qPrintable(strip->text()));

    // The order the run holds stays as it was taken; any other can change.
    QVERIFY(f.photoSets.isHeld(first));
    f.photoSets.togglePhotoSelection(first, firstPhotos.at(0));
    QVERIFY(f.photoSets.selectedPhotos(first).contains(firstPhotos.at(0)));
    const QStringList extra = f.choose(third, 1);
    QVERIFY(f.photoSets.selectedPhotos(third).contains(extra.at(0)));

    // Sending again offers the held order as on its way, and adds the
    // chosen one to the run.
    bool picked = false;
    startTask(pickAndSend(flow, picked));
    OrderPickerSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = world.window.findChild<OrderPickerSheet *>()));
    sheet->finishAnimations();
    const auto *model = static_cast<const OrderPickerModel *>(sheet->list()->model());
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->row(i).orderId == first) {
            QVERIFY(model->row(i).sending);
            QCOMPARE(OrderPickerModel::countText(model->row(i)), u"отправляется"_s);
            QVERIFY(!(model->flags(model->index(i)) & Qt::ItemIsEnabled));
        }
    }
    QCOMPARE(sheet->tickedIds(), QStringList({second}));
    QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
    QTRY_VERIFY(picked);
    QVERIFY(!done);
    QCOMPARE(flow.currentRun()->progress().orderCount, 2);
    QTRY_VERIFY(strip->text().contains(u" из 2 · "_s));

    // Its end waits in the strip until the photographer asks.
    QTRY_VERIFY_WITH_TIMEOUT(done, 60'000);
    QCOMPARE(strip->text(), u"Отправка завершена: 2 заказа"_s);
    QVERIFY(!strip->resultsButton()->isHidden());
    QVERIFY(!shownDialog<DeliveryResultsDialog>());
    QVERIFY(!f.photoSets.isHeld(first));
    QTest::mouseClick(strip->resultsButton(), Qt::LeftButton);
    DeliveryResultsDialog *results = nullptr;
    QTRY_VERIFY((results = shownDialog<DeliveryResultsDialog>()));
    QVERIFY(labelTexts(results).contains(u"📦 Заказы: 2/2"_s));
    QVERIFY(strip->isHidden());
    QCOMPARE(f.backend.registeredPhotos().size(), 10);
}

void TestSendFlow::aCloseRequestFromTheWindowManagerIsAnswered()
{
    // The whole program, closed the way a window manager closes it: a close
    // request to the main window while the progress dialog shows.
    TestBackend backend;
    QTemporaryDir dir;
    Application application(backend.endpoints(), dir.filePath(u"vornel_local.db"_s));
    const Status started = QCoro::waitFor(application.start());
    QVERIFY2(started, qPrintable(started.error()));
    // It asks the desktop about the sign-in link's scheme as it starts; that
    // question ends within its limit, and ends before the program here does.
    QTRY_VERIFY_WITH_TIMEOUT(!hasChildProcesses(), 10'000);
    QCoreApplication::processEvents();
    application.orderProvider()->setEventId(u"1"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!application.orderProvider()->orders().isEmpty(), 10'000);
    const QString orderId = application.orderProvider()->orders().at(0).id();
    for (const QString &path : DeliveryPhotos::writePhotos(dir.path(), 5, 0))
        application.photoSetProvider()->togglePhotoSelection(orderId, path);
    backend.setNextResponse(u"slots"_s, {.delayMs = 60'000, .times = -1});
    SendFlow &flow = *application.sendFlow();
    bool sent = false;
    startTask(sendAndNote(flow, {orderId}, sent));
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());

    QWidget *window = application.mainScreen();
    QVERIFY(window->windowHandle());
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
    QMessageBox *question = nullptr;
    QTRY_VERIFY((question = shownDialog<QMessageBox>()));
    QCOMPARE(question->text(), u"Остановить отправку и закрыть программу?"_s);
    QPushButton *stop = buttonNamed(question, u"Остановить и закрыть"_s);
    QVERIFY(stop);
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10'000);
    QTRY_VERIFY(sent);
    QVERIFY(backend.requestsOf(u"register"_s).isEmpty());
    backend.clearOverrides();
}

QTEST_MAIN(TestSendFlow)
#include "tst_send_flow.moc"
