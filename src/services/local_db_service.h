#pragma once

#include "common/result.h"
#include "models/ordered_path_set.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QThread;
class LocalDbQueue;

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

// The paths chosen for one order, in the order the links were written. Built
// whole on the database thread, so taking a long history in costs the UI
// thread nothing per photo.
struct OrderPhotos
{
    QString orderId;
    OrderedPathSet photoPaths;
};

// A photo about to be announced to the backend: what the journal keeps of
// it until the answer is recorded.
struct JournalEntry
{
    QString photoPath;
    QString originalKey;
    QString demoKey;
};

// A photo the backend confirmed, with the id it gave (none when it gave none).
struct DeliveredLink
{
    QString photoPath;
    std::optional<QString> photoId;
};

// What the file keeps of a listed photo's content, beside its path: the
// stamp it was read at (size and modification time) and its fingerprint
// (see PhotoFingerprint). A photo whose stamp is unchanged is not read again.
struct PhotoIdentityRow
{
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
    QString fingerprint;
    friend bool operator==(const PhotoIdentityRow &, const PhotoIdentityRow &) = default;
};

// A linked or journalled path whose fingerprint is known, once for each
// order that holds it (linked or journalled, or both).
struct LinkedIdentity
{
    PhotoIdentityRow identity;
    QString orderId;
};

// The photo-to-order links in "vornel_local.db". One worker thread owns the
// only connection. Every operation is queued to it and answers through a
// future, in the order it was issued; the file opens on first use.
//
// Writes are grouped: the thread takes everything queued so far and commits
// the consecutive writes in one transaction, because each synced commit costs
// milliseconds and a burst of ticks would otherwise take seconds to reach the
// file. A write answers only once its transaction has committed, so a success
// means the change survives a crash. A write that fails fails alone: the rest
// of its group still commits. A failed commit fails every write of the group
// and leaves none of them in the file. A load keeps its place in the order:
// the writes issued before it are committed before it runs.
class LocalDbService : public QObject
{
    Q_OBJECT
public:
    static constexpr auto fileName = "vornel_local.db";

    // EachWrite commits every write on its own; it exists as the baseline
    // that the benchmark measures grouping against.
    enum class CommitMode { Grouped, EachWrite };

    // The file in the per-user application-data folder.
    static QString defaultFilePath();

    explicit LocalDbService(QString filePath, QObject *parent = nullptr);
    LocalDbService(QString filePath, CommitMode mode, QObject *parent = nullptr);
    // Waits until every operation issued so far has answered.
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
    QFuture<Status> setPhotoIdForLink(const QString &orderId, const QString &photoPath, const QString &photoId);

    // The delivery journal, a table of its own beside the links. A row says
    // that a registration naming the photo went out and its answer has not
    // been recorded yet: the photo may have reached the customer.
    // Written before the registration request leaves.
    QFuture<Status> writeJournal(const QString &orderId, const QList<JournalEntry> &entries);
    // In one transaction: the delivered links get status 1 and their ids,
    // and the journal rows of the answered photos go (rows of the order left
    // by an earlier registration stay).
    QFuture<Status> recordDelivery(const QString &orderId, const QList<DeliveredLink> &delivered,
                                   const QStringList &answered);
    // The photographer's word on an order's journalled photos: counted as
    // sent (status 1, no photo id) or not; either way the rows go.
    QFuture<Status> resolveJournal(const QString &orderId, bool countAsSent);
    // The fingerprints of photos, in a table of their own beside the links
    // (photo_identity, made whenever missing). Inserts or replaces the rows
    // by path.
    QFuture<Status> writeIdentities(const QList<PhotoIdentityRow> &rows);
    // Moves what the file knows of each old path to its new one, for every
    // order but the skipped ones (those a delivery holds): the links, the
    // journal rows, and the fingerprint (the new path keeps its own when it
    // has one). Where an order already holds the new path, one row stays:
    // delivered, with its photo id, over ticked. All of it or nothing.
    QFuture<Status> relinkPaths(const QList<QPair<QString, QString>> &moves, const QStringList &skipOrderIds);
    // Everything issued so far has been answered.
    QFuture<Status> flush();

    QFuture<Result<QList<OrderPhotos>>> loadSelectedPhotosByOrder();
    // The journalled paths per order.
    QFuture<Result<QList<OrderPhotos>>> loadJournal();
    QFuture<Result<QHash<PhotoLinkKey, int>>> loadStatusByLink();
    QFuture<Result<QHash<PhotoLinkKey, QString>>> loadPhotoIdByLink();
    // The fingerprint rows of the files directly in `folder`.
    QFuture<Result<QList<PhotoIdentityRow>>> loadIdentitiesUnder(const QString &folder);
    // The linked or journalled paths whose fingerprint is one of these.
    QFuture<Result<QList<LinkedIdentity>>> loadLinkedIdentities(const QStringList &fingerprints);

private:
    QString m_filePath;
    QThread *m_thread = nullptr;
    LocalDbQueue *m_queue = nullptr;
};
