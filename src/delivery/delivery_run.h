#pragma once

#include "delivery/delivery_result.h"
#include "delivery/photo_reader.h"
#include "delivery/send_progress.h"
#include "delivery/transfer_rate.h"
#include "delivery/upload_retry.h"
#include "services/delivery_client.h"
#include "services/endpoints.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class BucketUpload;
class OrderProvider;
class PhotoSetProvider;

// One delivery: checks the picked orders, then for each in turn gets upload
// slots, uploads every photo and its demo copy, registers what went up and
// records the photo ids the backend returns. More orders may join the end of
// the queue while it works. It owns no widget: whoever shows it listens to
// its signals.
//
// The run object must outlive its run() task; an owner that goes first
// hands it over with stopAndDeleteWhenDone(). The state objects may go
// away while it works: what they no longer hold is no longer recorded.
class DeliveryRun : public QObject
{
    Q_OBJECT
public:
    // Whether an order already had its photos sent (such orders are left
    // out); read when the order is taken.
    using SentLookup = std::function<bool(const QString &orderId)>;

    static constexpr int minimumPhotos = 5;
    // What a demo copy is reckoned to weigh until it is made.
    static constexpr qint64 demoBytesGuess = 300 * 1000;

    DeliveryRun(Endpoints endpoints, const OrderProvider &orders, PhotoSetProvider &photoSets,
                SentLookup orderHasSentPhotos, DemoPreparer prepareDemo, QObject *parent = nullptr);
    ~DeliveryRun() override;

    // Completes once the results are out (resultsReady), or earlier when the
    // checks refuse the run or it fails.
    QCoro::Task<> run(QStringList pickedOrderIds);
    // While the run works: the picked orders join the end of its queue, each
    // checked as run() checks them, and delivered exactly as if sent alone.
    // False, with an alert where the checks say so, when nothing was taken.
    bool enqueue(QStringList pickedOrderIds);

    // From the moment the run passed its checks until it has ended.
    bool isRunning() const { return m_running; }
    // Orders the run has taken whose own part is not over yet.
    const QStringList &heldOrders() const { return m_held; }
    const SendProgress &progress() const { return m_progress; }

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
    bool isStopping() const { return m_stopRequested; }
    // For an owner that goes away while the run works: the run stops and
    // deletes itself once it has ended. A run that is not working goes at once.
    void stopAndDeleteWhenDone();

public Q_SLOTS:
    // No new photo or order starts, every request under way is given up and
    // no registration goes out from now on; one already sent is awaited and
    // recorded. Orders that did not finish end as "Остановлено".
    void requestStop();

Q_SIGNALS:
    // A modal alert with one button.
    void alertRequested(const QString &title, const QString &text, const QString &button);
    // The run has passed its checks and starts; progress() says where it stands.
    void sendingStarted();
    void progressChanged(const SendProgress &progress);
    // An order was taken or its part is over.
    void heldOrdersChanged(const QStringList &orders);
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
    // Byte counts change far more often than a screen needs: they are shown
    // a few times a second.
    void bytesMoved();
    void publishProgress();

    // What each photo of an order is reckoned to weigh, found off the UI
    // thread: its file's size and a demo copy's guess.
    struct Weights
    {
        QFuture<QList<qint64>> future;
        QList<qint64> bytes;
        bool counted = false;
    };
    struct QueuedOrder
    {
        QString id;
        QStringList photos;
        std::shared_ptr<Weights> weights;
        // Left out: the order has their pictures from another folder.
        int sentElsewhere = 0;
    };
    // The picked orders that pass the checks, in the panel's order; none
    // (after an alert where one is due) when the run must not take them.
    std::optional<QList<QueuedOrder>> takeOrders(const QStringList &pickedOrderIds, bool joining);
    void queue(QList<QueuedOrder> orders);
    QCoro::Task<> countWhenWeighed(std::shared_ptr<Weights> weights);
    void countWeights(Weights &weights);
    void release(const QString &orderId);

    QCoro::Task<Result<DeliveryResults>> processOrders();
    // One order; a failure is one the run cannot go on from.
    QCoro::Task<Status> processOrder(DeliveryClient &client, QueuedOrder order, DeliveryResults &results);

    Endpoints m_endpoints;
    QPointer<const OrderProvider> m_orders;
    QPointer<PhotoSetProvider> m_photoSets;
    SentLookup m_orderHasSentPhotos;
    DemoPreparer m_prepareDemo;
    QThreadPool m_pool;
    int m_maxInFlight;
    RetryPolicy m_retry;
    std::chrono::milliseconds m_slotsAgeForRenewal = std::chrono::minutes(10);
    DeliveryTimeouts m_timeouts;

    bool m_running = false;
    bool m_stopRequested = false;
    bool m_deleteWhenDone = false;
    std::deque<QueuedOrder> m_queue;
    QStringList m_held;
    BucketUpload *m_upload = nullptr; // the current order's, while one runs

    SendProgress m_progress;
    int m_processed = 0;          // photos of orders past their upload step
    qint64 m_orderBytesTotal = 0; // the current order's, as reckoned so far
    qint64 m_orderBytesSent = 0;
    QElapsedTimer m_clock;
    TransferRate m_rate;
    QTimer m_publish;
};
