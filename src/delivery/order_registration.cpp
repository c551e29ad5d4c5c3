#include "order_registration.h"

#include "common/log.h"
#include "providers/photo_set_provider.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

OrderDeliveryResult OrderRegistration::failedOrder(qsizetype count, const QString &error)
{
    return OrderDeliveryResult::failedOrder(count, error);
}

OrderDeliveryResult OrderRegistration::stoppedOrder(qsizetype count)
{
    return OrderDeliveryResult::stoppedOrder(count, stoppedError());
}

QList<FailedPhoto> OrderRegistration::orderedLike(const QStringList &photos, const QList<FailedPhoto> &failed)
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

QString OrderRegistration::stoppedError()
{
    return u"Остановлено"_s;
}

QCoro::Task<Result<OrderRegistration::Outcome>> OrderRegistration::run(
        BucketUpload &upload, QPointer<PhotoSetProvider> photoSets, QString orderId, QStringList photos,
        QList<UploadSlot> uploadSlots, QList<BucketUpload::Outcome> outcomes, std::function<bool()> stopped,
        std::function<void()> answered)
{
    using R = Result<Outcome>;
    const qsizetype n = photos.size();
    const QList<std::optional<QString>> noIds; // no photo confirmed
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
        const UploadSlot &slot = uploadSlots.at(k);
        entries.append({slot.original.key, slot.demo.key});
        journal.append({photos.at(k), slot.original.key, slot.demo.key});
        registeredPaths.append(photos.at(k));
    }
    // Once stopped, nothing is announced: the uploads stay in the bucket
    // unregistered and the photos go out with a later run.
    if (stopped()) {
        for (const QString &path : std::as_const(registeredPaths))
            failed.append({path, BucketUpload::stoppedReason()});
        co_return Outcome{stoppedOrder(n), OrderReport{orderedLike(photos, failed), 0}};
    }
    if (entries.isEmpty()) {
        co_return Outcome{failedOrder(n, u"Не удалось загрузить ни одного фото"_s), OrderReport{failed, 0}};
    }

    // The journal is in the file before the request leaves: if the
    // program dies before the answer is recorded, these photos are shown
    // as possibly sent instead of going out a second time.
    Status journalled = Status::failure(u"the selection has been closed"_s);
    if (photoSets)
        journalled = co_await photoSets->journalRegistration(orderId, journal);
    if (journalled && stopped() && photoSets) {
        // Stopped while the journal was written: nothing went out.
        co_await photoSets->recordDelivery(orderId, registeredPaths, noIds);
        for (const QString &path : std::as_const(registeredPaths))
            failed.append({path, BucketUpload::stoppedReason()});
        co_return Outcome{stoppedOrder(n), OrderReport{orderedLike(photos, failed), 0}};
    }
    if (!journalled) {
        logLine(u"⚠️ [UI] Не удалось записать журнал отправки: "_s
                + journalled.error());
        for (const QString &path : std::as_const(registeredPaths))
            failed.append({path, u"не удалось записать журнал отправки"_s});
        co_return Outcome{failedOrder(n, u"Не удалось записать журнал отправки: "_s + journalled.error()),
                          OrderReport{orderedLike(photos, failed), 0}};
    }

    const RegistrationAnswer answer = co_await upload.sendPhotoDataToDb(orderId, entries);
    if (!answer.malformed.isEmpty()) {
        // An answer was read, so nothing is possibly sent: it confirmed
        // no photo.
        if (photoSets)
            co_await photoSets->recordDelivery(orderId, registeredPaths, noIds);
        co_return R::failure(answer.malformed);
    }

    if (answered)
        answered();
    OrderReport report;
    bool wasRecorded = false;
    if (answer.outcome == RegistrationAnswer::Outcome::Unknown) {
        // The backend may have registered the photos and told the customer:
        // the journal stays, for the photographer to decide.
        for (const QString &path : std::as_const(registeredPaths))
            failed.append({path, u"нет ответа сервера: возможно, уже отправлены"_s});
    } else {
        // The i-th id belongs to the i-th registered path; a photo without
        // one stays undelivered.
        QList<std::optional<QString>> ids(registeredPaths.size());
        if (answer.success) {
            for (qsizetype i = 0; i < registeredPaths.size(); ++i) {
                ids[i] = answer.photoIds.value(i);
                if (!ids[i]) {
                    failed.append({registeredPaths.at(i), u"не подтверждено сервером"_s});
                    ++report.unconfirmed;
                }
            }
        } else {
            for (const QString &path : std::as_const(registeredPaths))
                failed.append({path, u"сервер не принял: "_s + answer.errorText});
        }
        if (report.unconfirmed > 0)
            logLine(u"⚠️ [UI] Заказ "_s + orderId + u": сервер не подтвердил фото: "_s
                    + QString::number(report.unconfirmed));
        // Committed before the run goes on: once the results are shown,
        // a quit or a crash cannot send these photos again.
        Status recorded = Status::failure(u"the selection has been closed"_s);
        if (photoSets)
            recorded = co_await photoSets->recordDelivery(orderId, registeredPaths, ids);
        if (!recorded)
            logLine(u"⚠️ [UI] Ошибка при фоновом сохранении: "_s + recorded.error());
        wasRecorded = bool(recorded);
    }
    report.failedPhotos = orderedLike(photos, failed);
    co_return Outcome{OrderDeliveryResult::registeredOrder(n, entries.size(), answer), report, true, wasRecorded};
}
