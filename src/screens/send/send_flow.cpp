#include "send_flow.h"

#include "common/start_task.h"
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/send/delivery_results_dialog.h"
#include "providers/gallery_state.h"
#include "screens/send/order_picker_sheet.h"
#include "screens/send/send_progress_dialog.h"
#include "widgets/alert_dialog.h"
#include "common/log.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

SendFlow::SendFlow(QWidget *window, OrderProvider &orders, PhotoSetProvider &photoSets, GalleryState &state,
                   RunFactory makeRun)
    : QObject(window)
    , m_window(window)
    , m_orders(orders)
    , m_photoSets(photoSets)
    , m_state(state)
    , m_makeRun(std::move(makeRun))
{
}

SendFlow::~SendFlow() = default;

QCoro::Task<> SendFlow::selectOrdersAndSend()
{
    QPointer self(this);
    QList<OrderPickerSheet::Row> rows = pickerRows(m_orders.orders());
    QWidget *window = m_window;
    if (!window)
        co_return;
    // Not a coroutine itself: the sheet may drop its resolver while an
    // answer is on its way, and the work must not live in the lambda.
    OrderPickerSheet::Resolver resolve = [this](QString orderId, bool countAsSent) {
        return resolveMaybeSent(std::move(orderId), countAsSent);
    };
    const QStringList picked = co_await OrderPickerSheet::pick(window, std::move(rows), std::move(resolve));
    if (!self || picked.isEmpty())
        co_return;
    co_await sendPhotosToServer(picked);
}

QList<OrderPickerRow> SendFlow::pickerRows(const QList<Order> &offered) const
{
    return OrderPickerSheet::rowsFor(
            offered, [this](const QString &id) { return qsizetype(m_photoSets.selectedUnuploadedPhotos(id).size()); },
            m_state.orderHasSentPhotos(),
            [this](const QString &id) { return qsizetype(m_photoSets.maybeSentPhotos(id).size()); });
}

QCoro::Task<std::optional<OrderPickerRow>> SendFlow::resolveMaybeSent(QString orderId, bool countAsSent)
{
    QPointer self(this);
    const Status written = co_await m_photoSets.resolveMaybeSent(orderId, countAsSent);
    if (!self)
        co_return std::nullopt;
    if (!written) {
        logLine(u"⚠️ [UI] Не удалось записать решение по заказу "_s + orderId + u": "_s + written.error());
        co_return std::nullopt;
    }
    logLine(u"📝 [UI] Заказ "_s + orderId
            + (countAsSent ? u": фото, возможно уже отправленные, считаются отправленными"_s
                           : u": фото, возможно уже отправленные, будут отправлены снова"_s));
    QList<Order> offered;
    for (const Order &order : m_orders.orders()) {
        if (order.id() == orderId) {
            offered.append(order);
            break;
        }
    }
    const QList<OrderPickerSheet::Row> fresh = pickerRows(offered);
    if (fresh.isEmpty())
        co_return std::nullopt;
    co_return fresh.first();
}

QCoro::Task<> SendFlow::sendPhotosToServer(QStringList orderIds)
{
    // The progress dialog is modal, so no second run can start while one
    // works; a run still finishing its last steps keeps its place.
    if (m_run || !m_window)
        co_return;
    QPointer self(this);
    m_run = m_makeRun();
    DeliveryRun *run = m_run.get();
    connectRun(*run);
    co_await run->run(std::move(orderIds));
    if (!self)
        co_return;
    // A run that got past its checks changed what the panel shows.
    const bool sentAnything = run->progress().totalToUpload > 0;
    m_run.reset();
    if (sentAnything)
        refreshAfterRun();
    Q_EMIT runEnded();
}

void SendFlow::refreshAfterRun()
{
    startTask(m_orders.refreshOrders());
    if (const std::optional<QString> &filterOrder = m_state.selectedOrderId())
        startTask(m_state.chooseOrder(*filterOrder));
}

QCoro::Task<bool> SendFlow::stopBeforeClose(std::chrono::milliseconds wait)
{
    if (!m_run)
        co_return true;
    QPointer self(this);
    QMessageBox question(m_window ? m_window->window() : nullptr);
    question.setWindowTitle(u"Отправка"_s);
    question.setTextFormat(Qt::PlainText);
    question.setText(u"Остановить отправку и закрыть программу?"_s);
    QPushButton *stop = question.addButton(u"Остановить и закрыть"_s, QMessageBox::DestructiveRole);
    QPushButton *goOn = question.addButton(u"Продолжить"_s, QMessageBox::RejectRole);
    question.setDefaultButton(goOn);
    question.setEscapeButton(goOn);
    question.setWindowModality(Qt::ApplicationModal);
    question.open();
    co_await qCoro(&question, &QDialog::finished);
    if (!self)
        co_return true;
    if (question.clickedButton() != stop)
        co_return false;
    if (!m_run)
        co_return true;
    m_run->requestStop();
    if (m_progressDialog)
        m_progressDialog->showStopping();
    // Whichever comes first: the run's end or the deadline. Looked at a few
    // times a second; the run object goes away as soon as the run has ended.
    QDeadlineTimer deadline(wait);
    while (self && m_run && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!self)
        co_return true;
    if (!m_run)
        logLine(u"⏹️ [UI] Отправка остановлена, программа закрывается"_s);
    else
        logLine(u"⚠️ [UI] Отправка не закончилась за %1 с: программа закрывается, "
                "неполученные ответы останутся в журнале"_s.arg(double(wait.count()) / 1000.0));
    co_return true;
}

void SendFlow::connectRun(DeliveryRun &run)
{
    connect(&run, &DeliveryRun::alertRequested, this,
            [this](const QString &title, const QString &text, const QString &button) {
                if (m_window)
                    startTask(AlertDialog::show(m_window, title, text, button));
            });
    connect(&run, &DeliveryRun::sendingStarted, this, [this, &run] {
        if (!m_window)
            return;
        auto *dialog = new SendProgressDialog(m_window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setProgress(run.progress());
        connect(dialog, &QDialog::finished, &run, &DeliveryRun::progressDialogClosed);
        connect(dialog, &SendProgressDialog::stopRequested, &run, &DeliveryRun::requestStop);
        m_progressDialog = dialog;
        dialog->open();
    });
    connect(&run, &DeliveryRun::progressChanged, this, [this](const SendProgress &progress) {
        if (m_progressDialog)
            m_progressDialog->setProgress(progress);
    });
    connect(&run, &DeliveryRun::sendingFinished, this, [this] {
        if (m_progressDialog)
            m_progressDialog->dismiss();
    });
    connect(&run, &DeliveryRun::resultsReady, this, [this](const DeliveryResults &results) {
        if (m_window)
            DeliveryResultsDialog::open(m_window, results);
    });
}

SendProgressDialog *SendFlow::progressDialog() const
{
    return m_progressDialog;
}
