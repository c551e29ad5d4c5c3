#include "local_db_service.h"

#include "local_db_queue.h"
#include "photo_identity_table.h"

#include <QPromise>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Qt SQL connections are named per process; each service needs its own.
QString nextConnectionName()
{
    static std::atomic<int> counter = 0;
    return u"local_db_%1"_s.arg(++counter);
}

template<typename Apply>
QFuture<Status> enqueueWrite(LocalDbQueue *queue, Apply apply)
{
    auto promise = std::make_shared<QPromise<Status>>();
    QFuture<Status> future = promise->future();
    promise->start();
    queue->push({.write = std::move(apply),
                 .answer =
                         [promise](const Status &status) {
                             promise->addResult(status);
                             promise->finish();
                         },
                 .read = {}});
    return future;
}

template<typename T, typename Load>
QFuture<Result<T>> enqueueRead(LocalDbQueue *queue, Load load)
{
    auto promise = std::make_shared<QPromise<Result<T>>>();
    QFuture<Result<T>> future = promise->future();
    promise->start();
    queue->push({.write = {}, .answer = {}, .read = [promise, load = std::move(load)](LocalDbWorker &worker) {
                     promise->addResult(load(worker));
                     promise->finish();
                 }});
    return future;
}

} // namespace

QString LocalDbService::defaultFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a folder the path stays empty, and the first operation says why.
    if (folder.isEmpty())
        return {};
    return folder + u'/' + QLatin1StringView(fileName);
}

LocalDbService::LocalDbService(QString filePath, QObject *parent)
    : LocalDbService(std::move(filePath), CommitMode::Grouped, parent)
{
}

LocalDbService::LocalDbService(QString filePath, CommitMode mode, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_thread(new QThread)
    , m_queue(new LocalDbQueue(m_filePath, nextConnectionName(), mode))
{
    m_thread->setObjectName(u"local-db"_s);
    m_queue->moveToThread(m_thread);
    // The queue, and with it the connection, goes on its own thread.
    connect(m_thread, &QThread::finished, m_queue, &QObject::deleteLater);
    m_thread->start();
}

LocalDbService::~LocalDbService()
{
    // Posted behind every operation issued so far; it also takes whatever is
    // still queued, so no future is left without an answer.
    QMetaObject::invokeMethod(
            m_queue,
            [queue = m_queue] {
                queue->drainAll();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

QFuture<Status> LocalDbService::init()
{
    static const bool driverAvailable = QSqlDatabase::isDriverAvailable(u"QSQLITE"_s);
    return QtFuture::makeReadyFuture(driverAvailable
                                             ? Status()
                                             : Status::failure(u"Local database: the Qt SQLite driver (QSQLITE) "
                                                               "is not available"_s));
}

QFuture<Status> LocalDbService::upsertLink(const QString &orderId, const QString &photoPath, int status,
                                           const std::optional<QString> &photoId)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.upsertLink(orderId, photoPath, status, photoId); });
}

QFuture<Status> LocalDbService::deleteLink(const QString &orderId, const QString &photoPath)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.deleteLink(orderId, photoPath); });
}

QFuture<Status> LocalDbService::setStatus(const QString &orderId, const QString &photoPath)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.setStatus(orderId, photoPath); });
}

QFuture<Status> LocalDbService::setPhotoIdForLink(const QString &orderId, const QString &photoPath,
                                                  const QString &photoId)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.setPhotoIdForLink(orderId, photoPath, photoId); });
}

QFuture<Status> LocalDbService::writeJournal(const QString &orderId, const QList<JournalEntry> &entries)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.writeJournal(orderId, entries); });
}

QFuture<Status> LocalDbService::recordDelivery(const QString &orderId, const QList<DeliveredLink> &delivered,
                                               const QStringList &answered)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.recordDelivery(orderId, delivered, answered); });
}

QFuture<Status> LocalDbService::resolveJournal(const QString &orderId, bool countAsSent)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return w.resolveJournal(orderId, countAsSent); });
}

QFuture<Status> LocalDbService::writeIdentities(const QList<PhotoIdentityRow> &rows)
{
    return enqueueWrite(m_queue, [=](LocalDbWorker &w) { return PhotoIdentityTable(w).write(rows); });
}

QFuture<Status> LocalDbService::relinkPaths(const QList<QPair<QString, QString>> &moves,
                                            const QStringList &skipOrderIds)
{
    return enqueueWrite(m_queue,
                        [=](LocalDbWorker &w) { return PhotoIdentityTable(w).relinkPaths(moves, skipOrderIds); });
}

QFuture<Status> LocalDbService::flush()
{
    return enqueueRead<bool>(m_queue, [](LocalDbWorker &) { return Result<bool>(true); })
            .then([](const Result<bool> &) { return Status(); });
}

QFuture<Result<QList<OrderPhotos>>> LocalDbService::loadJournal()
{
    return enqueueRead<QList<OrderPhotos>>(m_queue, [](LocalDbWorker &w) { return w.loadJournal(); });
}

QFuture<Result<QList<OrderPhotos>>> LocalDbService::loadSelectedPhotosByOrder()
{
    return enqueueRead<QList<OrderPhotos>>(m_queue, [](LocalDbWorker &w) { return w.loadSelectedPhotosByOrder(); });
}

QFuture<Result<QHash<PhotoLinkKey, int>>> LocalDbService::loadStatusByLink()
{
    return enqueueRead<QHash<PhotoLinkKey, int>>(m_queue, [](LocalDbWorker &w) { return w.loadStatusByLink(); });
}

QFuture<Result<QHash<PhotoLinkKey, QString>>> LocalDbService::loadPhotoIdByLink()
{
    return enqueueRead<QHash<PhotoLinkKey, QString>>(m_queue, [](LocalDbWorker &w) { return w.loadPhotoIdByLink(); });
}

QFuture<Result<QList<PhotoIdentityRow>>> LocalDbService::loadIdentitiesUnder(const QString &folder)
{
    return enqueueRead<QList<PhotoIdentityRow>>(
            m_queue, [folder](LocalDbWorker &w) { return PhotoIdentityTable(w).loadUnder(folder); });
}

QFuture<Result<QList<LinkedIdentity>>> LocalDbService::loadLinkedIdentities(const QStringList &fingerprints)
{
    return enqueueRead<QList<LinkedIdentity>>(
            m_queue, [fingerprints](LocalDbWorker &w) { return PhotoIdentityTable(w).loadLinked(fingerprints); });
}
