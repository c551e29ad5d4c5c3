/*
 * Pairs the backend's photo ids with the registered paths by position and, for each non-null id,
 * sets the id and then the delivered mark in the photo set and issues three database writes,
 * awaiting all three before going to the next photo. A closed provider or database, or any failed
 * write, is logged and ends the run at once. If every position was dealt with and the order is
 * still the selected one, the gallery's selection is refreshed from the photo set.
 */
#include "photo_id_save.h"

#include "common/log.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

void logFailure(const QString &error)
{
    logLine(u"⚠️ [UI] Ошибка при фоновом сохранении: "_s + error);
}

} // namespace

QCoro::Task<> PhotoIdSave::run(QString orderId, QStringList registeredPaths, Json photoIds)
{
    // Only positions present in both lists are walked: with 5 paths and 3 ids, the last two paths
    // get nothing.
    const qsizetype positions = std::min<qsizetype>(registeredPaths.size(), qsizetype(photoIds.size()));
    for (qsizetype i = 0; i < positions; ++i) {
        const Json &id = photoIds.at(size_t(i));
        if (id.is_null())
            continue;
        if (!photoSets || !database) {
            logFailure(u"the selection or the database has been closed"_s);
            co_return;
        }
        const QString photoId = JsonValue::textForm(id);
        const QString &path = registeredPaths.at(i);

        photoSets->setPhotoId(orderId, path, photoId);
        QFuture<Status> idWritten = database->setPhotoIdForLink(orderId, path, photoId);
        photoSets->markDelivered(orderId, path);
        QFuture<Status> statusWritten = database->setStatus(orderId, path);
        QFuture<Status> linkWritten =
                database->upsertLink(orderId, path, PhotoSetProvider::statusDelivered, photoId);
        // Answered in issue order: once the link is written, so are the two
        // before it.
        const Status linked = co_await linkWritten;
        const Status idSaved = co_await idWritten;
        const Status statusSaved = co_await statusWritten;
        for (const Status *written : {&idSaved, &statusSaved, &linked}) {
            if (!*written) {
                logFailure(written->error());
                co_return;
            }
        }
    }

    // Reached only when no write failed, since a failure returns early; another order being
    // selected leaves the gallery as it is.
    if (orders && gallery && photoSets && orders->selectedOrder()
        && orders->selectedOrder()->id() == orderId)
        gallery->setSelectedImages(photoSets->selectedPhotos(orderId));
}
