#include "delivery_run.h"

#include "common/log.h"
#include "common/start_task.h"
#include "delivery/bucket_upload.h"
#include "delivery/order_registration.h"
#include "delivery/log_time.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/delivery_client.h"
#include "services/local_db_service.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The stop request, shared by the run object and its coroutine: the upload
// under way is told at once, later steps ask before they start.
struct DeliveryRun::Control
{
    bool stopRequested = false;
    BucketUpload *upload = nullptr; // the current order's, while one runs

    void stop()
    {
        stopRequested = true;
        if (upload)
            upload->stop();
    }
};

// What a run needs once it has started, held by the run's coroutine rather
// than by the run object.
struct DeliveryRun::Context
{
    Endpoints endpoints;
    QPointer<const OrderProvider> orders;
    QPointer<PhotoSetProvider> photoSets;
    QPointer<GalleryProvider> gallery;
    QPointer<LocalDbService> database;
    DemoPreparer prepareDemo;
    std::shared_ptr<QThreadPool> pool;
    int maxInFlight;
    QPointer<DeliveryRun> run;
    std::shared_ptr<Control> control;
    DeliveryTimeouts timeouts;
    RetryPolicy retry;
    std::chrono::milliseconds slotsAgeForRenewal;

    void updateProgress(const ProgressUpdate &update) const
    {
        if (run)
            run->updateProgress(update);
    }
};

namespace {

QString progressStatus(int done, int total)
{
    return u"Загружено фото: %1/%2"_s.arg(done).arg(total);
}

} // namespace

DeliveryRun::DeliveryRun(Endpoints endpoints, const OrderProvider &orders, PhotoSetProvider &photoSets,
                         GalleryProvider &gallery, LocalDbService &database, SentLookup orderHasSentPhotos,
                         DemoPreparer prepareDemo, QObject *parent)
    : QObject(parent),
      m_endpoints(std::move(endpoints)),
      m_orders(orders),
      m_photoSets(photoSets),
      m_gallery(gallery),
      m_database(database),
      m_orderHasSentPhotos(std::move(orderHasSentPhotos)),
      m_prepareDemo(std::move(prepareDemo)),
      m_pool(std::make_shared<QThreadPool>()),
      m_maxInFlight(QThread::idealThreadCount() + 2),
      m_control(std::make_shared<Control>())
{
    m_pool->setObjectName(u"delivery"_s);
}

DeliveryRun::~DeliveryRun() = default;

void DeliveryRun::progressDialogClosed()
{
    logLine(u"🏁 [UI] Диалог прогресса закрыт"_s);
    m_isSending = false;
}

void DeliveryRun::requestStop()
{
    if (m_control->stopRequested)
        return;
    logLine(u"⏹️ [UI] Отправка останавливается по просьбе пользователя"_s);
    m_control->stop();
}

bool DeliveryRun::isStopping() const
{
    return m_control->stopRequested;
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
    Q_EMIT progressChanged(m_progress);
}

QCoro::Task<> DeliveryRun::run(QStringList pickedOrderIds)
{
    logLine(u"⏱️ [UI] Начало отправки фото. Время: "_s + LogTime::now());

    // Candidates in the panel's order, whatever order they were ticked in.
    // An order the panel lists twice is still delivered once.
    QList<Order> candidates;
    QSet<QString> taken;
    for (const Order &order : m_orders.orders()) {
        if (pickedOrderIds.contains(order.id()) && !taken.contains(order.id())
            && !(m_orderHasSentPhotos && m_orderHasSentPhotos(order.id()))) {
            candidates.append(order);
            taken.insert(order.id());
        }
    }
    for (const Order &order : std::as_const(candidates)) {
        const qsizetype count = m_photoSets.selectedUnuploadedPhotos(order.id()).size();
        if (count < minimumPhotos) {
            Q_EMIT alertRequested(u"Ошибка"_s,
                                  u"Для заказа "_s + order.id() + u" нужно выбрать минимум 5 фото. Сейчас: "_s
                                          + QString::number(count),
                                  u"OK"_s);
            Q_EMIT finished();
            co_return;
        }
    }
    if (candidates.isEmpty()) {
        logLine(u"⚠️ [UI] Нет заказов для отправки"_s);
        Q_EMIT finished();
        co_return;
    }

    PhotoLists photoLists;
    int total = 0;
    for (const Order &order : std::as_const(candidates)) {
        const QStringList photos = m_photoSets.selectedUnuploadedPhotos(order.id());
        photoLists.append({order.id(), photos});
        total += int(photos.size());
        logLine(u"📊 [UI] Заказ "_s + order.id() + u": "_s + QString::number(photos.size())
                + u" фото для загрузки"_s);
    }
    if (total == 0) {
        logLine(u"⚠️ [UI] Нет фото для отправки"_s);
        Q_EMIT alertRequested(u"Нет фото для отправки"_s, u"Выберите фотографии для отправки"_s, u"OK"_s);
        Q_EMIT finished();
        co_return;
    }

    logLine(u"🚀 [UI] Начинаем загрузку %1 фото из %2 заказов"_s.arg(total).arg(candidates.size()));
    m_progress.progress = 0;
    m_progress.uploadedCount = 0;
    m_progress.totalToUpload = total;
    m_progress.status = u"Подготовка..."_s;
    m_isSending = true;

    logLine(u"🎬 [UI] Показываем диалог прогресса"_s);
    Q_EMIT sendingStarted();

    // From here on nothing of the object is touched without asking whether
    // it is still there.
    Context context{m_endpoints, &m_orders, &m_photoSets, &m_gallery, &m_database,
                    m_prepareDemo, m_pool, m_maxInFlight, this, m_control, m_timeouts,
                    m_retry,       m_slotsAgeForRenewal};
    const QPointer<DeliveryRun> self(this);
    co_await QCoro::sleepFor(100ms);

    const Result<DeliveryResults> results = co_await processOrders(context, std::move(photoLists), total);
    if (!results) {
        logLine(u"💥 [UI] Ошибка в основном цикле: "_s + results.error());
        if (self) {
            Q_EMIT self->sendingFinished();
            self->m_isSending = false;
            Q_EMIT self->progressChanged(self->m_progress);
            Q_EMIT self->alertRequested(u"Ошибка"_s, u"Произошла ошибка: "_s + results.error(), u"ОК"_s);
            Q_EMIT self->finished();
        }
        co_return;
    }

    logLine(u"🏁 [UI] Все заказы обработаны, закрываем диалог"_s);
    context.updateProgress({.status = u"Завершено"_s, .progress = 1.0});
    const bool dialogWasOpen = self && self->m_isSending;
    if (self)
        Q_EMIT self->sendingFinished();
    if (dialogWasOpen)
        co_await QCoro::sleepFor(300ms);
    if (!self)
        co_return;
    m_isSending = false;

    logLine(u"📋 [UI] Показываем диалог результатов"_s);
    co_await QCoro::sleepFor(100ms);
    if (!self)
        co_return;
    Q_EMIT resultsReady(*results);
    Q_EMIT finished();
}

QCoro::Task<Result<DeliveryResults>> DeliveryRun::processOrders(Context &context, PhotoLists photoLists,
                                                                int total)
{
    using R = Result<DeliveryResults>;
    // One client for every request of the run, so connections are reused.
    DeliveryClient client(context.timeouts);
    Control &control = *context.control;
    DeliveryResults results;
    int processed = 0;
    const auto stoppedOrder = [&results](const QString &orderId, qsizetype n, QList<FailedPhoto> failed = {}) {
        results.insert(orderId, OrderRegistration::failedOrder(n, OrderRegistration::stoppedError()), OrderReport{std::move(failed), 0});
    };

    for (const auto &[orderId, photos] : std::as_const(photoLists)) {
        const qsizetype n = photos.size();
        if (control.stopRequested) {
            if (n > 0)
                stoppedOrder(orderId, n);
            continue;
        }
        logLine(u"🔄 [UI] Обработка заказа "_s + orderId + u", фото: "_s + QString::number(n));
        if (n == 0)
            continue;
        context.updateProgress({.status = u"Получение ссылок для заказа "_s + orderId + u"..."_s, .orderId = orderId});

        BucketUpload upload(context.endpoints, client, context.prepareDemo, *context.pool, context.maxInFlight);
        upload.setRetryPolicy(context.retry);
        control.upload = &upload;
        const auto clearUpload = qScopeGuard([&control] { control.upload = nullptr; });
        QElapsedTimer slotsAge;
        slotsAge.start();
        std::optional<QList<UploadSlot>> uploadSlots = co_await upload.getPreSignedUrls(int(n));
        if (control.stopRequested) {
            stoppedOrder(orderId, n);
            processed += int(n);
            continue;
        }
        if (!uploadSlots || uploadSlots->size() != n) {
            results.insert(orderId, OrderRegistration::failedOrder(n, u"Не удалось получить ссылки для загрузки"_s));
            processed += int(n);
            context.updateProgress({.progress = double(processed) / total});
            continue;
        }

        context.updateProgress({.status = u"Загрузка фото для заказа "_s + orderId + u"..."_s});
        const BucketUpload::Progress onProgress = [&context, processed, total](int done, int) {
            const int x = processed + done;
            context.updateProgress({.status = progressStatus(x, total), .progress = double(x) / total, .currentPhoto = x});
        };
        QList<BucketUpload::Outcome> outcomes = co_await upload.uploadPhotosToBucket(photos, *uploadSlots, onProgress);

        // On a long order the pre-signed URLs may expire before the last
        // photos go: what the bucket refused then gets fresh slots, once.
        QList<qsizetype> refused;
        for (qsizetype k = 0; k < n; ++k) {
            if (outcomes.at(k).refused)
                refused.append(k);
        }
        if (!refused.isEmpty() && !control.stopRequested
            && std::chrono::milliseconds(slotsAge.elapsed()) >= context.slotsAgeForRenewal) {
            logLine(u"🔁 [UI] Заказ "_s + orderId + u": хранилище отказало в загрузке %1 фото, берём новые ссылки"_s.arg(
                            refused.size()));
            const std::optional<QList<UploadSlot>> fresh = co_await upload.getPreSignedUrls(int(refused.size()));
            if (fresh && fresh->size() == refused.size() && !control.stopRequested) {
                QStringList again;
                for (const qsizetype k : std::as_const(refused))
                    again.append(photos.at(k));
                const BucketUpload::Progress unreported; // these photos were counted once already
                const QList<BucketUpload::Outcome> retried =
                        co_await upload.uploadPhotosToBucket(again, *fresh, unreported);
                for (qsizetype i = 0; i < refused.size(); ++i) {
                    (*uploadSlots)[refused.at(i)] = fresh->at(i);
                    outcomes[refused.at(i)] = retried.at(i);
                }
            }
        }

        processed += int(n);
        context.updateProgress({.status = u"Отправка данных в БД для заказа "_s + orderId + u"..."_s,
                          .progress = double(processed) / total});

        // Made before the wait: GCC 12 mishandles temporaries built inside a
        // co_await expression.
        const std::function<bool()> stopped = [&control] { return control.stopRequested; };
        const std::function<void()> answered = [&context, orderId] {
            context.updateProgress({.status = u"Обработка результатов для заказа "_s + orderId + u"..."_s});
        };
        QCoro::Task<Result<OrderRegistration::Outcome>> registering = OrderRegistration::run(
                upload, context.photoSets, orderId, photos, *uploadSlots, outcomes, stopped, answered);
        const Result<OrderRegistration::Outcome> registered = co_await std::move(registering);
        if (!registered)
            co_return R::failure(registered.error());
        results.insert(orderId, registered->result, registered->report);
        if (!registered->registered)
            continue;
        // The grid shows the panel's order as it now stands.
        if (registered->recorded && context.orders && context.gallery && context.photoSets
            && context.orders->selectedOrder() && context.orders->selectedOrder()->id() == orderId)
            context.gallery->setSelectedImages(context.photoSets->selectedPhotos(orderId));
        const bool success = registered->result.success;
        logLine(u"✅ [UI] Заказ "_s + orderId + u" обработан, результат: "_s
                + (success ? u"true"_s : u"false"_s));
    }
    co_return results;
}
