#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "delivery/delivery_result.h"
#include "screens/send/delivery_strip.h"
#include "screens/send/order_picker_model.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DeliveryRun;
class Order;
class GalleryState;
class OrderProvider;
class PhotoSetProvider;
class SendProgressDialog;
struct SendProgress;
class QWidget;

// Sending, as the gallery's "Отправить фото" starts it: the order picker,
// then the delivery run, shown in its progress dialog or, put out of the
// way, in a strip of the main window's top bar, then the results. The
// photographer works on meanwhile: the orders a run holds cannot be changed,
// and orders sent during a run join its queue. The run itself knows no
// widget; this object shows what it says.
class SendFlow : public QObject
{
    Q_OBJECT
public:
    using RunFactory = std::function<std::unique_ptr<DeliveryRun>()>;
    // Keeps the computer awake while a run works: called with true when a
    // run starts and false when it ends.
    using KeepAwake = std::function<void(bool)>;

    // `window` is the widget the dialogs open over; the flow lives as long
    // as it does.
    SendFlow(QWidget *window, OrderProvider &orders, PhotoSetProvider &photoSets, GalleryState &state,
             RunFactory makeRun);
    ~SendFlow() override;

    void setKeepAwake(KeepAwake keepAwake) { m_keepAwake = std::move(keepAwake); }

    // Offers the panel's orders, then delivers the ticked ones; during a run
    // they join its queue. Completes once the sheet closed without a choice,
    // once the chosen orders joined a run, or once the run has ended.
    QCoro::Task<> selectOrdersAndSend();
    // Delivers the given orders, or adds them to the run under way;
    // completes once the run has ended (the results are shown or waiting in
    // the strip), once they joined a run, or when the checks refused them.
    QCoro::Task<> sendPhotosToServer(QStringList orderIds);

    // Asked when the window is about to close. Without a run under way it
    // answers true at once. During one it asks whether to stop; on yes it
    // stops the run and waits for it at most `wait` (a registration in
    // flight is awaited that long, else its journal stays), then answers
    // true; on no, false.
    QCoro::Task<bool> stopBeforeClose(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // The strip that shows a run put out of the way; its owner places it.
    DeliveryStrip *strip() const { return m_strip; }
    // The run under way, if any (tests).
    DeliveryRun *currentRun() const { return m_run.get(); }
    SendProgressDialog *progressDialog() const;
    // Puts the progress dialog away into the strip / brings it back.
    void minimize();
    void showProgressDialog();
    // Opens the results of the last run that the strip holds.
    void showResults();

Q_SIGNALS:
    // A run has ended, however it ended (tests).
    void runEnded();

private:
    void connectRun(DeliveryRun &run);
    void runFinished();
    // What a run changed shows at once: the orders (their status) and the
    // filter order's photo-set statuses.
    void refreshAfterRun();
    // The picker's rows for these orders as the selection now stands.
    QList<OrderPickerRow> pickerRows(const QList<Order> &offered) const;
    // The photographer's word on an order's possibly sent photos, and the
    // order's picker row as it then stands; none when it could not be saved.
    QCoro::Task<std::optional<OrderPickerRow>> resolveMaybeSent(QString orderId, bool countAsSent);
    void setProgress(const SendProgress &progress);
    void keepAwake(bool on);

    QPointer<QWidget> m_window;
    OrderProvider &m_orders;
    PhotoSetProvider &m_photoSets;
    GalleryState &m_state;
    RunFactory m_makeRun;
    KeepAwake m_keepAwake;
    bool m_awake = false;
    std::unique_ptr<DeliveryRun> m_run;
    QPointer<SendProgressDialog> m_progressDialog;
    QPointer<DeliveryStrip> m_strip;
    // The results of the last run, while the strip offers them.
    std::optional<DeliveryResults> m_waitingResults;
};
