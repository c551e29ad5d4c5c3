#pragma once

#include "local_db_service.h"
#include "common/result.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The database side of LocalDbService. Owned by the LocalDbQueue on the
// service's thread, it holds the only connection to the file; every member is called on that thread.
// The file is opened by the first operation, and an operation that finds it
// unopenable fails while the next one tries again.
class LocalDbWorker
{
public:
    LocalDbWorker(QString filePath, QString connectionName);
    ~LocalDbWorker();
    LocalDbWorker(const LocalDbWorker &) = delete;
    LocalDbWorker &operator=(const LocalDbWorker &) = delete;

    // The transaction that holds a group of writes. begin() opens the file
    // when needed; a failed commit rolls the transaction back.
    Status begin();
    Status commit();
    void rollback();

    struct WriteOutcome
    {
        Status status;
        // SQLite ended the whole transaction, not just this write.
        bool transactionLost = false;
    };
    // Runs one write of an open transaction in its own savepoint, so that a
    // failing write takes back only its own changes.
    WriteOutcome writeInSavepoint(const std::function<Status(LocalDbWorker &)> &apply);

    Status upsertLink(const QString &orderId, const QString &photoPath, int status,
                      const std::optional<QString> &photoId);
    Status deleteLink(const QString &orderId, const QString &photoPath);
    Status setStatus(const QString &orderId, const QString &photoPath);
    Status setPhotoIdForLink(const QString &orderId, const QString &photoPath, const QString &photoId);

    Status writeJournal(const QString &orderId, const QList<JournalEntry> &entries);
    Status recordDelivery(const QString &orderId, const QList<DeliveredLink> &delivered, const QStringList &answered);
    Status resolveJournal(const QString &orderId, bool countAsSent);

    Result<QList<OrderPhotos>> loadSelectedPhotosByOrder();
    Result<QList<OrderPhotos>> loadJournal();
    Result<QHash<PhotoLinkKey, int>> loadStatusByLink();
    Result<QHash<PhotoLinkKey, QString>> loadPhotoIdByLink();

    // Also for the tables whose statements live in classes of their own
    // (PhotoIdentityTable): the statement is prepared on first use, the
    // values are bound in order, and the query is run and ready to be read.
    Result<QSqlQuery *> run(const QString &sql, const QVariantList &values);
    Status write(const QString &sql, const QVariantList &values);
    Status ensureJournal();
    Result<bool> hasTable(const QString &name);

private:
    Status ensureOpen();
    Status ensureSchema();
    Result<QList<OrderPhotos>> loadPathsByOrder(const QString &sql);
    void closeAfterFailure();

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
};
