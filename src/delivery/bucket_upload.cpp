#include "bucket_upload.h"

#include "common/log.h"
#include "common/thread_priority.h"
#include "delivery/log_time.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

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

} // namespace

struct BucketUpload::OrderUpload
{
    QStringList paths;
    QList<UploadSlot> uploadSlots;
    Progress progress;
    QList<Outcome> outcomes;
    int next = 0;
    int finished = 0;
};

BucketUpload::BucketUpload(Endpoints endpoints, DeliveryClient &client, DemoPreparer prepare, QThreadPool &pool,
                           int maxInFlight)
    : m_endpoints(std::move(endpoints))
    , m_client(client)
    , m_photos(m_endpoints, client)
    , m_prepare(std::move(prepare))
    , m_pool(pool)
    , m_maxInFlight(std::max(1, maxInFlight))
{
}

QString BucketUpload::stoppedReason()
{
    return u"остановлено"_s;
}

void BucketUpload::stop()
{
    m_stop->stop();
    // A registration that went out may have been acted on: its answer is
    // awaited. Everything else can be given up at once, whatever it waits for.
    if (!m_registering)
        m_client.abortAll();
}

QCoro::Task<std::optional<QList<UploadSlot>>> BucketUpload::getPreSignedUrls(int count)
{
    auto uploadSlots = co_await m_photos.requestUploadSlots(count);
    if (!uploadSlots) {
        logLine(u"Ошибка при получении pre-signed URLs: "_s + uploadSlots.error());
        co_return std::nullopt;
    }
    co_return std::move(uploadSlots).value();
}

QCoro::Task<QList<BucketUpload::Outcome>> BucketUpload::uploadPhotosToBucket(QStringList paths,
                                                                             QList<UploadSlot> uploadSlots,
                                                                             Progress progress)
{
    OrderUpload order{paths, std::move(uploadSlots), std::move(progress), QList<Outcome>(paths.size()), 0, 0};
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
        if (m_stop->isStopped()) {
            order.outcomes[index] = {Outcome::State::Failed, stoppedReason()};
        } else if (index < order.uploadSlots.size()) {
            const UploadSlot slot = order.uploadSlots.at(index);
            order.outcomes[index] = co_await photoTask(index, order.paths.at(index), slot);
        } else {
            // A path without a slot is passed over, as if it had not been sent.
            order.outcomes[index] = {Outcome::State::Missing, u"нет ссылки для загрузки"_s};
        }
        ++order.finished;
        if (order.progress)
            order.progress(order.finished, int(order.paths.size()));
    }
}

QCoro::Task<BucketUpload::Outcome> BucketUpload::photoTask(int index, QString path, UploadSlot slot)
{
    using State = Outcome::State;
    const auto failed = [&path](const QString &error) {
        logLine(u"Ошибка при загрузке фото "_s + path + u": "_s + error);
    };
    const DemoPreparer prepare = m_prepare;
    QFuture<PreparedPhoto> reading = QtConcurrent::run(&m_pool, [path, prepare] {
        yieldToTheUiThread();
        return PhotoReader::readAndPrepare(path, prepare);
    });
    PreparedPhoto photo = co_await reading;
    const ByteReport bytes = m_bytes;
    if (bytes.sized)
        bytes.sized(index, photo.state == PreparedPhoto::State::Ready ? photo.original.size() + photo.demo.size() : 0);

    switch (photo.state) {
    case PreparedPhoto::State::Missing:
        failed(u"файл не найден"_s);
        co_return Outcome{State::Missing, u"файл не найден"_s};
    case PreparedPhoto::State::Unreadable:
        failed(photo.error);
        co_return Outcome{State::Missing,
                          photo.tooLarge ? u"слишком большой файл"_s : u"не удалось прочитать файл: "_s + photo.error};
    case PreparedPhoto::State::NotPrepared:
        // A demo copy that could not be made would show the customer the
        // full photo; nothing of it is sent.
        failed(u"демо-копия не создана: "_s + photo.error);
        co_return Outcome{State::Failed, u"не удалось сделать демо-копию: "_s + photo.error};
    case PreparedPhoto::State::Ready:
        break;
    }
    if (m_stop->isStopped())
        co_return Outcome{State::Failed, stoppedReason()};

    // What went out of each upload, its best try counted once; once the
    // photo has finished it counts whole, whatever became of it.
    const qint64 photoBytes = photo.original.size() + photo.demo.size();
    qint64 counted = 0;
    const auto counter = [&bytes, &counted]() -> DeliveryClient::SentProgress {
        if (!bytes.sent)
            return {};
        // Shared by the copies each try makes.
        return [&bytes, &counted, most = std::make_shared<qint64>(0)](qint64 sent) {
            if (sent <= *most)
                return;
            bytes.sent(sent - *most);
            counted += sent - *most;
            *most = sent;
        };
    };
    const auto countedWhole = qScopeGuard([&bytes, &counted, photoBytes] {
        if (bytes.sent && photoBytes > counted)
            bytes.sent(photoBytes - counted);
    });

    // Both uploads are under way before either is awaited, and share the
    // photo's time for tries again.
    const QDeadlineTimer deadline(m_retry.budget);
    QCoro::Task<std::optional<UploadAnswer>> original =
            uploadToUrl(slot.original.url, std::move(photo.original), deadline, counter());
    QCoro::Task<std::optional<UploadAnswer>> demo =
            uploadToUrl(slot.demo.url, std::move(photo.demo), deadline, counter());
    const std::optional<UploadAnswer> originalFailure = co_await original;
    const std::optional<UploadAnswer> demoFailure = co_await demo;
    if (!originalFailure && !demoFailure)
        co_return Outcome{State::Uploaded, {}};
    const auto why = [this](const UploadAnswer &answer) {
        return m_stop->isStopped() || answer.aborted ? stoppedReason() : answer.reason();
    };
    const bool refused =
            (originalFailure && originalFailure->status == 403) || (demoFailure && demoFailure->status == 403);
    if (originalFailure)
        co_return Outcome{State::Failed, why(*originalFailure), refused};
    co_return Outcome{State::Failed, u"демо-копия: "_s + why(*demoFailure), refused};
}

QCoro::Task<std::optional<UploadAnswer>> BucketUpload::uploadToUrl(QString url, QByteArray bytes,
                                                                   QDeadlineTimer deadline,
                                                                   DeliveryClient::SentProgress onSent)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) {
        logLine(u"Ошибка при загрузке на URL "_s + withoutQuery(url)
                + u": Invalid argument(s): unsupported upload URL"_s);
        UploadAnswer refused;
        refused.error = u"недопустимая ссылка для загрузки"_s;
        co_return refused;
    }
    RetryPolicy policy = m_retry;
    // Made as the functions they become before the wait: GCC 12 mishandles
    // temporaries built inside a co_await expression.
    const std::function<QCoro::Task<UploadAnswer>()> attempt = [this, url, bytes, onSent]() {
        return m_photos.uploadToUrl(url, bytes, onSent);
    };
    const UploadAnswer answer = co_await uploadWithRetries(attempt, std::move(policy), deadline, m_stop.get());
    if (answer.ok())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<RegistrationAnswer> BucketUpload::sendPhotoDataToDb(QString orderId, QList<RegistrationEntry> files)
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
    m_registering = true;
    const RegistrationAnswer answer = co_await m_photos.registerPhotos(orderId, isDemo, files);
    m_registering = false;
    using Form = RegistrationAnswer::Form;
    if (answer.status)
        logLine(u"   📥 Ответ получен за "_s + since(sinceSend));

    switch (answer.form) {
    case Form::ErrorStatus:
        logLine(u"   ❌ [UI] Ошибка от сервера за "_s + since(sinceStart));
        logLine(u"   ⚠️ Код ошибки: "_s + QString::number(*answer.status));
        logLine(u"   📝 Тело ответа: "_s + answer.errorText);
        co_return answer;
    case Form::Object:
    case Form::NotAnObject:
    case Form::NotJson:
        logLine(u"   ✅ [UI] Успешный ответ от сервера за "_s + since(sinceStart));
        logLine(u"   📝 Код ответа: "_s + QString::number(*answer.status));
        break;
    case Form::Failure:
        // A body that was not even UTF-8 is a failure like a lost
        // connection, whatever the status, and logged as one.
        break;
    }
    if (answer.form == Form::Object) {
        logLine(u"   📊 Результат от сервера:"_s);
        const RegistrationAnswer::Logged &members = answer.logged;
        logLine(u"     - success: "_s + members.success);
        logLine(u"     - processed_files: "_s + members.processedFiles);
        logLine(u"     - notification_sent: "_s + members.notificationSent);
        logLine(u"     - telegram_error: "_s + members.telegramError);
        co_return answer;
    }
    if (answer.form == Form::NotAnObject) {
        logLine(u"   ❌ [UI] Некорректный формат ответа"_s);
        co_return answer;
    }
    logLine(u"   💥 [UI] Исключение при отправке в БД за "_s + since(sinceStart) + u": "_s + answer.errorText);
    co_return answer;
}
