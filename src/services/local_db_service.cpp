#include "local_db_service.h"

#include "local_db_worker.h"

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

// Queues one operation to the worker. Queued calls to one thread run in the
// order they were posted, which is what keeps operations in issue order.
template<typename T, typename Operation>
QFuture<Result<T>> enqueue(LocalDbWorker *worker, Operation operation)
{
    auto promise = std::make_shared<QPromise<Result<T>>>();
    QFuture<Result<T>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
            worker,
            [worker, promise, operation = std::move(operation)] {
                promise->addResult(operation(*worker));
                promise->finish();
            },
            Qt::QueuedConnection);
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
    : QObject(parent),
      m_filePath(std::move(filePath)),
      m_thread(new QThread),
      m_worker(new LocalDbWorker(m_filePath, nextConnectionName()))
{
    m_thread->setObjectName(u"local-db"_s);
    m_worker->moveToThread(m_thread);
    // The worker, and with it the connection, goes on its own thread.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

LocalDbService::~LocalDbService()
{
    // Posted behind every operation issued so far, so those finish first and
    // no future is left without an answer.
    QMetaObject::invokeMethod(
            m_worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

QFuture<Status> LocalDbService::init()
{
    static const bool driverAvailable = QSqlDatabase::isDriverAvailable(u"QSQLITE"_s);
    return QtFuture::makeReadyFuture(
            driverAvailable ? Status()
                            : Status::failure(u"Local database: the Qt SQLite driver (QSQLITE) "
                                              "is not available"_s));
}

QFuture<Status> LocalDbService::upsertLink(const QString &orderId, const QString &photoPath,
                                           int status, const std::optional<QString> &photoId)
{
    return enqueue<void>(m_worker, [=](LocalDbWorker &w) {
        return w.upsertLink(orderId, photoPath, status, photoId);
    });
}

QFuture<Status> LocalDbService::deleteLink(const QString &orderId, const QString &photoPath)
{
    return enqueue<void>(m_worker,
                         [=](LocalDbWorker &w) { return w.deleteLink(orderId, photoPath); });
}

QFuture<Status> LocalDbService::setStatus(const QString &orderId, const QString &photoPath)
{
    return enqueue<void>(m_worker,
                         [=](LocalDbWorker &w) { return w.setStatus(orderId, photoPath); });
}

QFuture<Status> LocalDbService::setPhotoIdForPath(const QString &orderId,
                                                  const QString &photoPath,
                                                  const QString &photoId)
{
    return enqueue<void>(m_worker, [=](LocalDbWorker &w) {
        return w.setPhotoIdForPath(orderId, photoPath, photoId);
    });
}

QFuture<Result<QList<OrderPhotos>>> LocalDbService::loadSelectedPhotosByOrder()
{
    return enqueue<QList<OrderPhotos>>(
            m_worker, [](LocalDbWorker &w) { return w.loadSelectedPhotosByOrder(); });
}

QFuture<Result<QHash<PhotoLinkKey, int>>> LocalDbService::loadStatuses()
{
    return enqueue<QHash<PhotoLinkKey, int>>(m_worker,
                                             [](LocalDbWorker &w) { return w.loadStatuses(); });
}

QFuture<Result<QHash<PhotoLinkKey, QString>>> LocalDbService::loadPhotoIdByPath()
{
    return enqueue<QHash<PhotoLinkKey, QString>>(
            m_worker, [](LocalDbWorker &w) { return w.loadPhotoIdByPath(); });
}
