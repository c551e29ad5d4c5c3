#include "image_grid_model.h"

#include "common/log.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "providers/gallery_state.h"
#include "widgets/image_thumbnail.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <utility>

using namespace Qt::StringLiterals;

ImageGridModel::ImageGridModel(const GalleryProvider &gallery, const OrderProvider &orders,
                               const PhotoSetProvider &photoSets, const GalleryState &state, QObject *parent)
    : QAbstractListModel(parent)
    , m_gallery(gallery)
    , m_orders(orders)
    , m_photoSets(photoSets)
    , m_state(state)
{
}

QString ImageGridModel::normalized(const QString &path)
{
    QString forward = path;
    forward.replace(u'\\', u'/');
    return QDir::cleanPath(forward);
}

bool ImageGridModel::Context::sameMarks(const Context &other) const
{
    const auto orderKey = [](const std::optional<Order> &order) {
        return order ? std::optional<std::pair<QString, bool>>({order->id(), order->isSent()}) : std::nullopt;
    };
    return orderKey(panelOrder) == orderKey(other.panelOrder) && filterOrderId == other.filterOrderId
            && relevantOrderId == other.relevantOrderId && orderIsSent == other.orderIsSent && folder == other.folder
            && statuses == other.statuses;
}

ImageGridModel::Context ImageGridModel::currentContext() const
{
    Context c;
    c.panelOrder = m_orders.selectedOrder();
    c.filterOrderId = m_state.selectedOrderId();
    if (c.panelOrder)
        c.relevantOrderId = c.panelOrder->id();
    else
        c.relevantOrderId = c.filterOrderId;
    if (c.panelOrder) {
        c.orderIsSent = c.panelOrder->isSent();
    } else if (c.filterOrderId) {
        // Looked up among the orders the panel shows, status filter applied.
        for (const Order &order : m_orders.orders()) {
            if (order.id() == *c.filterOrderId) {
                c.orderIsSent = order.isSent();
                break;
            }
        }
    }
    if (m_gallery.selectedFolder())
        c.folder = normalized(*m_gallery.selectedFolder());
    if (c.filterOrderId)
        c.statuses = m_state.photoSetStatuses();
    return c;
}

QStringList ImageGridModel::shownList(const Context &context)
{
    const QStringList &images = m_gallery.images();
    if (context.filterOrderId) {
        const OrderedPathSet &chosen = m_photoSets.selectedPhotos(*context.filterOrderId);
        QStringList shown;
        // With the copies of its photos that went to it from elsewhere.
        for (const QString &path : images) {
            if (chosen.contains(path) || !m_photoSets.twinSentFrom(*context.filterOrderId, path).isEmpty())
                shown.append(path);
        }
        return shown;
    }
    if (!context.panelOrder || !context.folder)
        return images;

    // The order's photos from elsewhere that still exist. Whether a file
    // exists is asked off the UI thread (it may lie on a sleeping share):
    // what the last check found is shown, and a check that finds otherwise
    // brings another refresh.
    QStringList shown = images;
    QSet<QString> listed;
    QStringList outside;
    for (const QString &path : m_photoSets.selectedPhotos(context.panelOrder->id())) {
        if (!path.contains(u'/') && !path.contains(u'\\'))
            continue;
        if (!isOutsideFolder(path))
            continue;
        if (listed.isEmpty())
            listed = QSet<QString>(images.cbegin(), images.cend());
        if (listed.contains(path))
            continue;
        listed.insert(path);
        outside.append(path);
        const auto known = m_outsideVersions.constFind(path);
        if (known != m_outsideVersions.cend() && known->has_value())
            shown.append(path);
    }
    checkOutsideLater(outside);
    return shown;
}

void ImageGridModel::checkOutsideLater(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    if (m_checking) {
        m_checkAgain = paths;
        return;
    }
    m_checking = true;
    // Each file's version when it exists, none when it does not; a path
    // the check could not answer for is left out and logged.
    QFuture<QList<OutsideFile>> check = QtConcurrent::run([paths] {
        QList<OutsideFile> found;
        found.reserve(paths.size());
        for (const QString &path : paths) {
            std::error_code error;
            const bool exists = std::filesystem::exists(QFileInfo(path).filesystemFilePath(), error);
            found.append({path, exists && !error ? std::optional(GalleryProvider::fileVersion(path)) : std::nullopt,
                          error ? QString::fromStdString(error.message()) : QString()});
        }
        return found;
    });
    auto *watcher = new QFutureWatcher<QList<OutsideFile>>(this);
    connect(watcher, &QFutureWatcher<QList<OutsideFile>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_checking = false;
        bool changed = false;
        for (const OutsideFile &file : watcher->result()) {
            if (!file.error.isEmpty())
                logLine(u"Ошибка при проверке файла "_s + file.path + u": "_s + file.error);
            const auto known = m_outsideVersions.constFind(file.path);
            if (known == m_outsideVersions.cend() || *known != file.version) {
                m_outsideVersions.insert(file.path, file.version);
                changed = true;
            }
        }
        if (!m_checkAgain.isEmpty()) {
            checkOutsideLater(std::exchange(m_checkAgain, {}));
        }
        if (changed)
            Q_EMIT outsideFilesChecked();
    });
    watcher->setFuture(check);
}

bool ImageGridModel::isOutsideFolder(const QString &path) const
{
    if (!m_context.folder && !m_gallery.selectedFolder())
        return false;
    const QString folder = m_context.folder ? *m_context.folder : normalized(*m_gallery.selectedFolder());
    // A plain text test on the folder part: a sibling folder whose name only
    // begins with the chosen one's counts as inside.
    return !QFileInfo(normalized(path)).path().startsWith(folder);
}

void ImageGridModel::refresh()
{
    Context context = currentContext();
    const bool marksChanged = !context.sameMarks(m_context);
    m_context = std::move(context);
    QStringList shown = shownList(m_context);
    if (shown != m_shown)
        replaceRows(std::move(shown));
    if (marksChanged && !m_shown.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1));
    // A photo written again in place (a copy that paused mid-file for a
    // while, then went on) has a new version: its tile asks for it anew.
    const QHash<QString, qint64> &versions = m_gallery.versions();
    if (!versions.isSharedWith(m_versionsSeen)) {
        for (int row = 0; row < m_shown.size() && !marksChanged; ++row) {
            const auto seen = m_versionsSeen.constFind(m_shown.at(row));
            if (seen != m_versionsSeen.cend() && *seen != versions.value(m_shown.at(row)))
                Q_EMIT dataChanged(index(row), index(row), {ImageThumbnail::VersionRole});
        }
        m_versionsSeen = versions;
    }
}

void ImageGridModel::replaceRows(QStringList next)
{
    const auto indexRows = [this] {
        m_rowOf.clear();
        m_rowOf.reserve(m_shown.size());
        for (int row = 0; row < m_shown.size(); ++row)
            m_rowOf.insert(m_shown.at(row), row);
    };
    // Photos that come and go (a card copy, a deleted file) are inserted and
    // removed as rows, so the view keeps its scroll position, its current
    // tile and its selection; only a list in another order is reset.
    const QSet<QString> kept(next.cbegin(), next.cend());
    QStringList stayingOld;
    for (const QString &path : std::as_const(m_shown)) {
        if (kept.contains(path))
            stayingOld.append(path);
    }
    QStringList stayingNew;
    for (const QString &path : std::as_const(next)) {
        if (m_rowOf.contains(path))
            stayingNew.append(path);
    }
    if (m_shown.isEmpty() || stayingOld != stayingNew) {
        beginResetModel();
        m_shown = std::move(next);
        indexRows();
        endResetModel();
        return;
    }
    // Runs of rows that go, from the bottom up.
    for (int row = int(m_shown.size()) - 1; row >= 0;) {
        if (kept.contains(m_shown.at(row))) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && !kept.contains(m_shown.at(row)))
            --row;
        beginRemoveRows({}, row + 1, last);
        m_shown.remove(row + 1, last - row);
        endRemoveRows();
    }
    // Runs of rows that come, top down: what is left is in the new order.
    const QHash<QString, int> before = m_rowOf;
    for (int row = 0; row < next.size();) {
        if (before.contains(next.at(row))) {
            ++row;
            continue;
        }
        int end = row;
        while (end < next.size() && !before.contains(next.at(end)))
            ++end;
        beginInsertRows({}, row, end - 1);
        for (int i = row; i < end; ++i)
            m_shown.insert(i, next.at(i));
        endInsertRows();
        row = end;
    }
    indexRows();
}

void ImageGridModel::photosChanged(const QStringList &paths)
{
    for (const QString &path : paths) {
        const int row = rowOf(path);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

int ImageGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant ImageGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const QString &path = m_shown.at(index.row());
    const auto inRelevantOrder = [&] {
        return m_context.relevantOrderId && m_photoSets.selectedPhotos(*m_context.relevantOrderId).contains(path);
    };
    const auto outside = [&] { return m_context.folder && inRelevantOrder() && isOutsideFolder(path); };
    switch (role) {
    case Qt::DisplayRole:
        return ImageThumbnail::fileName(path);
    case Qt::AccessibleTextRole:
        return spokenText(path);
    case ImageThumbnail::PathRole:
        return path;
    case ImageThumbnail::VersionRole: {
        const auto outsideVersion = m_outsideVersions.constFind(path);
        return outsideVersion != m_outsideVersions.cend() && outsideVersion->has_value() ? **outsideVersion
                                                                                         : m_gallery.version(path);
    }
    case ImageThumbnail::SelectedRole:
        return isTicked(path);
    case ImageThumbnail::OutsideFolderRole:
        return outside();
    case ImageThumbnail::InSentOrderRole:
        return m_context.orderIsSent && inRelevantOrder() && !outside();
    case ImageThumbnail::ShowStatusRole:
        return m_context.filterOrderId.has_value() || !twinSentFrom(path).isEmpty();
    case ImageThumbnail::PhotoSetStatusRole: {
        // A copy of a photo that went to the order elsewhere shows that
        // photo's state: delivered, or the backend's status of it.
        const QString twin = twinSentFrom(path);
        if (!m_context.filterOrderId)
            return twin.isEmpty() ? qint64(0) : qint64(PhotoSetProvider::statusDelivered);
        const auto photoId = m_photoSets.photoIdForLink(*m_context.filterOrderId, twin.isEmpty() ? path : twin);
        if (!twin.isEmpty() && !photoId)
            return qint64(PhotoSetProvider::statusDelivered);
        return photoId ? m_context.statuses.value(*photoId, 0) : qint64(0);
    }
    case Qt::ToolTipRole: {
        // What the status dot means, for a look at the dot.
        if (const QString twin = twinSentFrom(path); !twin.isEmpty())
            return sentFromText(twin);
        if (!m_context.filterOrderId)
            return {};
        if (m_state.statusesFailed())
            return u"Статусы фото не загрузились"_s;
        const auto photoId = m_photoSets.photoIdForLink(*m_context.filterOrderId, path);
        if (!photoId)
            return u"Фото ещё не отправлено"_s;
        const auto status = m_context.statuses.constFind(*photoId);
        if (status == m_context.statuses.cend())
            return u"Статус фото неизвестен"_s;
        return u"Статус фото: "_s + QString::number(*status);
    }
    default:
        return {};
    }
}

QString ImageGridModel::twinSentFrom(const QString &path) const
{
    return m_context.relevantOrderId ? m_photoSets.twinSentFrom(*m_context.relevantOrderId, path) : QString();
}

QString ImageGridModel::sentFromText(const QString &twin)
{
    return u"уже отправлено из «"_s + QDir::toNativeSeparators(QFileInfo(twin).path()) + u"»"_s;
}

bool ImageGridModel::isTicked(const QString &path) const
{
    return m_context.panelOrder && m_photoSets.selectedPhotos(m_context.panelOrder->id()).contains(path);
}

QString ImageGridModel::spokenText(const QString &path) const
{
    QStringList parts{ImageThumbnail::fileName(path)};
    if (m_context.panelOrder) {
        parts.append(isTicked(path) ? u"отмечено для заказа №"_s + m_context.panelOrder->id()
                                    : u"не отмечено для заказа №"_s + m_context.panelOrder->id());
    }
    if (data(index(rowOf(path)), ImageThumbnail::OutsideFolderRole).toBool())
        parts.append(u"вне выбранной папки"_s);
    if (m_context.relevantOrderId
        && m_photoSets.status(*m_context.relevantOrderId, path) == PhotoSetProvider::statusDelivered)
        parts.append(u"отправлено"_s);
    else if (const QString twin = twinSentFrom(path); !twin.isEmpty())
        parts.append(sentFromText(twin));
    if (m_context.filterOrderId) {
        const qint64 status = data(index(rowOf(path)), ImageThumbnail::PhotoSetStatusRole).toLongLong();
        parts.append(u"статус: "_s + QString::number(status));
    }
    return parts.join(u". "_s);
}
