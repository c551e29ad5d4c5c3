#pragma once

#include "delivery/delivery_result.h"
#include "delivery/photo_reader.h"
#include "delivery/send_progress.h"
#include "delivery/upload_retry.h"
#include "services/delivery_client.h"
#include "services/endpoints.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BucketUpload;
class GalleryProvider;
class LocalDbService;
class OrderProvider;
class PhotoSetProvider;

// One delivery: checks the picked orders, then for each in turn gets upload
// slots, uploads every photo and its demo copy, registers what went up and
// records the photo ids the backend returns. It owns no widget: the screen
// that owns it opens and closes the dialogs when the signals say so.
//
// The state objects and the database must outlive the run. The run object
// itself may go away while it works (its screen closed): the network work
// still goes to its end and delivered photos are still recorded, only the
// signals stop.
class DeliveryRun : public QObject
{
    Q_OBJECT
public:
    // Whether an order already had its photos sent (such orders are left
    // out); read once per run.
    using SentLookup = std::function<bool(const QString &orderId)>;

    static constexpr int minimumPhotos = 5;

    DeliveryRun(Endpoints endpoints, const OrderProvider &orders, PhotoSetProvider &photoSets,
                GalleryProvider &gallery, LocalDbService &database, SentLookup orderHasSentPhotos,
                DemoPreparer prepareDemo, QObject *parent = nullptr);
    ~DeliveryRun() override;

    // Completes once the results are out (resultsReady), or earlier when the
    // checks refuse the run or it fails.
    QCoro::Task<> run(QStringList pickedOrderIds);

    const SendProgress &progress() const { return m_progress; }
    // From the moment the progress dialog is about to open until it closes.
    bool isSending() const { return m_isSending; }

    // How many photos may be between reading and the end of their uploads at
    // once; by default a little more than the cores, so that uploads overlap
    // the preparation of the next photos.
    void setMaxPhotosInFlight(int count) { m_maxInFlight = count; }
    // Whether a bucket upload that failed for a passing reason (a lost
    // connection, a time-out, a busy server) is tried again; on by default.
    void setUploadRetries(bool on) { m_retry.enabled = on; }
    void setRetryPolicy(RetryPolicy policy) { m_retry = std::move(policy); }
    // Slots older than this whose uploads the bucket refuses (403) have
    // probably expired: the refused photos get fresh slots, once per order.
    void setSlotsAgeForRenewal(std::chrono::milliseconds age) { m_slotsAgeForRenewal = age; }
    // The run's client's time limits (tests shorten them).
    void setClientTimeouts(DeliveryTimeouts timeouts) { m_timeouts = timeouts; }

    // Whether a stop was asked for.
    bool isStopping() const;

public Q_SLOTS:
    // The owner calls this when the progress dialog has closed, however it
    // closed.
    void progressDialogClosed();
    // No new photo or order starts, uploads under way are given up and no
    // registration goes out from now on; one already sent is awaited and
    // recorded. Orders that did not finish end as "Остановлено".
    void requestStop();

Q_SIGNALS:
    // A modal alert with one button.
    void alertRequested(const QString &title, const QString &text, const QString &button);
    // Open the progress dialog now; progress() says what it shows first.
    void sendingStarted();
    void progressChanged(const SendProgress &progress);
    // Close the progress dialog if it is still open.
    void sendingFinished();
    void resultsReady(const DeliveryResults &results);
    // The run is over, however it ended (refused, failed, stopped or done),
    // and everything it learnt is in the link database.
    void finished();

private:
    struct ProgressUpdate
    {
        std::optional<QString> status = std::nullopt;
        std::optional<double> progress = std::nullopt;
        std::optional<int> currentPhoto = std::nullopt;
        std::optional<QString> orderId = std::nullopt;
    };
    void updateProgress(const ProgressUpdate &update);

    struct Context;
    struct Control;
    using PhotoLists = QList<std::pair<QString, QStringList>>;
    // The orders processed one after another; a failure is one the run
    // cannot go on from. Works from the context only, since the run object
    // may be gone before it ends.
    static QCoro::Task<Result<DeliveryResults>> processOrders(Context &context, PhotoLists photoLists,
                                                              int total);

    Endpoints m_endpoints;
    const OrderProvider &m_orders;
    PhotoSetProvider &m_photoSets;
    GalleryProvider &m_gallery;
    LocalDbService &m_database;
    SentLookup m_orderHasSentPhotos;
    DemoPreparer m_prepareDemo;
    // Shared with a run under way, which may outlive this object.
    std::shared_ptr<QThreadPool> m_pool;
    int m_maxInFlight;
    RetryPolicy m_retry;
    std::chrono::milliseconds m_slotsAgeForRenewal = std::chrono::minutes(10);
    DeliveryTimeouts m_timeouts;

    SendProgress m_progress;
    bool m_isSending = false;
    // Shared with a run under way, which may outlive this object.
    std::shared_ptr<Control> m_control;
};
