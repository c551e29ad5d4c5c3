#pragma once

#include "common/result.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QThread;
class LocalDbWorker;

// One link of a photo to an order: the key of everything the database keeps
// about a delivery (status and photo id belong to the link, since one photo
// may be chosen for several orders).
struct PhotoLinkKey
{
    QString orderId;
    QString photoPath;
    friend bool operator==(const PhotoLinkKey &, const PhotoLinkKey &) = default;
};

inline size_t qHash(const PhotoLinkKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.orderId, key.photoPath);
}

// The paths chosen for one order, in the order the links were written.
struct OrderPhotos
{
    QString orderId;
    QStringList photoPaths;
};

// The photo-to-order links in "vornel_local.db". One worker thread owns the
// only connection; every operation is queued to it, runs in the order it was
// issued, and answers through a future. The file opens on first use.
class LocalDbService : public QObject
{
    Q_OBJECT
public:
    static constexpr auto fileName = "vornel_local.db";

    // The file in the per-user application-data folder.
    static QString defaultFilePath();

    explicit LocalDbService(QString filePath, QObject *parent = nullptr);
    ~LocalDbService() override;

    QString filePath() const { return m_filePath; }

    // Checks once that SQLite can be used; does not open the file.
    QFuture<Status> init();

    QFuture<Status> upsertLink(const QString &orderId, const QString &photoPath, int status,
                               const std::optional<QString> &photoId = std::nullopt);
    QFuture<Status> deleteLink(const QString &orderId, const QString &photoPath);
    // Marks one order's link delivered; the same photo chosen for another
    // order keeps its own status.
    QFuture<Status> setStatus(const QString &orderId, const QString &photoPath);
    QFuture<Status> setPhotoIdForPath(const QString &orderId, const QString &photoPath,
                                      const QString &photoId);

    QFuture<Result<QList<OrderPhotos>>> loadSelectedPhotosByOrder();
    QFuture<Result<QHash<PhotoLinkKey, int>>> loadStatuses();
    QFuture<Result<QHash<PhotoLinkKey, QString>>> loadPhotoIdByPath();

private:
    QString m_filePath;
    QThread *m_thread = nullptr;
    LocalDbWorker *m_worker = nullptr;
};
