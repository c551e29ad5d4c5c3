#include "delivery_run.h"

#include "common/log.h"
#include "common/start_task.h"
#include "delivery/bucket_upload.h"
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
    DeliveryClient *client = nullptr;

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

Json failedOrder(qsizetype count, const QString &error)
{
    Json result = Json::object();
    result["count"] = count;
    result["success"] = false;
    result["error"] = JsonValue::toJson(error);
    return result;
}

// A member as the backend sent it, or the fallback when it is absent.
Json memberOr(const Json &answer, const char *key, Json fallback)
{
    const Json &value = JsonValue::member(answer, key);
    return value.is_null() ? fallback : value;
}

Json registeredOrder(qsizetype count, bool success, qsizetype uploaded, const Json &answer)
{
    Json result = Json::object();
    result["count"] = count;
    result["success"] = success;
    result["error"] = memberOr(answer, "error", "");
    result["uploaded"] = uploaded;
    result["notification_sent"] = memberOr(answer, "notification_sent", false);
    result["telegram_error"] = JsonValue::member(answer, "telegram_error");
    result["chat_id"] = JsonValue::member(answer, "chat_id");
    result["packet_created"] = memberOr(answer, "packet_created", false);
    result["packet_creation_error"] = JsonValue::member(answer, "packet_creation_error");
    result["photos_with_buttons"] = memberOr(answer, "photos_with_buttons_sent", 0);
    result["photos_without_buttons"] = memberOr(answer, "photos_without_buttons", 0);
    return result;
}

QString progressStatus(int done, int total)
{
    return u"Загружено фото: %1/%2"_s.arg(done).arg(total);
}

// The failed photos in the order of the order's own list.
QList<FailedPhoto> orderedLike(const QStringList &photos, const QList<FailedPhoto> &failed)
{
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < photos.size(); ++i)
        position.insert(photos.at(i), i);
    QList<FailedPhoto> out = failed;
    std::stable_sort(out.begin(), out.end(), [&position](const FailedPhoto &a, const FailedPhoto &b) {
        return position.value(a.path) < position.value(b.path);
    });
    return out;
}

QString stoppedError()
{
    return u"Остановлено"_s;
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
    control.client = &client;
    DeliveryResults results;
    int processed = 0;
    const auto stoppedOrder = [&results](const QString &orderId, qsizetype n, QList<FailedPhoto> failed = {}) {
        results.insert(orderId, failedOrder(n, stoppedError()), OrderReport{std::move(failed), 0});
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
            results.insert(orderId, failedOrder(n, u"Не удалось получить ссылки для загрузки"_s));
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
                const QList<BucketUpload::Outcome> retried = co_await upload.uploadPhotosToBucket(again, *fresh, {});
                for (qsizetype i = 0; i < refused.size(); ++i) {
                    (*uploadSlots)[refused.at(i)] = fresh->at(i);
                    outcomes[refused.at(i)] = retried.at(i);
                }
            }
        }

        processed += int(n);
        context.updateProgress({.status = u"Отправка данных в БД для заказа "_s + orderId + u"..."_s,
                          .progress = double(processed) / total});

        // A photo is registered only when both its uploads went through; the
        // paths keep the order of the entries, which the ids will answer.
        QList<BucketUpload::RegistrationEntry> entries;
        QList<JournalEntry> journal;
        QStringList registeredPaths;
        QList<FailedPhoto> failed;
        for (qsizetype k = 0; k < n; ++k) {
            const BucketUpload::Outcome &outcome = outcomes.at(k);
            if (!outcome.isUploaded()) {
                failed.append({photos.at(k), outcome.reason});
                continue;
            }
            const UploadSlot &slot = uploadSlots->at(k);
            entries.append({slot.original.key, slot.demo.key});
            journal.append({photos.at(k), slot.original.key, slot.demo.key});
            registeredPaths.append(photos.at(k));
        }
        // Once stopped, nothing is announced: the uploads stay in the bucket
        // unregistered and the photos go out with a later run.
        if (control.stopRequested) {
            for (const QString &path : std::as_const(registeredPaths))
                failed.append({path, BucketUpload::stoppedReason()});
            stoppedOrder(orderId, n, orderedLike(photos, failed));
            continue;
        }
        if (entries.isEmpty()) {
            results.insert(orderId, failedOrder(n, u"Не удалось загрузить ни одного фото"_s), OrderReport{failed, 0});
            continue;
        }

        // The journal is in the file before the request leaves: if the
        // program dies before the answer is recorded, these photos are shown
        // as possibly sent instead of going out a second time.
        Status journalled = Status::failure(u"the selection has been closed"_s);
        if (context.photoSets)
            journalled = co_await context.photoSets->journalRegistration(orderId, journal);
        if (journalled && control.stopRequested && context.photoSets) {
            // Stopped while the journal was written: nothing went out.
            co_await context.photoSets->recordDelivery(orderId, registeredPaths, {});
            for (const QString &path : std::as_const(registeredPaths))
                failed.append({path, BucketUpload::stoppedReason()});
            stoppedOrder(orderId, n, orderedLike(photos, failed));
            continue;
        }
        if (!journalled) {
            logLine(u"⚠️ [UI] Не удалось записать журнал отправки: "_s + journalled.error());
            for (const QString &path : std::as_const(registeredPaths))
                failed.append({path, u"не удалось записать журнал отправки"_s});
            results.insert(orderId,
                           failedOrder(n, u"Не удалось записать журнал отправки: "_s + journalled.error()),
                           OrderReport{orderedLike(photos, failed), 0});
            continue;
        }

        const PhotoService::Registration registration = co_await upload.sendPhotoDataToDb(orderId, entries);
        const Json &answer = registration.result;
        const Json &successValue = JsonValue::member(answer, "success");
        const Json &idsValue = JsonValue::member(answer, "photo_ids");
        QString malformed;
        if (!successValue.is_null() && !successValue.is_boolean())
            malformed = u"\"success\" is not a boolean: "_s + JsonValue::textForm(successValue);
        else if (!idsValue.is_null() && !idsValue.is_array())
            malformed = u"\"photo_ids\" is not a list: "_s + JsonValue::textForm(idsValue);
        if (!malformed.isEmpty()) {
            // An answer was read, so nothing is possibly sent: it confirmed
            // no photo.
            if (context.photoSets)
                co_await context.photoSets->recordDelivery(orderId, registeredPaths, {});
            co_return R::failure(malformed);
        }
        const bool success = successValue.is_boolean() && successValue.get<bool>();
        const Json photoIds = idsValue.is_array() ? idsValue : Json::array();

        context.updateProgress({.status = u"Обработка результатов для заказа "_s + orderId + u"..."_s});
        OrderReport report;
        if (registration.kind == PhotoService::Registration::Kind::Failure) {
            // No answer could be read: the backend may have registered the
            // photos and told the customer. The journal stays.
            for (const QString &path : std::as_const(registeredPaths))
                failed.append({path, u"нет ответа сервера: возможно, уже отправлены"_s});
        } else {
            // The i-th id belongs to the i-th registered path; a photo without
            // one stays undelivered.
            QList<std::optional<QString>> ids(registeredPaths.size());
            if (success) {
                for (qsizetype i = 0; i < registeredPaths.size(); ++i) {
                    const Json &id = i < qsizetype(photoIds.size()) ? photoIds.at(size_t(i)) : Json();
                    if (id.is_null()) {
                        failed.append({registeredPaths.at(i), u"не подтверждено сервером"_s});
                        ++report.unconfirmed;
                        continue;
                    }
                    ids[i] = JsonValue::textForm(id);
                }
            } else {
                for (const QString &path : std::as_const(registeredPaths))
                    failed.append({path, u"сервер не принял: "_s + JsonValue::textForm(memberOr(answer, "error", ""))});
            }
            if (report.unconfirmed > 0)
                logLine(u"⚠️ [UI] Заказ "_s + orderId + u": сервер не подтвердил фото: "_s
                        + QString::number(report.unconfirmed));
            // Committed before the run goes on: once the results are shown,
            // a quit or a crash cannot send these photos again.
            Status recorded = Status::failure(u"the selection has been closed"_s);
            if (context.photoSets)
                recorded = co_await context.photoSets->recordDelivery(orderId, registeredPaths, ids);
            if (!recorded)
                logLine(u"⚠️ [UI] Ошибка при фоновом сохранении: "_s + recorded.error());
            else if (context.orders && context.gallery && context.photoSets && context.orders->selectedOrder()
                     && context.orders->selectedOrder()->id() == orderId)
                context.gallery->setSelectedImages(context.photoSets->selectedPhotos(orderId));
        }
        report.failedPhotos = orderedLike(photos, failed);
        results.insert(orderId, registeredOrder(n, success, entries.size(), answer), report);
        logLine(u"✅ [UI] Заказ "_s + orderId + u" обработан, результат: "_s
                + (success ? u"true"_s : u"false"_s));
    }
    control.client = nullptr;
    co_return results;
}
