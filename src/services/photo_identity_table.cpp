#include "photo_identity_table.h"

#include "local_db_worker.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr auto createIdentityTableSql = "CREATE TABLE IF NOT EXISTS photo_identity (path TEXT PRIMARY KEY, "
                                        "size INTEGER NOT NULL, modified INTEGER NOT NULL, fingerprint TEXT NOT NULL)";
constexpr auto createIdentityIndexSql =
        "CREATE INDEX IF NOT EXISTS idx_photo_identity_fingerprint ON photo_identity(fingerprint)";

struct LinkState
{
    int status = 0;
    std::optional<QString> photoId;
    friend bool operator==(const LinkState &, const LinkState &) = default;
};

QVariant nullable(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant(QMetaType::fromType<QString>());
}

// The rows of one table (links or journal) whose path is one of `paths`, as
// (order, path) → what the row holds; one pass over the table, since neither
// is indexed by path alone.
template<typename Row, typename ReadRow>
Result<QHash<PhotoLinkKey, Row>> rowsOfPaths(LocalDbWorker &worker, const QString &sql, const QSet<QString> &paths,
                                             ReadRow readRow)
{
    auto query = worker.run(sql, {});
    if (!query)
        return Result<QHash<PhotoLinkKey, Row>>::failure(query.error());
    QHash<PhotoLinkKey, Row> rows;
    QSqlQuery *q = *query;
    while (q->next()) {
        const QString path = q->value(1).toString();
        if (paths.contains(path))
            rows.insert({q->value(0).toString(), path}, readRow(*q));
    }
    q->finish();
    return rows;
}

} // namespace

Status PhotoIdentityTable::ensureTable()
{
    for (const char *sql : {createIdentityTableSql, createIdentityIndexSql}) {
        if (Status made = m_worker.write(QString::fromLatin1(sql), {}); !made)
            return made;
    }
    return {};
}

Status PhotoIdentityTable::write(const QList<PhotoIdentityRow> &rows)
{
    if (Status ready = ensureTable(); !ready)
        return ready;
    for (const PhotoIdentityRow &row : rows) {
        if (Status written = m_worker.write(u"INSERT OR REPLACE INTO photo_identity (path, size, modified, "
                                            "fingerprint) VALUES (?, ?, ?, ?)"_s,
                                            {row.path, row.size, row.modified, row.fingerprint});
            !written)
            return written;
    }
    return {};
}

Result<QList<PhotoIdentityRow>> PhotoIdentityTable::loadUnder(const QString &folder)
{
    using Answer = Result<QList<PhotoIdentityRow>>;
    const Result<bool> exists = m_worker.hasTable(u"photo_identity"_s);
    if (!exists)
        return Answer::failure(exists.error());
    if (!*exists || folder.isEmpty())
        return QList<PhotoIdentityRow>();
    // Every path that starts with "folder/" sorts from it up to "folder0"
    // ('0' follows '/'), in SQLite's byte order as in QString's: one range
    // of the primary key.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const QString end = prefix.chopped(1) + u'0';
    auto query = m_worker.run(u"SELECT path, size, modified, fingerprint FROM photo_identity "
                              "WHERE path >= ? AND path < ?"_s,
                              {prefix, end});
    if (!query)
        return Answer::failure(query.error());
    QList<PhotoIdentityRow> rows;
    QSqlQuery *q = *query;
    while (q->next()) {
        QString path = q->value(0).toString();
        if (path.indexOf(u'/', prefix.size()) >= 0)
            continue; // in a folder below
        rows.append({std::move(path), q->value(1).toLongLong(), q->value(2).toLongLong(), q->value(3).toString()});
    }
    q->finish();
    return rows;
}

Result<QList<LinkedIdentity>> PhotoIdentityTable::loadLinked(const QStringList &fingerprints)
{
    using Answer = Result<QList<LinkedIdentity>>;
    const Result<bool> exists = m_worker.hasTable(u"photo_identity"_s);
    if (!exists)
        return Answer::failure(exists.error());
    const Result<bool> journal = m_worker.hasTable(u"delivery_journal"_s);
    if (!journal)
        return Answer::failure(journal.error());
    if (!*exists || fingerprints.isEmpty())
        return QList<LinkedIdentity>();
    // One join over the links (and the journal) and a look-up in a set here
    // cost the same for two thousand fingerprints as for one.
    QString sql = u"SELECT i.path, i.size, i.modified, i.fingerprint, l.order_id FROM photo_order_links l "
                  "JOIN photo_identity i ON i.path = l.photo_path"_s;
    if (*journal)
        sql += u" UNION SELECT i.path, i.size, i.modified, i.fingerprint, j.order_id FROM delivery_journal j "
               "JOIN photo_identity i ON i.path = j.photo_path"_s;
    auto query = m_worker.run(sql, {});
    if (!query)
        return Answer::failure(query.error());
    const QSet<QString> wanted(fingerprints.cbegin(), fingerprints.cend());
    QList<LinkedIdentity> rows;
    QSqlQuery *q = *query;
    while (q->next()) {
        const QString fingerprint = q->value(3).toString();
        if (!wanted.contains(fingerprint))
            continue;
        rows.append({{q->value(0).toString(), q->value(1).toLongLong(), q->value(2).toLongLong(), fingerprint},
                     q->value(4).toString()});
    }
    q->finish();
    return rows;
}

Status PhotoIdentityTable::relinkPaths(const QList<QPair<QString, QString>> &moves, const QStringList &skipOrderIds)
{
    if (Status ready = ensureTable(); !ready)
        return ready;
    const QSet<QString> skipped(skipOrderIds.cbegin(), skipOrderIds.cend());
    // Old paths a skipped order still holds keep their fingerprint.
    QSet<QString> stillHeld;
    if (Status moved = relinkLinks(moves, skipped, stillHeld); !moved)
        return moved;
    if (Status moved = relinkJournal(moves, skipped, stillHeld); !moved)
        return moved;
    for (const auto &[from, to] : moves) {
        if (from == to)
            continue;
        if (Status copied = m_worker.write(u"INSERT OR IGNORE INTO photo_identity (path, size, modified, fingerprint) "
                                           "SELECT ?, size, modified, fingerprint FROM photo_identity "
                                           "WHERE path = ?"_s,
                                           {to, from});
            !copied)
            return copied;
        if (stillHeld.contains(from))
            continue;
        if (Status removed = m_worker.write(u"DELETE FROM photo_identity WHERE path = ?"_s, {from}); !removed)
            return removed;
    }
    return {};
}

namespace {

// One row of a table that moves with its photo, and what stands at the new
// path for the same order, if anything; answers the row to keep there.
template<typename Row>
using MoveRow = std::function<Result<Row>(const QString &orderId, const QString &from, const QString &to,
                                          const Row &moving, const std::optional<Row> &there)>;

// Walks the moves over one table's rows (keyed by order and path) in their
// order, so that a path moved on again is followed. A row of a skipped order
// stays where it is, and its path counts as still held.
template<typename Row>
Status moveRows(const QList<QPair<QString, QString>> &moves, QHash<PhotoLinkKey, Row> &rows,
                const QSet<QString> &skipped, QSet<QString> &stillHeld, const MoveRow<Row> &move)
{
    QHash<QString, QStringList> ordersOfPath;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        ordersOfPath[it.key().photoPath].append(it.key().orderId);
    for (const auto &[from, to] : moves) {
        if (from == to)
            continue;
        const QStringList orders = ordersOfPath.take(from);
        for (const QString &orderId : orders) {
            if (skipped.contains(orderId)) {
                stillHeld.insert(from);
                ordersOfPath[from].append(orderId);
                continue;
            }
            const Row moving = rows.take({orderId, from});
            const auto found = rows.constFind({orderId, to});
            const std::optional<Row> there = found == rows.cend() ? std::nullopt : std::optional<Row>(*found);
            const Result<Row> kept = move(orderId, from, to, moving, there);
            if (!kept)
                return Status::failure(kept.error());
            if (!there)
                ordersOfPath[to].append(orderId);
            rows.insert({orderId, to}, *kept);
        }
    }
    return {};
}

QSet<QString> pathsOf(const QList<QPair<QString, QString>> &moves)
{
    QSet<QString> paths;
    for (const auto &[from, to] : moves)
        paths << from << to;
    return paths;
}

} // namespace

Status PhotoIdentityTable::relinkLinks(const QList<QPair<QString, QString>> &moves, const QSet<QString> &skipped,
                                       QSet<QString> &stillHeld)
{
    auto loaded = rowsOfPaths<LinkState>(
            m_worker, u"SELECT order_id, photo_path, status, photo_id FROM photo_order_links"_s, pathsOf(moves),
            [](const QSqlQuery &q) {
                return LinkState{q.value(2).toInt(), q.isNull(3) ? std::nullopt : std::optional(q.value(3).toString())};
            });
    if (!loaded)
        return Status::failure(loaded.error());
    const MoveRow<LinkState> move = [this](const QString &orderId, const QString &from, const QString &to,
                                           const LinkState &moving,
                                           const std::optional<LinkState> &there) -> Result<LinkState> {
        if (!there) {
            // The row keeps its id, and with it its place among the order's
            // photos.
            if (Status done = m_worker.write(u"UPDATE photo_order_links SET photo_path = ? "
                                             "WHERE order_id = ? AND photo_path = ?"_s,
                                             {to, orderId, from});
                !done)
                return Result<LinkState>::failure(done.error());
            return moving;
        }
        // One row of (order, path) stays: a delivered mark and its id are
        // never lost to a tick.
        LinkState kept = *there;
        if (moving.status == 1 && kept.status != 1)
            kept = moving;
        else if (moving.status == 1 && !kept.photoId)
            kept.photoId = moving.photoId;
        if (kept != *there) {
            if (Status done = m_worker.write(u"UPDATE photo_order_links SET status = ?, photo_id = ? "
                                             "WHERE order_id = ? AND photo_path = ?"_s,
                                             {kept.status, nullable(kept.photoId), orderId, to});
                !done)
                return Result<LinkState>::failure(done.error());
        }
        if (Status done = m_worker.write(u"DELETE FROM photo_order_links WHERE order_id = ? AND photo_path = ?"_s,
                                         {orderId, from});
            !done)
            return Result<LinkState>::failure(done.error());
        return kept;
    };
    return moveRows(moves, loaded.value(), skipped, stillHeld, move);
}

Status PhotoIdentityTable::relinkJournal(const QList<QPair<QString, QString>> &moves, const QSet<QString> &skipped,
                                         QSet<QString> &stillHeld)
{
    const Result<bool> exists = m_worker.hasTable(u"delivery_journal"_s);
    if (!exists)
        return Status::failure(exists.error());
    if (!*exists)
        return {}; // never written: a file without deliveries stays as it is
    auto loaded = rowsOfPaths<bool>(m_worker, u"SELECT order_id, photo_path FROM delivery_journal"_s, pathsOf(moves),
                                    [](const QSqlQuery &) { return true; });
    if (!loaded)
        return Status::failure(loaded.error());
    const MoveRow<bool> move = [this](const QString &orderId, const QString &from, const QString &to, bool,
                                      const std::optional<bool> &there) -> Result<bool> {
        // Either row says the photo may have reached the order; the one
        // already at the new path says it for both.
        const Status done = there
                ? m_worker.write(u"DELETE FROM delivery_journal WHERE order_id = ? AND photo_path = ?"_s,
                                 {orderId, from})
                : m_worker.write(u"UPDATE delivery_journal SET photo_path = ? "
                                 "WHERE order_id = ? AND photo_path = ?"_s,
                                 {to, orderId, from});
        if (!done)
            return Result<bool>::failure(done.error());
        return true;
    };
    return moveRows(moves, loaded.value(), skipped, stillHeld, move);
}
