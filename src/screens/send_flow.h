#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class DeliveryRun;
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
    SendFlow(QWidget *window, const OrderProvider &orders, const PhotoSetProvider &photoSets,
             const GalleryState &state, RunFactory makeRun);
    ~SendFlow() override;

    // Offers the panel's orders, then delivers the ticked ones. Completes
    // once the sheet closed without a choice, or once the run has ended.
    QCoro::Task<> selectOrdersAndSend();
    // Delivers the given orders; completes once the results are shown or
    // the checks refused the run.
    QCoro::Task<> sendPhotosToServer(QStringList orderIds);

    // The run under way, if any (tests).
    DeliveryRun *currentRun() const { return m_run.get(); }
    SendProgressDialog *progressDialog() const;

Q_SIGNALS:
    // A run has ended, however it ended (tests).
    void runEnded();

private:
    void connectRun(DeliveryRun &run);

    QPointer<QWidget> m_window;
    const OrderProvider &m_orders;
    const PhotoSetProvider &m_photoSets;
    const GalleryState &m_state;
    RunFactory m_makeRun;
    std::unique_ptr<DeliveryRun> m_run;
    QPointer<SendProgressDialog> m_progressDialog;
};
