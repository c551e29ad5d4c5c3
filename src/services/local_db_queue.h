#pragma once

#include "local_db_service.h"
#include "local_db_worker.h"
#include "common/result.h"

#include <QMutex>
#include <QObject>

#include <functional>
#include <span>
#include <vector>

// One operation waiting for the database thread. A write is applied inside
// its group's transaction and answered once that transaction has ended; a
// read runs on its own and answers itself.
struct LocalDbOperation
{
    std::function<Status(LocalDbWorker &)> write;
    std::function<void(const Status &)> answer;
    std::function<void(LocalDbWorker &)> read;

    bool isWrite() const { return bool(write); }
};

// The queue between LocalDbService and its thread. Issuers push from their own
// thread; the queue object lives on the database thread and works through
// everything pushed so far at once, so that writes arriving while a commit
// syncs share the next commit instead of paying one sync each.
class LocalDbQueue : public QObject
{
    Q_OBJECT
public:
    LocalDbQueue(QString filePath, QString connectionName, LocalDbService::CommitMode mode);

    // Safe from any thread; operations run in the order they were pushed.
    void push(LocalDbOperation operation);

    // On the database thread, as its last call: answers everything still
    // queued, also what other threads push meanwhile.
    void drainAll();

private:
    // Takes the whole queue; returns false when it was empty.
    bool drain();
    void commitGroup(std::span<LocalDbOperation> writes);
    void commitTogether(std::span<LocalDbOperation> writes);

    LocalDbWorker m_worker;
    const LocalDbService::CommitMode m_mode;
    QMutex m_mutex;
    std::vector<LocalDbOperation> m_pending;
};
