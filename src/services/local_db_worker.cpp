#include "local_db_worker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>

using namespace Qt::StringLiterals;

namespace {

// The schema other writers of the file use too; it must stay exactly this.
// No user_version and no migrations: files written earlier open unchanged.
constexpr auto createTableSql =
        "CREATE TABLE IF NOT EXISTS photo_order_links (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "order_id TEXT NOT NULL, photo_path TEXT NOT NULL, photo_id TEXT, status INTEGER DEFAULT 0)";
constexpr auto createIndexSql = "CREATE UNIQUE INDEX IF NOT EXISTS idx_order_photo_path ON photo_order_links(order_id, "
                                "photo_path)";
// The delivery journal lives beside the links in a table of its own, so the
// links' table stays exactly as other writers know it. Made whenever missing.
constexpr auto createJournalSql = "CREATE TABLE IF NOT EXISTS delivery_journal (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "order_id TEXT NOT NULL, photo_path TEXT NOT NULL, original_key TEXT NOT NULL, "
                                  "demo_key TEXT NOT NULL, written_at TEXT NOT NULL)";
constexpr auto createJournalIndexSql =
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_journal_order_photo ON delivery_journal(order_id, "
        "photo_path)";
constexpr auto schemaPresentSql =
        "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'photo_order_links') "
        "OR (type = 'index' AND name = 'idx_order_photo_path')";

// A NULL of the column's type; a plain QVariant() would do for SQLite, this
// says what is meant.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

QString describe(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? u"unknown SQLite error"_s : text;
}

} // namespace

LocalDbWorker::LocalDbWorker(QString filePath, QString connectionName)
    : m_filePath(std::move(filePath))
    , m_connectionName(std::move(connectionName))
{
}

LocalDbWorker::~LocalDbWorker()
{
    // Every handle to the connection must be gone before it is removed, or Qt
    // keeps it and warns.
    m_statements.clear();
    const bool added = m_db.isValid();
    m_db.close();
    m_db = QSqlDatabase();
    if (added)
        QSqlDatabase::removeDatabase(m_connectionName);
}

Status LocalDbWorker::ensureOpen()
{
    if (m_db.isOpen())
        return {};
    if (m_filePath.isEmpty())
        return Status::failure(u"Local database: no writable application-data folder"_s);

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return Status::failure(u"Local database: cannot create folder %1"_s.arg(folder));

    if (!m_db.isValid()) {
        // Created here, on the worker thread: a Qt SQL connection may only be
        // used by the thread that made it.
        m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
        m_db.setDatabaseName(m_filePath);
    }
    if (!m_db.open()) {
        return Status::failure(u"Local database: cannot open %1: %2"_s.arg(m_filePath, describe(m_db.lastError())));
    }
    if (Status schema = ensureSchema(); !schema) {
        closeAfterFailure();
        return schema;
    }
    return {};
}

// Makes the table and index when they are missing: a new file, or one left
// empty by a crash right after it was created. An existing file keeps its
// schema untouched.
Status LocalDbWorker::ensureSchema()
{
    QSqlQuery probe(m_db);
    if (!probe.exec(QString::fromLatin1(schemaPresentSql)) || !probe.next())
        return Status::failure(u"Local database: cannot read %1: %2"_s.arg(m_filePath, describe(probe.lastError())));
    const bool present = probe.value(0).toInt() == 2;
    probe.finish();
    if (present)
        return {};

    if (!m_db.transaction())
        return Status::failure(
                u"Local database: cannot create the schema in %1: %2"_s.arg(m_filePath, describe(m_db.lastError())));
    QSqlQuery create(m_db);
    for (const char *sql : {createTableSql, createIndexSql}) {
        if (!create.exec(QString::fromLatin1(sql))) {
            const QString error = describe(create.lastError());
            m_db.rollback();
            return Status::failure(u"Local database: cannot create the schema in %1: %2"_s.arg(m_filePath, error));
        }
    }
    if (!m_db.commit()) {
        const QString error = describe(m_db.lastError());
        m_db.rollback();
        return Status::failure(u"Local database: cannot create the schema in %1: %2"_s.arg(m_filePath, error));
    }
    return {};
}

// Made by the first delivery that needs it, inside that write's transaction:
// a file that never saw a registration stays exactly as it was.
Status LocalDbWorker::ensureJournal()
{
    for (const char *sql : {createJournalSql, createJournalIndexSql}) {
        if (Status made = write(QString::fromLatin1(sql), {}); !made)
            return made;
    }
    return {};
}

void LocalDbWorker::closeAfterFailure()
{
    m_statements.clear();
    m_db.close();
}

Result<QSqlQuery *> LocalDbWorker::run(const QString &sql, const QVariantList &values)
{
    if (Status open = ensureOpen(); !open)
        return Result<QSqlQuery *>::failure(open.error());

    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql))
            return Result<QSqlQuery *>::failure(u"Local database: %1"_s.arg(describe(query.lastError())));
        it = m_statements.insert(sql, std::move(query));
    }
    QSqlQuery *query = &it.value();
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(int(i), values.at(i));
    if (!query->exec()) {
        const QString error = describe(query->lastError());
        query->finish();
        return Result<QSqlQuery *>::failure(u"Local database: %1"_s.arg(error));
    }
    return query;
}

Status LocalDbWorker::write(const QString &sql, const QVariantList &values)
{
    auto query = run(sql, values);
    if (!query)
        return Status::failure(query.error());
    (*query)->finish();
    return {};
}

Status LocalDbWorker::begin()
{
    if (Status open = ensureOpen(); !open)
        return open;
    if (!m_db.transaction())
        return Status::failure(u"Local database: cannot begin a transaction: %1"_s.arg(describe(m_db.lastError())));
    return {};
}

Status LocalDbWorker::commit()
{
    if (m_db.commit())
        return {};
    const QString error = describe(m_db.lastError());
    // A commit refused for a lock leaves the transaction open; nothing of it
    // may reach the file later by riding on another group's commit.
    m_db.rollback();
    return Status::failure(u"Local database: cannot commit: %1"_s.arg(error));
}

void LocalDbWorker::rollback()
{
    // Fails harmlessly when SQLite has already ended the transaction.
    m_db.rollback();
}

LocalDbWorker::WriteOutcome LocalDbWorker::writeInSavepoint(const std::function<Status(LocalDbWorker &)> &apply)
{
    if (Status opened = write(u"SAVEPOINT one_write"_s, {}); !opened)
        return {opened, true};
    const Status written = apply(*this);
    if (written) {
        if (Status released = write(u"RELEASE one_write"_s, {}); !released)
            return {released, true};
        return {written, false};
    }
    // ROLLBACK TO keeps the savepoint on the stack; RELEASE takes it off.
    const bool undone = write(u"ROLLBACK TO one_write"_s, {}) && write(u"RELEASE one_write"_s, {});
    return {written, !undone};
}

Status LocalDbWorker::upsertLink(const QString &orderId, const QString &photoPath, int status,
                                 const std::optional<QString> &photoId)
{
    // Replace, not update: the old row of the link goes and a new one with a
    // new id takes its place, so an upsert without a photo id clears it.
    return write(u"INSERT OR REPLACE INTO photo_order_links (order_id, photo_path, photo_id, "
                 "status) VALUES (?, ?, ?, ?)"_s,
                 {orderId, photoPath, photoId ? QVariant(*photoId) : nullText(), status});
}

Status LocalDbWorker::deleteLink(const QString &orderId, const QString &photoPath)
{
    return write(u"DELETE FROM photo_order_links WHERE order_id = ? AND photo_path = ?"_s, {orderId, photoPath});
}

Status LocalDbWorker::setStatus(const QString &orderId, const QString &photoPath)
{
    return write(u"UPDATE photo_order_links SET status = 1 WHERE order_id = ? AND photo_path = ?"_s,
                 {orderId, photoPath});
}

Status LocalDbWorker::setPhotoIdForLink(const QString &orderId, const QString &photoPath, const QString &photoId)
{
    return write(u"UPDATE photo_order_links SET photo_id = ? WHERE order_id = ? AND photo_path = ?"_s,
                 {photoId, orderId, photoPath});
}

Status LocalDbWorker::writeJournal(const QString &orderId, const QList<JournalEntry> &entries)
{
    if (Status ready = ensureJournal(); !ready)
        return ready;
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (const JournalEntry &entry : entries) {
        if (Status written = write(u"INSERT OR REPLACE INTO delivery_journal (order_id, photo_path, "
                                   "original_key, demo_key, written_at) VALUES (?, ?, ?, ?, ?)"_s,
                                   {orderId, entry.photoPath, entry.originalKey, entry.demoKey, now});
            !written)
            return written;
    }
    return {};
}

Status LocalDbWorker::recordDelivery(const QString &orderId, const QList<DeliveredLink> &delivered,
                                     const QStringList &answered)
{
    if (Status ready = ensureJournal(); !ready)
        return ready;
    for (const DeliveredLink &link : delivered) {
        if (Status written = upsertLink(orderId, link.photoPath, 1, link.photoId); !written)
            return written;
    }
    for (const QString &path : answered) {
        if (Status written =
                    write(u"DELETE FROM delivery_journal WHERE order_id = ? AND photo_path = ?"_s, {orderId, path});
            !written)
            return written;
    }
    return {};
}

Status LocalDbWorker::resolveJournal(const QString &orderId, bool countAsSent)
{
    if (Status ready = ensureJournal(); !ready)
        return ready;
    if (countAsSent) {
        if (Status written = write(u"UPDATE photo_order_links SET status = 1 WHERE order_id = ? AND "
                                   "photo_path IN (SELECT photo_path FROM delivery_journal WHERE "
                                   "order_id = ?)"_s,
                                   {orderId, orderId});
            !written)
            return written;
    }
    return write(u"DELETE FROM delivery_journal WHERE order_id = ?"_s, {orderId});
}

Result<bool> LocalDbWorker::hasTable(const QString &name)
{
    auto present = run(u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"_s, {name});
    if (!present)
        return Result<bool>::failure(present.error());
    const bool exists = (*present)->next() && (*present)->value(0).toInt() == 1;
    (*present)->finish();
    return exists;
}

Result<QList<OrderPhotos>> LocalDbWorker::loadJournal()
{
    const Result<bool> exists = hasTable(u"delivery_journal"_s);
    if (!exists)
        return Result<QList<OrderPhotos>>::failure(exists.error());
    if (!*exists)
        return QList<OrderPhotos>();
    return loadPathsByOrder(u"SELECT order_id, photo_path FROM delivery_journal ORDER BY id"_s);
}

Result<QList<OrderPhotos>> LocalDbWorker::loadSelectedPhotosByOrder()
{
    return loadPathsByOrder(u"SELECT order_id, photo_path FROM photo_order_links ORDER BY id"_s);
}

Result<QList<OrderPhotos>> LocalDbWorker::loadPathsByOrder(const QString &sql)
{
    auto query = run(sql, {});
    if (!query)
        return Result<QList<OrderPhotos>>::failure(query.error());

    QList<OrderPhotos> orders;
    QHash<QString, qsizetype> indexOfOrder;
    QSqlQuery *q = *query;
    while (q->next()) {
        const QString orderId = q->value(0).toString();
        auto it = indexOfOrder.constFind(orderId);
        if (it == indexOfOrder.constEnd()) {
            it = indexOfOrder.insert(orderId, orders.size());
            orders.append(OrderPhotos{orderId, {}});
        }
        orders[*it].photoPaths.insert(q->value(1).toString());
    }
    q->finish();
    return orders;
}

Result<QHash<PhotoLinkKey, int>> LocalDbWorker::loadStatusByLink()
{
    auto query = run(u"SELECT order_id, photo_path, status FROM photo_order_links"_s, {});
    if (!query)
        return Result<QHash<PhotoLinkKey, int>>::failure(query.error());

    QHash<PhotoLinkKey, int> statuses;
    QSqlQuery *q = *query;
    while (q->next())
        statuses.insert({q->value(0).toString(), q->value(1).toString()}, q->value(2).toInt());
    q->finish();
    return statuses;
}

Result<QHash<PhotoLinkKey, QString>> LocalDbWorker::loadPhotoIdByLink()
{
    auto query = run(u"SELECT order_id, photo_path, photo_id FROM photo_order_links "
                     "WHERE photo_id IS NOT NULL"_s,
                     {});
    if (!query)
        return Result<QHash<PhotoLinkKey, QString>>::failure(query.error());

    QHash<PhotoLinkKey, QString> photoIds;
    QSqlQuery *q = *query;
    while (q->next())
        photoIds.insert({q->value(0).toString(), q->value(1).toString()}, q->value(2).toString());
    q->finish();
    return photoIds;
}
