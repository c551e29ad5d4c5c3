#include "photo_set_provider.h"

#include "common/log.h"
#include "common/start_task.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> logIfSaveFails(QFuture<Status> write)
{
    const Status written = co_await write;
    if (!written)
        logLine(u"Error saving photo selection: "_s + written.error());
}

} // namespace

PhotoSetProvider::PhotoSetProvider(LocalDbService &database, QObject *parent)
    : QObject(parent), m_database(database)
{
}

QCoro::Task<> PhotoSetProvider::loadPhotoSets()
{
    QPointer self(this);
    // What was replaced before a failure stays replaced, and listeners must
    // hear of it, or they keep showing marks that are gone.
    const auto failed = [this](const QString &error, bool replacedAny) {
        logLine(u"Error loading photo sets: "_s + error);
        if (replacedAny)
            Q_EMIT changed();
    };

    const auto orders = co_await m_database.loadSelectedPhotosByOrder();
    if (!self)
        co_return;
    if (!orders) {
        failed(orders.error(), false);
        co_return;
    }
    m_selectedPhotosByOrder.clear();
    m_orderIds.clear();
    for (const OrderPhotos &order : *orders)
        selectionOf(order.orderId) = order.photoPaths;

    const auto photoIds = co_await m_database.loadPhotoIdByLink();
    if (!self)
        co_return;
    if (!photoIds) {
        failed(photoIds.error(), true);
        co_return;
    }
    m_photoIdByLink = *photoIds;

    const auto statuses = co_await m_database.loadStatusByLink();
    if (!self)
        co_return;
    if (!statuses) {
        failed(statuses.error(), true);
        co_return;
    }
    m_statusByLink = *statuses;
    Q_EMIT changed();
}

void PhotoSetProvider::togglePhotoSelection(const QString &orderId, const QString &photoPath)
{
    if (orderId.isEmpty())
        return;
    OrderedPathSet &photos = selectionOf(orderId);
    const PhotoLinkKey link{orderId, photoPath};
    // The link's row is deleted or replaced, and with it any photo id.
    m_photoIdByLink.remove(link);
    QFuture<Status> write;
    if (photos.remove(photoPath)) {
        m_statusByLink.remove(link);
        write = m_database.deleteLink(orderId, photoPath);
    } else {
        photos.insert(photoPath);
        m_statusByLink.insert(link, statusChosen);
        write = m_database.upsertLink(orderId, photoPath, statusChosen);
    }
    // The database applies operations in issue order, so quick toggles of
    // one photo still end in the right row without waiting here.
    startTask(logIfSaveFails(std::move(write)));
    Q_EMIT photosChanged(orderId, {photoPath});
    Q_EMIT changed();
}

QCoro::Task<Status> PhotoSetProvider::syncPhotosFromGallery(QString orderId, QStringList photoPaths)
{
    if (orderId.isEmpty())
        co_return Status();
    QPointer self(this);
    selectionOf(orderId);
    QStringList added;
    for (const QString &path : std::as_const(photoPaths)) {
        // Looked up anew each time: a load while waiting replaces the sets.
        if (!selectionOf(orderId).insert(path))
            continue;
        added.append(path);
        const PhotoLinkKey link{orderId, path};
        // A delivered link stays delivered, and the upsert replaces the row,
        // so the photo id known for it goes along.
        const int linkStatus = m_statusByLink.value(link, statusChosen);
        m_statusByLink.insert(link, linkStatus);
        const auto photoId = m_photoIdByLink.contains(link)
                ? std::optional<QString>(m_photoIdByLink.value(link))
                : std::nullopt;
        const Status written = co_await m_database.upsertLink(orderId, path, linkStatus, photoId);
        if (!self)
            co_return written;
        if (!written)
            co_return written;
    }
    if (!added.isEmpty()) {
        Q_EMIT photosChanged(orderId, added);
        Q_EMIT changed();
    }
    co_return Status();
}

const OrderedPathSet &PhotoSetProvider::selectedPhotos(const QString &orderId) const
{
    static const OrderedPathSet none;
    const auto it = m_selectedPhotosByOrder.find(orderId);
    return it == m_selectedPhotosByOrder.end() ? none : it->second;
}

std::optional<QString> PhotoSetProvider::photoIdForLink(const QString &orderId,
                                                       const QString &path) const
{
    const auto it = m_photoIdByLink.constFind(PhotoLinkKey{orderId, path});
    if (it == m_photoIdByLink.constEnd())
        return std::nullopt;
    return *it;
}

int PhotoSetProvider::status(const QString &orderId, const QString &path) const
{
    return m_statusByLink.value(PhotoLinkKey{orderId, path}, statusChosen);
}

QStringList PhotoSetProvider::selectedUnuploadedPhotos(const QString &orderId) const
{
    QStringList out;
    for (const QString &path : selectedPhotos(orderId)) {
        // Only real paths can be read and sent.
        const bool isPath = path.contains(u'/') || path.contains(u'\\');
        if (isPath && status(orderId, path) != statusDelivered)
            out.append(path);
    }
    return out;
}

void PhotoSetProvider::setPhotoId(const QString &orderId, const QString &path,
                                  const QString &photoId)
{
    m_photoIdByLink.insert(PhotoLinkKey{orderId, path}, photoId);
    Q_EMIT photosChanged(orderId, {path});
    Q_EMIT changed();
}

void PhotoSetProvider::markDelivered(const QString &orderId, const QString &path)
{
    m_statusByLink.insert(PhotoLinkKey{orderId, path}, statusDelivered);
    Q_EMIT photosChanged(orderId, {path});
    Q_EMIT changed();
}

OrderedPathSet &PhotoSetProvider::selectionOf(const QString &orderId)
{
    const auto [it, inserted] = m_selectedPhotosByOrder.try_emplace(orderId);
    if (inserted)
        m_orderIds.append(orderId);
    return it->second;
}
