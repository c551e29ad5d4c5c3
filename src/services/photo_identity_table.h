#pragma once

#include "local_db_service.h"
#include "common/result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class LocalDbWorker;

// The statements of the photo_identity table, and the moving of links from
// one path to another, run on the database thread through the worker's one
// connection. A table of its own beside the links: photo_order_links and its
// index stay exactly as other writers of the file know them. Made by the
// first write that needs it, in old files too; reads of a file without it
// find nothing.
class PhotoIdentityTable
{
public:
    explicit PhotoIdentityTable(LocalDbWorker &worker) : m_worker(worker) { }

    Status write(const QList<PhotoIdentityRow> &rows);
    Result<QList<PhotoIdentityRow>> loadUnder(const QString &folder);
    Result<QList<LinkedIdentity>> loadLinked(const QStringList &fingerprints);
    Status relinkPaths(const QList<QPair<QString, QString>> &moves, const QStringList &skipOrderIds);

private:
    Status ensureTable();
    Status relinkLinks(const QList<QPair<QString, QString>> &moves, const QSet<QString> &skipped,
                       QSet<QString> &stillHeld);
    Status relinkJournal(const QList<QPair<QString, QString>> &moves, const QSet<QString> &skipped,
                         QSet<QString> &stillHeld);

    LocalDbWorker &m_worker;
};
