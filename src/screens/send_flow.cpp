#include "send_flow.h"

#include "common/start_task.h"
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/delivery_results_dialog.h"
#include "screens/gallery_state.h"
#include "screens/order_picker_sheet.h"
#include "screens/send_progress_dialog.h"
#include "widgets/alert_dialog.h"

SendFlow::SendFlow(QWidget *window, const OrderProvider &orders, const PhotoSetProvider &photoSets,
                   const GalleryState &state, RunFactory makeRun)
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
    const auto photoCountOf = [this](const QString &orderId) {
        return qsizetype(m_photoSets.selectedUnuploadedPhotos(orderId).size());
    };
    QList<OrderPickerSheet::Row> rows =
        OrderPickerSheet::rowsFor(m_orders.orders(), photoCountOf, m_state.orderHasSentPhotos());
    QWidget *window = m_window;
    if (!window)
        co_return;
    const QStringList picked = co_await OrderPickerSheet::pick(window, std::move(rows));
    if (!self || picked.isEmpty())
        co_return;
    co_await sendPhotosToServer(picked);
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
    m_run.reset();
    Q_EMIT runEnded();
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
