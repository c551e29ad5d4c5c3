#include "delivery_run.h"

#include "common/log.h"
#include "common/start_task.h"
#include "common/thread_priority.h"
#include "delivery/bucket_upload.h"
#include "delivery/log_time.h"
#include "delivery/order_registration.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/delivery_client.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString progressStatus(int done, int total)
{
    return u"Загружено фото: %1/%2"_s.arg(done).arg(total);
}

qint64 sum(const QList<qint64> &values)
{
    return std::accumulate(values.cbegin(), values.cend(), qint64(0));
}

} // namespace

DeliveryRun::DeliveryRun(Endpoints endpoints, const OrderProvider &orders, PhotoSetProvider &photoSets,
                         SentLookup orderHasSentPhotos, DemoPreparer prepareDemo, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_orders(&orders)
    , m_photoSets(&photoSets)
    , m_orderHasSentPhotos(std::move(orderHasSentPhotos))
    , m_prepareDemo(std::move(prepareDemo))
    , m_maxInFlight(QThread::idealThreadCount() + 2)
{
    m_pool.setObjectName(u"delivery"_s);
    // Reading photos and making demo copies give way to the UI thread: the
    // photographer works on while a delivery runs.
    m_pool.setThreadPriority(QThread::LowPriority);
    m_publish.setSingleShot(true);
    m_publish.setInterval(100ms);
    connect(&m_publish, &QTimer::timeout, this, &DeliveryRun::publishProgress);
}

DeliveryRun::~DeliveryRun() = default;

void DeliveryRun::requestStop()
{
    if (m_stopRequested)
        return;
    logLine(u"⏹️ [UI] Отправка останавливается по просьбе пользователя"_s);
    m_stopRequested = true;
    if (m_upload)
        m_upload->stop();
}

void DeliveryRun::stopAndDeleteWhenDone()
{
    setParent(nullptr);
    if (!m_running) {
        deleteLater();
        return;
    }
    m_deleteWhenDone = true;
    requestStop();
}

void DeliveryRun::updateProgress(const ProgressUpdate &update)
{
    if (update.status)
        m_progress.status = *update.status;
    if (update.progress)
        m_progress.progress = *update.progress;
    if (update.currentPhoto)
        m_progress.uploadedCount = *update.currentPhoto;
    if (update.orderId)
        m_progress.currentOrderId = *update.orderId;
    publishProgress();
}

void DeliveryRun::bytesMoved()
{
    if (!m_publish.isActive())
        m_publish.start();
}

void DeliveryRun::publishProgress()
{
    m_publish.stop();
    SendProgress &p = m_progress;
    if (p.bytesTotal > 0)
        p.progress = std::clamp(double(p.bytesSent) / double(p.bytesTotal), 0.0, 1.0);
    m_rate.add(m_clock.elapsed(), p.bytesSent);
    const std::optional<double> rate = m_rate.bytesPerSecond();
    p.bitsPerSecond = rate ? std::optional<double>(*rate * 8) : std::nullopt;
    p.secondsLeft = rate
            ? std::optional<qint64>(qint64(double(std::max<qint64>(0, p.bytesTotal - p.bytesSent)) / *rate))
            : std::nullopt;
    Q_EMIT progressChanged(p);
}

std::optional<QList<DeliveryRun::QueuedOrder>> DeliveryRun::takeOrders(const QStringList &pickedOrderIds, bool joining)
{
    if (!m_orders || !m_photoSets)
        return std::nullopt;
    // Candidates in the panel's order, whatever order they were ticked in.
    // An order the panel lists twice, or already in the run, is delivered once.
    QList<Order> candidates;
    QSet<QString> taken(m_held.cbegin(), m_held.cend());
    for (const Order &order : m_orders->orders()) {
        if (pickedOrderIds.contains(order.id()) && !taken.contains(order.id())
            && !(m_orderHasSentPhotos && m_orderHasSentPhotos(order.id()))) {
            candidates.append(order);
            taken.insert(order.id());
        }
    }
    // A picture the order has already, from another copy of it, is not sent
    // again.
    QHash<QString, PhotoSetProvider::PhotosToSend> toSend;
    for (const Order &order : std::as_const(candidates)) {
        const PhotoSetProvider::PhotosToSend &parted =
                *toSend.insert(order.id(), m_photoSets->photosToSend(order.id()));
        const qsizetype count = parted.photos.size();
        if (count < minimumPhotos) {
            Q_EMIT alertRequested(u"Ошибка"_s,
                                  u"Для заказа "_s + order.id() + u" нужно выбрать минимум 5 фото. Сейчас: "_s
                                          + QString::number(count),
                                  u"OK"_s);
            return std::nullopt;
        }
    }
    if (candidates.isEmpty()) {
        logLine(u"⚠️ [UI] Нет заказов для отправки"_s);
        return std::nullopt;
    }

    QList<QueuedOrder> orders;
    int total = 0;
    for (const Order &order : std::as_const(candidates)) {
        const QStringList photos = toSend.value(order.id()).photos;
        const int sentElsewhere = int(toSend.value(order.id()).sentElsewhere.size());
        auto weights = std::make_shared<Weights>();
        weights->future = QtConcurrent::run(&m_pool, [photos] {
            yieldToTheUiThread();
            QList<qint64> bytes;
            bytes.reserve(photos.size());
            for (const QString &path : photos)
                bytes.append(std::max<qint64>(0, QFileInfo(path).size()) + demoBytesGuess);
            return bytes;
        });
        orders.append({order.id(), photos, std::move(weights), sentElsewhere});
        total += int(photos.size());
        logLine(u"📊 [UI] Заказ "_s + order.id() + u": "_s + QString::number(photos.size()) + u" фото для загрузки"_s);
        if (sentElsewhere > 0)
            logLine(u"📎 [UI] Заказ "_s + order.id() + u": "_s + QString::number(sentElsewhere)
                    + u" фото уже отправлены из другой папки, не отправляем повторно"_s);
    }
    if (total == 0 && !joining) {
        logLine(u"⚠️ [UI] Нет фото для отправки"_s);
        Q_EMIT alertRequested(u"Нет фото для отправки"_s, u"Выберите фотографии для отправки"_s, u"OK"_s);
        return std::nullopt;
    }
    return orders;
}

void DeliveryRun::queue(QList<QueuedOrder> orders)
{
    for (QueuedOrder &order : orders) {
        m_progress.totalToUpload += int(order.photos.size());
        ++m_progress.orderCount;
        m_held.append(order.id);
        startTask(countWhenWeighed(order.weights));
        m_queue.push_back(std::move(order));
    }
    Q_EMIT heldOrdersChanged(m_held);
}

QCoro::Task<> DeliveryRun::countWhenWeighed(std::shared_ptr<Weights> weights)
{
    const QPointer<DeliveryRun> self(this);
    co_await weights->future;
    if (self)
        countWeights(*weights);
}

void DeliveryRun::countWeights(Weights &weights)
{
    if (weights.counted)
        return;
    weights.counted = true;
    weights.bytes = weights.future.result();
    m_progress.bytesTotal += sum(weights.bytes);
    bytesMoved();
}

void DeliveryRun::release(const QString &orderId)
{
    if (m_held.removeAll(orderId) > 0)
        Q_EMIT heldOrdersChanged(m_held);
}

bool DeliveryRun::enqueue(QStringList pickedOrderIds)
{
    if (!m_running || m_stopRequested)
        return false;
    std::optional<QList<QueuedOrder>> orders = takeOrders(pickedOrderIds, true);
    if (!orders)
        return false;
    logLine(u"➕ [UI] В очередь отправки добавлено заказов: %1"_s.arg(orders->size()));
    queue(std::move(*orders));
    publishProgress();
    return true;
}

QCoro::Task<> DeliveryRun::run(QStringList pickedOrderIds)
{
    logLine(u"⏱️ [UI] Начало отправки фото. Время: "_s + LogTime::now());
    std::optional<QList<QueuedOrder>> orders = takeOrders(pickedOrderIds, false);
    if (!orders) {
        Q_EMIT finished();
        co_return;
    }
    const int total = std::accumulate(orders->cbegin(), orders->cend(), 0,
                                      [](int n, const QueuedOrder &order) { return n + int(order.photos.size()); });
    logLine(u"🚀 [UI] Начинаем загрузку %1 фото из %2 заказов"_s.arg(total).arg(orders->size()));
    m_progress = SendProgress();
    m_progress.status = u"Подготовка..."_s;
    m_clock.start();
    m_running = true;
    queue(std::move(*orders));

    logLine(u"🎬 [UI] Показываем диалог прогресса"_s);
    Q_EMIT sendingStarted();

    const Result<DeliveryResults> results = co_await processOrders();
    m_running = false;
    m_upload = nullptr;
    const auto deleteIfAsked = qScopeGuard([this] {
        if (m_deleteWhenDone)
            deleteLater();
    });
    if (!results) {
        logLine(u"💥 [UI] Ошибка в основном цикле: "_s + results.error());
        publishProgress();
        Q_EMIT alertRequested(u"Ошибка"_s, u"Произошла ошибка: "_s + results.error(), u"ОК"_s);
        Q_EMIT finished();
        co_return;
    }

    logLine(u"🏁 [UI] Все заказы обработаны, закрываем диалог"_s);
    m_progress.bytesSent = m_progress.bytesTotal;
    updateProgress({.status = u"Завершено"_s, .progress = 1.0});
    logLine(u"📋 [UI] Показываем диалог результатов"_s);
    Q_EMIT resultsReady(*results);
    Q_EMIT finished();
}

QCoro::Task<Result<DeliveryResults>> DeliveryRun::processOrders()
{
    // One client for every request of the run, so connections are reused.
    DeliveryClient client(m_timeouts);
    DeliveryResults results;
    m_processed = 0;
    int number = 0;
    while (!m_queue.empty()) {
        QueuedOrder order = std::move(m_queue.front());
        m_queue.pop_front();
        m_progress.orderNumber = ++number;
        const QString orderId = order.id;
        const int sentElsewhere = order.sentElsewhere;
        const Status done = co_await processOrder(client, std::move(order), results);
        if (sentElsewhere > 0)
            results.noteSentElsewhere(orderId, sentElsewhere);
        release(orderId);
        if (!done) {
            // Nothing else is started; what was queued is let go.
            for (const QueuedOrder &left : m_queue)
                release(left.id);
            m_queue.clear();
            co_return Result<DeliveryResults>::failure(done.error());
        }
    }
    co_return results;
}

QCoro::Task<Status> DeliveryRun::processOrder(DeliveryClient &client, QueuedOrder order, DeliveryResults &results)
{
    const QString &orderId = order.id;
    const QStringList &photos = order.photos;
    const qsizetype n = photos.size();
    const auto fraction = [this](int done) {
        return m_progress.totalToUpload > 0 ? double(done) / m_progress.totalToUpload : 0.0;
    };
    const auto stoppedOrder = [&results, &orderId, n](QList<FailedPhoto> failed = {}) {
        results.insert(orderId, OrderRegistration::stoppedOrder(n), OrderReport{std::move(failed), 0});
    };
    if (m_stopRequested) {
        if (n > 0)
            stoppedOrder();
        m_processed += int(n);
        co_return Status();
    }
    logLine(u"🔄 [UI] Обработка заказа "_s + orderId + u", фото: "_s + QString::number(n));
    if (n == 0)
        co_return Status();

    // The order's bytes: what its photos are reckoned to weigh, put right as
    // each is made ready; once the order is over it counts whole.
    co_await order.weights->future;
    countWeights(*order.weights);
    QList<qint64> expected = order.weights->bytes;
    m_orderBytesTotal = sum(expected);
    m_orderBytesSent = 0;
    const auto settle = qScopeGuard([this] {
        m_progress.bytesSent += std::max<qint64>(0, m_orderBytesTotal - m_orderBytesSent);
        m_orderBytesSent = m_orderBytesTotal;
        bytesMoved();
    });
    updateProgress({.status = u"Получение ссылок для заказа "_s + orderId + u"..."_s, .orderId = orderId});

    BucketUpload upload(m_endpoints, client, m_prepareDemo, m_pool, m_maxInFlight);
    upload.setRetryPolicy(m_retry);
    upload.setByteReport({[this, &expected](int index, qint64 bytes) {
                              if (index < 0 || index >= expected.size())
                                  return;
                              m_orderBytesTotal += bytes - expected.at(index);
                              m_progress.bytesTotal += bytes - expected.at(index);
                              expected[index] = bytes;
                              bytesMoved();
                          },
                          [this](qint64 more) {
                              m_orderBytesSent += more;
                              m_progress.bytesSent += more;
                              bytesMoved();
                          }});
    m_upload = &upload;
    const auto clearUpload = qScopeGuard([this] { m_upload = nullptr; });
    QElapsedTimer slotsAge;
    slotsAge.start();
    // A stop may have come while the photos were weighed.
    std::optional<QList<UploadSlot>> uploadSlots;
    if (!m_stopRequested)
        uploadSlots = co_await upload.getPreSignedUrls(int(n));
    if (m_stopRequested) {
        stoppedOrder();
        m_processed += int(n);
        co_return Status();
    }
    if (!uploadSlots || uploadSlots->size() != n) {
        results.insert(orderId, OrderRegistration::failedOrder(n, u"Не удалось получить ссылки для загрузки"_s));
        m_processed += int(n);
        updateProgress({.progress = fraction(m_processed)});
        co_return Status();
    }

    updateProgress({.status = u"Загрузка фото для заказа "_s + orderId + u"..."_s});
    const int before = m_processed;
    const BucketUpload::Progress onProgress = [this, before, fraction](int done, int) {
        const int x = before + done;
        updateProgress(
                {.status = progressStatus(x, m_progress.totalToUpload), .progress = fraction(x), .currentPhoto = x});
    };
    QList<BucketUpload::Outcome> outcomes = co_await upload.uploadPhotosToBucket(photos, *uploadSlots, onProgress);

    // On a long order the pre-signed URLs may expire before the last
    // photos go: what the bucket refused then gets fresh slots, once.
    QList<qsizetype> refused;
    for (qsizetype k = 0; k < n; ++k) {
        if (outcomes.at(k).refused)
            refused.append(k);
    }
    if (!refused.isEmpty() && !m_stopRequested
        && std::chrono::milliseconds(slotsAge.elapsed()) >= m_slotsAgeForRenewal) {
        logLine(u"🔁 [UI] Заказ "_s + orderId
                + u": хранилище отказало в загрузке %1 фото, берём новые ссылки"_s.arg(refused.size()));
        const std::optional<QList<UploadSlot>> fresh = co_await upload.getPreSignedUrls(int(refused.size()));
        if (fresh && fresh->size() == refused.size() && !m_stopRequested) {
            QStringList again;
            for (const qsizetype k : std::as_const(refused))
                again.append(photos.at(k));
            upload.setByteReport({}); // these photos were counted once already
            const BucketUpload::Progress unreported;
            const QList<BucketUpload::Outcome> retried =
                    co_await upload.uploadPhotosToBucket(again, *fresh, unreported);
            for (qsizetype i = 0; i < refused.size(); ++i) {
                (*uploadSlots)[refused.at(i)] = fresh->at(i);
                outcomes[refused.at(i)] = retried.at(i);
            }
        }
    }

    m_processed += int(n);
    updateProgress(
            {.status = u"Отправка данных в БД для заказа "_s + orderId + u"..."_s, .progress = fraction(m_processed)});

    // Made before the wait: GCC 12 mishandles temporaries built inside a
    // co_await expression.
    const std::function<bool()> stopped = [this] { return m_stopRequested; };
    const std::function<void()> answered = [this, orderId] {
        updateProgress({.status = u"Обработка результатов для заказа "_s + orderId + u"..."_s});
    };
    QCoro::Task<Result<OrderRegistration::Outcome>> registering =
            OrderRegistration::run(upload, m_photoSets, orderId, photos, *uploadSlots, outcomes, stopped, answered);
    const Result<OrderRegistration::Outcome> registered = co_await std::move(registering);
    if (!registered)
        co_return Status::failure(registered.error());
    results.insert(orderId, registered->result, registered->report);
    if (!registered->registered)
        co_return Status();
    const bool success = registered->result.success;
    logLine(u"✅ [UI] Заказ "_s + orderId + u" обработан, результат: "_s + (success ? u"true"_s : u"false"_s));
    co_return Status();
}
