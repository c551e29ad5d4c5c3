#pragma once

#include "local_db_service.h"
#include "common/result.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

// The database side of LocalDbService. Lives on the service's thread and owns
// the only connection to the file; every member is called on that thread.
// The file is opened by the first operation, and an operation that finds it
// unopenable fails while the next one tries again.
class LocalDbWorker : public QObject
{
    Q_OBJECT
public:
    LocalDbWorker(QString filePath, QString connectionName);
    ~LocalDbWorker() override;

    Status upsertLink(const QString &orderId, const QString &photoPath, int status,
                      const std::optional<QString> &photoId);
    Status deleteLink(const QString &orderId, const QString &photoPath);
    Status setStatus(const QString &orderId, const QString &photoPath);
    Status setPhotoIdForPath(const QString &orderId, const QString &photoPath,
                             const QString &photoId);

    Result<QList<OrderPhotos>> loadSelectedPhotosByOrder();
    Result<QHash<PhotoLinkKey, int>> loadStatuses();
    Result<QHash<PhotoLinkKey, QString>> loadPhotoIdByPath();

private:
    Status ensureOpen();
    Status ensureSchema();
    void closeAfterFailure();
    // Prepares the statement on first use and binds the values in order; the
    // query is executed and ready to be read.
    Result<QSqlQuery *> run(const QString &sql, const QVariantList &values);
    Status write(const QString &sql, const QVariantList &values);

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
};
