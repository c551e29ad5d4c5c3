#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "screens/send/order_picker_model.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class DeliveryRun;
class Order;
class GalleryState;
class OrderProvider;
class PhotoSetProvider;
class SendProgressDialog;
class QWidget;

// Sending, as the gallery's "Отправить фото" starts it: the order picker,
// then the delivery run behind its progress dialog, then the results. The
// run itself knows no widget; this object opens and closes the dialogs when
// the run says so.
class SendFlow : public QObject
{
    Q_OBJECT
public:
    using RunFactory = std::function<std::unique_ptr<DeliveryRun>()>;

    // `window` is the widget the dialogs open over; the flow lives as long
    // as it does.
    SendFlow(QWidget *window, OrderProvider &orders, PhotoSetProvider &photoSets, GalleryState &state,
             RunFactory makeRun);
    ~SendFlow() override;

    // Offers the panel's orders, then delivers the ticked ones. Completes
    // once the sheet closed without a choice, or once the run has ended.
    QCoro::Task<> selectOrdersAndSend();
    // Delivers the given orders; completes once the results are shown or
    // the checks refused the run.
    QCoro::Task<> sendPhotosToServer(QStringList orderIds);

    // Asked when the window is about to close. Without a run under way it
    // answers true at once. During one it asks whether to stop; on yes it
    // stops the run and waits for it at most `wait` (a registration in
    // flight is awaited that long, else its journal stays), then answers
    // true; on no, false.
    QCoro::Task<bool> stopBeforeClose(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // The run under way, if any (tests).
    DeliveryRun *currentRun() const { return m_run.get(); }
    SendProgressDialog *progressDialog() const;

Q_SIGNALS:
    // A run has ended, however it ended (tests).
    void runEnded();

private:
    void connectRun(DeliveryRun &run);

    QPointer<QWidget> m_window;
    // What a run changed shows at once: the orders (their status) and the
    // filter order's photo-set statuses.
    void refreshAfterRun();
    // The picker's rows for these orders as the selection now stands.
    QList<OrderPickerRow> pickerRows(const QList<Order> &offered) const;
    // The photographer's word on an order's possibly sent photos, and the
    // order's picker row as it then stands; none when it could not be saved.
    QCoro::Task<std::optional<OrderPickerRow>> resolveMaybeSent(QString orderId, bool countAsSent);

    OrderProvider &m_orders;
    PhotoSetProvider &m_photoSets;
    GalleryState &m_state;
    RunFactory m_makeRun;
    std::unique_ptr<DeliveryRun> m_run;
    QPointer<SendProgressDialog> m_progressDialog;
};
