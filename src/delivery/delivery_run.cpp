#include "delivery_run.h"

#include "common/log.h"
#include "common/start_task.h"
#include "delivery/bucket_upload.h"
#include "delivery/log_time.h"
#include "delivery/photo_id_save.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/delivery_client.h"
#include "services/local_db_service.h"

#include <QThread>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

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

    void updateUi(const ProgressUpdate &update) const
    {
        if (run)
            run->updateUi(update);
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

QCoro::Task<> saveThenTell(PhotoIdSave save, QPointer<DeliveryRun> run, QString orderId,
                           QStringList registeredPaths, Json photoIds)
{
    co_await save.run(orderId, std::move(registeredPaths), std::move(photoIds));
    if (run)
        Q_EMIT run->photoIdsSaved(orderId);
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
      m_maxInFlight(QThread::idealThreadCount() + 2)
{
    m_pool->setObjectName(u"delivery"_s);
}

DeliveryRun::~DeliveryRun() = default;

void DeliveryRun::progressDialogClosed()
{
    logLine(u"🏁 [UI] Диалог прогресса закрыт"_s);
    m_isSending = false;
}

void DeliveryRun::updateUi(const ProgressUpdate &update)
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
    QList<Order> candidates;
    for (const Order &order : m_orders.orders()) {
        if (pickedOrderIds.contains(order.id())
            && !(m_orderHasSentPhotos && m_orderHasSentPhotos(order.id())))
            candidates.append(order);
    }
    for (const Order &order : std::as_const(candidates)) {
        const qsizetype count = m_photoSets.selectedUnuploadedPhotos(order.id()).size();
        if (count < minimumPhotos) {
            Q_EMIT alertRequested(u"Ошибка"_s,
                                  u"Для заказа "_s + order.id() + u" нужно выбрать минимум 5 фото. Сейчас: "_s
                                          + QString::number(count),
                                  u"OK"_s);
            co_return;
        }
    }
    if (candidates.isEmpty()) {
        logLine(u"⚠️ [UI] Нет заказов для отправки"_s);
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
                    m_prepareDemo, m_pool, m_maxInFlight, this};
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
        }
        co_return;
    }

    logLine(u"🏁 [UI] Все заказы обработаны, закрываем диалог"_s);
    context.updateUi({.status = u"Завершено"_s, .progress = 1.0});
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
    if (self)
        Q_EMIT resultsReady(*results);
}

QCoro::Task<Result<DeliveryResults>> DeliveryRun::processOrders(Context &context, PhotoLists photoLists,
                                                                int total)
{
    using R = Result<DeliveryResults>;
    // One client for every request of the run, so connections are reused.
    DeliveryClient client;
    BucketUpload upload(context.endpoints, client, context.prepareDemo, *context.pool, context.maxInFlight);
    DeliveryResults results;
    int processed = 0;

    for (const auto &[orderId, photos] : std::as_const(photoLists)) {
        const qsizetype n = photos.size();
        logLine(u"🔄 [UI] Обработка заказа "_s + orderId + u", фото: "_s + QString::number(n));
        if (n == 0)
            continue;
        context.updateUi({.status = u"Получение ссылок для заказа "_s + orderId + u"..."_s, .orderId = orderId});

        const std::optional<QList<Json>> uploadSlots = co_await upload.getPreSignedUrls(int(n));
        if (!uploadSlots || uploadSlots->size() != n) {
            results.insert(orderId, failedOrder(n, u"Не удалось получить ссылки для загрузки"_s));
            processed += int(n);
            context.updateUi({.progress = double(processed) / total});
            continue;
        }

        context.updateUi({.status = u"Загрузка фото для заказа "_s + orderId + u"..."_s});
        const BucketUpload::Progress onProgress = [&context, processed, total](int done, int) {
            const int x = processed + done;
            context.updateUi({.status = progressStatus(x, total), .progress = double(x) / total, .currentPhoto = x});
        };
        const QList<BucketUpload::Outcome> outcomes =
                co_await upload.uploadPhotosToBucket(photos, *uploadSlots, onProgress);

        processed += int(n);
        context.updateUi({.status = u"Отправка данных в БД для заказа "_s + orderId + u"..."_s,
                          .progress = double(processed) / total});

        // A photo is registered only when both its uploads went through; the
        // paths keep the order of the entries, which the ids will answer.
        QList<BucketUpload::RegistrationEntry> entries;
        QStringList registeredPaths;
        for (qsizetype k = 0; k < n; ++k) {
            if (outcomes.value(k) != std::optional<bool>(true))
                continue;
            const Json &slot = uploadSlots->at(k);
            entries.append({JsonValue::fromJsonString(slot["original"]["key"]),
                            JsonValue::fromJsonString(slot["demo"]["key"])});
            registeredPaths.append(photos.at(k));
        }
        if (entries.isEmpty()) {
            results.insert(orderId, failedOrder(n, u"Не удалось загрузить ни одного фото"_s));
            continue;
        }

        const Json answer = co_await upload.sendPhotoDataToDb(orderId, entries);
        const Json &successValue = JsonValue::member(answer, "success");
        if (!successValue.is_null() && !successValue.is_boolean())
            co_return R::failure(u"\"success\" is not a boolean: "_s + JsonValue::textForm(successValue));
        const bool success = successValue.is_boolean() && successValue.get<bool>();
        const Json &idsValue = JsonValue::member(answer, "photo_ids");
        if (!idsValue.is_null() && !idsValue.is_array())
            co_return R::failure(u"\"photo_ids\" is not a list: "_s + JsonValue::textForm(idsValue));
        const Json photoIds = idsValue.is_array() ? idsValue : Json::array();

        context.updateUi({.status = u"Обработка результатов для заказа "_s + orderId + u"..."_s});
        results.insert(orderId, registeredOrder(n, success, entries.size(), answer));
        if (success && !photoIds.empty()) {
            PhotoIdSave save{context.photoSets, context.database, context.orders, context.gallery};
            startTask(saveThenTell(std::move(save), context.run, orderId, registeredPaths, photoIds));
        }
        logLine(u"✅ [UI] Заказ "_s + orderId + u" обработан, результат: "_s
                + (success ? u"true"_s : u"false"_s));
    }
    co_return results;
}
