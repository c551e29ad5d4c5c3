#include "bucket_upload.h"

#include "common/log.h"
#include "delivery/log_time.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What may be written of a pre-signed URL: everything before its query.
QString withoutQuery(const QString &url)
{
    qsizetype end = url.indexOf(u'?');
    const qsizetype fragment = url.indexOf(u'#');
    if (end < 0 || (fragment >= 0 && fragment < end))
        end = fragment;
    return end < 0 ? url : url.left(end);
}

// The two halves of a slot, judged before anything is read or sent.
struct SlotTargets
{
    QString originalUrl;
    QString demoUrl;
};

Result<SlotTargets> targetsOf(const Json &slot)
{
    for (const char *half : {"original", "demo"}) {
        const Json &part = JsonValue::member(slot, half);
        if (!part.is_object() || !JsonValue::member(part, "url").is_string()
            || !JsonValue::member(part, "key").is_string())
            return Result<SlotTargets>::failure(
                    u"the upload slot has no text \"url\" and \"key\" under \"%1\""_s.arg(
                            QString::fromLatin1(half)));
    }
    return SlotTargets{JsonValue::fromJsonString(slot["original"]["url"]),
                       JsonValue::fromJsonString(slot["demo"]["url"])};
}

} // namespace

struct BucketUpload::OrderUpload
{
    QStringList paths;
    QList<Json> uploadSlots;
    Progress progress;
    QList<Outcome> outcomes;
    int next = 0;
    int finished = 0;
};

BucketUpload::BucketUpload(Endpoints endpoints, DeliveryClient &client, DemoPreparer prepare,
                           QThreadPool &pool, int maxInFlight)
    : m_endpoints(std::move(endpoints)),
      m_client(client),
      m_photos(m_endpoints, client),
      m_prepare(std::move(prepare)),
      m_pool(pool),
      m_maxInFlight(std::max(1, maxInFlight))
{
}

QCoro::Task<std::optional<QList<Json>>> BucketUpload::getPreSignedUrls(int count)
{
    auto uploadSlots = co_await m_photos.requestUploadSlots(count);
    if (!uploadSlots) {
        logLine(u"Ошибка при получении pre-signed URLs: "_s + uploadSlots.error());
        co_return std::nullopt;
    }
    co_return std::move(uploadSlots).value();
}

QCoro::Task<QList<BucketUpload::Outcome>> BucketUpload::uploadPhotosToBucket(QStringList paths,
                                                                              QList<Json> uploadSlots,
                                                                              Progress progress)
{
    OrderUpload order{paths, std::move(uploadSlots), std::move(progress),
                      QList<Outcome>(paths.size()), 0, 0};
    // A few lanes, each taking the next photo when its last one is done: the
    // outcomes are written by index, so the order they finish in is free.
    const int lanes = int(std::min<qsizetype>(m_maxInFlight, paths.size()));
    std::vector<QCoro::Task<>> running;
    running.reserve(size_t(lanes));
    for (int i = 0; i < lanes; ++i)
        running.push_back(lane(order));
    for (QCoro::Task<> &task : running)
        co_await std::move(task);
    co_return order.outcomes;
}

QCoro::Task<> BucketUpload::lane(OrderUpload &order)
{
    while (order.next < order.paths.size()) {
        const int index = order.next++;
        // A path without a slot is passed over, as if it had not been sent.
        if (index < order.uploadSlots.size()) {
            const Json slot = order.uploadSlots.at(index);
            order.outcomes[index] = co_await photoTask(order.paths.at(index), slot);
        }
        ++order.finished;
        if (order.progress)
            order.progress(order.finished, int(order.paths.size()));
    }
}

QCoro::Task<BucketUpload::Outcome> BucketUpload::photoTask(QString path, Json slot)
{
    const auto failed = [&path](const QString &error) {
        logLine(u"Ошибка при загрузке фото "_s + path + u": "_s + error);
    };
    // The file's existence is asked first: a photo gone from disk is only
    // counted, never reported.
    const DemoPreparer prepare = m_prepare;
    QFuture<PreparedPhoto> reading = QtConcurrent::run(&m_pool, [path, prepare] {
        return PhotoReader::readAndPrepare(path, prepare);
    });
    PreparedPhoto photo = co_await reading;

    using State = PreparedPhoto::State;
    if (photo.state == State::Missing)
        co_return std::nullopt;
    if (photo.state == State::Unreadable) {
        failed(photo.error);
        co_return std::nullopt;
    }
    const auto targets = targetsOf(slot);
    if (!targets) {
        failed(targets.error());
        co_return std::nullopt;
    }
    // A demo copy that could not be made would show the customer the full
    // photo; nothing of it is sent.
    if (photo.state == State::NotPrepared) {
        failed(u"демо-копия не создана: "_s + photo.error);
        co_return false;
    }

    // Both uploads are under way before either is awaited.
    QCoro::Task<bool> original = uploadToUrl(targets->originalUrl, std::move(photo.original));
    QCoro::Task<bool> demo = uploadToUrl(targets->demoUrl, std::move(photo.demo));
    const bool originalUploaded = co_await original;
    const bool demoUploaded = co_await demo;
    co_return originalUploaded && demoUploaded;
}

QCoro::Task<bool> BucketUpload::uploadToUrl(QString url, QByteArray bytes)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) {
        logLine(u"Ошибка при загрузке на URL "_s + withoutQuery(url)
                + u": Invalid argument(s): unsupported upload URL"_s);
        co_return false;
    }
    // A failure is logged by the service.
    co_return (co_await m_photos.uploadToUrl(url, std::move(bytes))).ok();
}

QCoro::Task<Json> BucketUpload::sendPhotoDataToDb(QString orderId, QList<RegistrationEntry> files)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const auto since = [](const QElapsedTimer &timer) {
        return LogTime::duration(std::chrono::nanoseconds(timer.nsecsElapsed()));
    };
    logLine(u"📨 [UI] Отправка данных в БД для заказа "_s + orderId + u" в "_s + LogTime::now());
    logLine(u"   📁 Файлов для отправки: "_s + QString::number(files.size()));
    logLine(u"   🔗 URL: "_s + m_endpoints.photosUrl);

    QElapsedTimer sinceSend;
    sinceSend.start();
    logLine(u"   📤 Отправляем запрос..."_s);
    const PhotoService::Registration answer = co_await m_photos.registerPhotos(orderId, isDemo, files);
    using Kind = PhotoService::Registration::Kind;
    if (answer.status)
        logLine(u"   📥 Ответ получен за "_s + since(sinceSend));

    if (answer.kind == Kind::ErrorStatus) {
        logLine(u"   ❌ [UI] Ошибка от сервера за "_s + since(sinceStart));
        logLine(u"   ⚠️ Код ошибки: "_s + QString::number(*answer.status));
        logLine(u"   📝 Тело ответа: "_s + answer.bodyText);
        co_return answer.result;
    }
    // A body that was not even UTF-8 is a failure like a lost connection,
    // whatever the status, and logged as one.
    if (answer.kind == Kind::Object || answer.kind == Kind::NotAnObject || answer.kind == Kind::NotJson) {
        logLine(u"   ✅ [UI] Успешный ответ от сервера за "_s + since(sinceStart));
        logLine(u"   📝 Код ответа: "_s + QString::number(*answer.status));
    }
    if (answer.kind == Kind::Object) {
        logLine(u"   📊 Результат от сервера:"_s);
        for (const char *key : {"success", "processed_files", "notification_sent", "telegram_error"}) {
            logLine(u"     - "_s + QString::fromLatin1(key) + u": "_s
                    + JsonValue::textForm(JsonValue::member(answer.result, key)));
        }
        co_return answer.result;
    }
    if (answer.kind == Kind::NotAnObject) {
        logLine(u"   ❌ [UI] Некорректный формат ответа"_s);
        co_return answer.result;
    }
    logLine(u"   💥 [UI] Исключение при отправке в БД за "_s + since(sinceStart) + u": "_s
            + JsonValue::textForm(JsonValue::member(answer.result, "error")));
    co_return answer.result;
}
