#include "photo_set_provider.h"

#include "common/log.h"
#include "common/start_task.h"
#include "providers/photo_identity_index.h"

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

PhotoSetProvider::PhotoSetProvider(LocalDbService &database, QObject *parent) : QObject(parent), m_database(database)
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

    const auto journal = co_await m_database.loadJournal();
    if (!self)
        co_return;
    if (!journal) {
        failed(journal.error(), true);
        co_return;
    }
    m_maybeSent.clear();
    for (const OrderPhotos &order : *journal)
        m_maybeSent[order.orderId] = order.photoPaths;
    Q_EMIT changed();
}

void PhotoSetProvider::setHeldOrders(const QStringList &orderIds)
{
    m_held = QSet<QString>(orderIds.cbegin(), orderIds.cend());
    Q_EMIT changed();
}

void PhotoSetProvider::togglePhotoSelection(const QString &orderId, const QString &photoPath)
{
    if (orderId.isEmpty() || isHeld(orderId))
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
    if (isHeld(orderId))
        co_return Status::failure(u"a delivery holds the order"_s);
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
        const auto photoId =
                m_photoIdByLink.contains(link) ? std::optional<QString>(m_photoIdByLink.value(link)) : std::nullopt;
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

std::optional<QString> PhotoSetProvider::photoIdForLink(const QString &orderId, const QString &path) const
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
    const auto maybeIt = m_maybeSent.find(orderId);
    const OrderedPathSet *maybeSent = maybeIt == m_maybeSent.end() ? nullptr : &maybeIt->second;
    for (const QString &path : selectedPhotos(orderId)) {
        // Only real paths can be read and sent.
        const bool isPath = path.contains(u'/') || path.contains(u'\\');
        if (isPath && status(orderId, path) != statusDelivered && !(maybeSent && maybeSent->contains(path)))
            out.append(path);
    }
    return out;
}

QStringList PhotoSetProvider::maybeSentPhotos(const QString &orderId) const
{
    const auto it = m_maybeSent.find(orderId);
    if (it == m_maybeSent.end())
        return {};
    return QStringList(it->second.begin(), it->second.end());
}

void PhotoSetProvider::setTwins(QHash<QString, QStringList> twinsByPath)
{
    if (twinsByPath == m_twins)
        return;
    QStringList touched = m_twins.keys();
    touched += twinsByPath.keys();
    m_twins = std::move(twinsByPath);
    // Once, for every order: a copy's mark may change for any of them.
    Q_EMIT photosChanged(QString(), touched);
    Q_EMIT changed();
}

void PhotoSetProvider::followTwins(const PhotoIdentityIndex &index)
{
    connect(&index, &PhotoIdentityIndex::changed, this, [this, &index] { setTwins(index.twins()); });
    setTwins(index.twins());
}

QString PhotoSetProvider::twinSentFrom(const QString &orderId, const QString &path) const
{
    const auto twins = m_twins.constFind(path);
    if (twins == m_twins.cend())
        return {};
    const auto maybeIt = m_maybeSent.find(orderId);
    const OrderedPathSet *maybeSent = maybeIt == m_maybeSent.end() ? nullptr : &maybeIt->second;
    const OrderedPathSet &chosen = selectedPhotos(orderId);
    for (const QString &twin : *twins) {
        if ((chosen.contains(twin) && status(orderId, twin) == statusDelivered)
            || (maybeSent && maybeSent->contains(twin)))
            return twin;
    }
    return {};
}

PhotoSetProvider::PhotosToSend PhotoSetProvider::photosToSend(const QString &orderId) const
{
    PhotosToSend parted;
    parted.photos = selectedUnuploadedPhotos(orderId);
    if (m_twins.isEmpty())
        return parted;
    parted.photos.removeIf([&](const QString &path) {
        if (twinSentFrom(orderId, path).isEmpty())
            return false;
        parted.sentElsewhere.append(path);
        return true;
    });
    return parted;
}

QCoro::Task<Status> PhotoSetProvider::journalRegistration(QString orderId, QList<JournalEntry> entries)
{
    QPointer self(this);
    const Status written = co_await m_database.writeJournal(orderId, entries);
    if (!self || !written)
        co_return written;
    QStringList paths;
    for (const JournalEntry &entry : std::as_const(entries)) {
        if (m_maybeSent[orderId].insert(entry.photoPath))
            paths.append(entry.photoPath);
    }
    if (!paths.isEmpty()) {
        Q_EMIT photosChanged(orderId, paths);
        Q_EMIT changed();
    }
    co_return written;
}

QCoro::Task<Status> PhotoSetProvider::recordDelivery(QString orderId, QStringList paths,
                                                     QList<std::optional<QString>> ids)
{
    QPointer self(this);
    QList<DeliveredLink> delivered;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (const std::optional<QString> id = ids.value(i))
            delivered.append({paths.at(i), id});
    }
    const Status written = co_await m_database.recordDelivery(orderId, delivered, paths);
    if (!self || !written)
        co_return written;

    if (const auto it = m_maybeSent.find(orderId); it != m_maybeSent.end()) {
        for (const QString &path : std::as_const(paths))
            it->second.remove(path);
        if (it->second.isEmpty())
            m_maybeSent.erase(it);
    }
    for (const DeliveredLink &link : std::as_const(delivered)) {
        const PhotoLinkKey key{orderId, link.photoPath};
        selectionOf(orderId).insert(link.photoPath);
        m_statusByLink.insert(key, statusDelivered);
        m_photoIdByLink.insert(key, *link.photoId);
    }
    Q_EMIT photosChanged(orderId, paths);
    Q_EMIT changed();
    co_return written;
}

QCoro::Task<Status> PhotoSetProvider::resolveMaybeSent(QString orderId, bool countAsSent)
{
    QPointer self(this);
    const Status written = co_await m_database.resolveJournal(orderId, countAsSent);
    if (!self || !written)
        co_return written;
    const QStringList paths = maybeSentPhotos(orderId);
    m_maybeSent.erase(orderId);
    if (countAsSent) {
        // Only links that still exist become delivered, as in the file.
        const OrderedPathSet &chosen = selectedPhotos(orderId);
        for (const QString &path : paths) {
            if (chosen.contains(path))
                m_statusByLink.insert(PhotoLinkKey{orderId, path}, statusDelivered);
        }
    }
    Q_EMIT photosChanged(orderId, paths);
    Q_EMIT changed();
    co_return written;
}

OrderedPathSet &PhotoSetProvider::selectionOf(const QString &orderId)
{
    const auto [it, inserted] = m_selectedPhotosByOrder.try_emplace(orderId);
    if (inserted)
        m_orderIds.append(orderId);
    return it->second;
}
