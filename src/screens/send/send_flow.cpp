#include "send_flow.h"

#include "common/signal_wait.h"
#include "common/start_task.h"
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/send/delivery_results_dialog.h"
#include "providers/gallery_state.h"
#include "screens/send/order_picker_sheet.h"
#include "screens/send/send_progress_dialog.h"
#include "screens/send/delivery_strip.h"
#include "widgets/alert_dialog.h"
#include "common/log.h"

#include <QMessageBox>
#include <QPushButton>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

SendFlow::SendFlow(QWidget *window, OrderProvider &orders, PhotoSetProvider &photoSets, GalleryState &state,
                   RunFactory makeRun)
    : QObject(window)
    , m_window(window)
    , m_orders(orders)
    , m_photoSets(photoSets)
    , m_state(state)
    , m_makeRun(std::move(makeRun))
    , m_strip(new DeliveryStrip)
{
    connect(m_strip, &DeliveryStrip::showRequested, this, &SendFlow::showProgressDialog);
    connect(m_strip, &DeliveryStrip::stopRequested, this, [this] {
        if (m_run)
            m_run->requestStop();
        if (m_progressDialog)
            m_progressDialog->showStopping();
    });
    connect(m_strip, &DeliveryStrip::resultsRequested, this, &SendFlow::showResults);
}

SendFlow::~SendFlow()
{
    // A run still working stops and goes when it has ended; what it
    // learns is still recorded.
    if (m_run)
        m_run.release()->stopAndDeleteWhenDone();
    keepAwake(false);
    if (m_strip && !m_strip->parent())
        delete m_strip;
}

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
    QList<OrderPickerRow> rows = OrderPickerSheet::rowsFor(
            offered, [this](const QString &id) { return m_photoSets.selectedUnuploadedPhotos(id); },
            m_state.orderHasSentPhotos(),
            [this](const QString &id) { return qsizetype(m_photoSets.maybeSentPhotos(id).size()); },
            [this](const QString &id) { return m_photoSets.photosSentElsewhere(id); });
    // What a run holds is on its way: shown, never chosen a second time.
    if (m_run && m_run->isRunning()) {
        for (OrderPickerRow &row : rows) {
            if (m_run->heldOrders().contains(row.orderId))
                OrderPickerSheet::markSending(row);
        }
    }
    return rows;
}

QCoro::Task<std::optional<OrderPickerRow>> SendFlow::resolveMaybeSent(QString orderId, bool countAsSent)
{
    QPointer self(this);
    const Status written = co_await m_photoSets.resolveMaybeSent(orderId, countAsSent);
    if (!self)
        co_return std::nullopt;
    if (!written) {
        logLine(u"⚠️ [UI] Не удалось записать решение по заказу "_s + orderId
                + u": "_s + written.error());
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
    if (!m_window)
        co_return;
    if (m_run) {
        // The run under way takes them at the end of its queue, each
        // checked as a run of its own would be.
        m_run->enqueue(std::move(orderIds));
        co_return;
    }
    QPointer self(this);
    m_run = m_makeRun();
    DeliveryRun *run = m_run.get();
    connectRun(*run);
    co_await run->run(std::move(orderIds));
    if (!self)
        co_return;
    runFinished();
}

void SendFlow::runFinished()
{
    // A run that got past its checks changed what the panel shows.
    const bool sentAnything = m_run && m_run->progress().totalToUpload > 0;
    m_run.reset();
    m_photoSets.setHeldOrders({});
    keepAwake(false);
    if (m_progressDialog)
        m_progressDialog->dismiss();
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
    QWidget *parent = m_window ? m_window->window() : nullptr;
    QMessageBox question(parent);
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
    // Whichever comes first, the run's end or the deadline. A stop can end
    // the run before requestStop() returns: the wait listens from before it.
    QCoro::Task<bool> ended = waitForSignal(this, &SendFlow::runEnded, wait);
    m_run->requestStop();
    if (m_run) {
        if (m_progressDialog)
            m_progressDialog->showStopping();
        if (m_strip)
            m_strip->showStopping();
    }
    co_await std::move(ended);
    if (!self)
        co_return true;
    if (!m_run)
        logLine(u"⏹️ [UI] Отправка остановлена, программа закрывается"_s);
    else
        logLine(u"⚠️ [UI] Отправка не закончилась за %1 с: программа "
                u"закрывается, "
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
        m_waitingResults.reset();
        keepAwake(true);
        if (m_strip)
            m_strip->hide();
        showProgressDialog();
        setProgress(run.progress());
    });
    connect(&run, &DeliveryRun::progressChanged, this, &SendFlow::setProgress);
    connect(&run, &DeliveryRun::heldOrdersChanged, this,
            [this](const QStringList &orders) { m_photoSets.setHeldOrders(orders); });
    connect(&run, &DeliveryRun::resultsReady, this, [this, &run](const DeliveryResults &results) {
        if (m_progressDialog || !m_strip) {
            // Watched to the end: the results follow at once.
            if (m_progressDialog)
                m_progressDialog->dismiss();
            if (m_window)
                DeliveryResultsDialog::open(m_window, results);
            return;
        }
        int failed = 0;
        for (const DeliveryResults::Entry &entry : results.entries()) {
            if (!entry.result.success && !entry.result.stopped)
                ++failed;
        }
        m_waitingResults = results;
        m_strip->showEnded(int(results.size()), failed, run.isStopping());
    });
}

void SendFlow::keepAwake(bool on)
{
    if (on == m_awake)
        return;
    m_awake = on;
    if (m_keepAwake)
        m_keepAwake(on);
}

void SendFlow::setProgress(const SendProgress &progress)
{
    if (m_progressDialog)
        m_progressDialog->setProgress(progress);
    if (m_strip && m_run && m_run->isRunning() && !m_progressDialog)
        m_strip->showRunning(progress);
}

void SendFlow::minimize()
{
    if (!m_progressDialog)
        return;
    m_progressDialog->dismiss();
    if (m_run && m_run->isRunning() && m_strip) {
        m_strip->showRunning(m_run->progress());
        if (m_run->isStopping())
            m_strip->showStopping();
    }
}

void SendFlow::showProgressDialog()
{
    if (!m_window || !m_run || !m_run->isRunning())
        return;
    if (!m_progressDialog) {
        auto *dialog = new SendProgressDialog(m_window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &SendProgressDialog::stopRequested, this, [this] {
            if (m_run)
                m_run->requestStop();
        });
        connect(dialog, &SendProgressDialog::minimizeRequested, this, &SendFlow::minimize);
        connect(dialog, &QDialog::finished, this, [] { logLine(u"🏁 [UI] Диалог прогресса закрыт"_s); });
        m_progressDialog = dialog;
        if (m_run->isStopping())
            dialog->showStopping();
        dialog->setProgress(m_run->progress());
        // Shown, not opened: open() would make it hold the window.
        dialog->show();
    }
    if (m_strip)
        m_strip->hide();
    m_progressDialog->raise();
    m_progressDialog->activateWindow();
}

void SendFlow::showResults()
{
    if (m_strip)
        m_strip->hide();
    if (!m_waitingResults || !m_window)
        return;
    const DeliveryResults results = std::move(*m_waitingResults);
    m_waitingResults.reset();
    DeliveryResultsDialog::open(m_window, results);
}

SendProgressDialog *SendFlow::progressDialog() const
{
    return m_progressDialog;
}
