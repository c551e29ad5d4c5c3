#include "local_db_queue.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

LocalDbQueue::LocalDbQueue(QString filePath, QString connectionName, LocalDbService::CommitMode mode)
    : m_worker(std::move(filePath), std::move(connectionName))
    , m_mode(mode)
{
}

void LocalDbQueue::push(LocalDbOperation operation)
{
    bool wasEmpty = false;
    {
        QMutexLocker lock(&m_mutex);
        wasEmpty = m_pending.empty();
        m_pending.push_back(std::move(operation));
    }
    // One wake-up per batch: while the queue is non-empty a drain is already
    // posted, and it takes whatever has arrived by the time it runs.
    if (wasEmpty)
        QMetaObject::invokeMethod(
                this, [this] { drain(); }, Qt::QueuedConnection);
}

void LocalDbQueue::drainAll()
{
    while (drain()) {
    }
}

bool LocalDbQueue::drain()
{
    std::vector<LocalDbOperation> batch;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
    }
    if (batch.empty())
        return false;

    // Consecutive writes form one group; a read ends the group before it, so
    // it sees every write issued ahead of it and answers after them.
    std::span<LocalDbOperation> all(batch);
    size_t groupStart = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].isWrite())
            continue;
        commitGroup(all.subspan(groupStart, i - groupStart));
        all[i].read(m_worker);
        groupStart = i + 1;
    }
    commitGroup(all.subspan(groupStart));
    return true;
}

void LocalDbQueue::commitGroup(std::span<LocalDbOperation> writes)
{
    if (writes.empty())
        return;
    if (m_mode == LocalDbService::CommitMode::Grouped) {
        commitTogether(writes);
        return;
    }
    for (LocalDbOperation &operation : writes)
        operation.answer(operation.write(m_worker));
}

// One transaction for the whole group, each write in its own savepoint: a
// write that fails is undone alone and only its caller hears of it. Nobody is
// answered before the commit, since until then nothing is in the file.
void LocalDbQueue::commitTogether(std::span<LocalDbOperation> writes)
{
    std::vector<Status> outcomes(writes.size());
    bool inTransaction = false;
    size_t transactionStart = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (!inTransaction) {
            // Opens the file when needed; a write that cannot open it fails
            // and the next one tries again, as single writes would.
            if (Status begun = m_worker.begin(); !begun) {
                outcomes[i] = begun;
                continue;
            }
            inTransaction = true;
            transactionStart = i;
        }
        const LocalDbWorker::WriteOutcome outcome = m_worker.writeInSavepoint(writes[i].write);
        outcomes[i] = outcome.status;
        if (outcome.transactionLost) {
            // SQLite ended the transaction itself (a full disk, an I/O
            // error): the writes before this one in it are gone as well.
            m_worker.rollback();
            for (size_t j = transactionStart; j < i; ++j) {
                if (outcomes[j])
                    outcomes[j] = Status::failure(
                            u"Local database: rolled back with a later write: %1"_s.arg(outcome.status.error()));
            }
            inTransaction = false;
        }
    }
    if (inTransaction) {
        if (Status committed = m_worker.commit(); !committed) {
            for (size_t j = transactionStart; j < writes.size(); ++j)
                outcomes[j] = committed;
        }
    }
    for (size_t i = 0; i < writes.size(); ++i)
        writes[i].answer(outcomes[i]);
}
