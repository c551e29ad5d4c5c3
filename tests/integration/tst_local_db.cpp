/*
 * Integration tests for LocalDbService that run its calls against a real database file in a fresh
 * temporary folder for each case. Each call returns a QFuture. The tests wait on it, or on a
 * coroutine, and then check the result in two ways: through the service's own loads, and through a
 * separate Peek connection that returns rows as string lists, with NULL shown as "NULL". The cases
 * cover schema creation, the delivery journal, how each write changes one link, issue order under
 * load, failure isolation, commit grouping and failures on open.
 */
#include "services/local_db_service.h"
#include "support/link_db_peek.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <numeric>

using namespace Qt::StringLiterals;

using Operation = std::function<QFuture<Status>(LocalDbService &)>;
// Registering these types lets QTest::addColumn and QFETCH carry operations and commit modes as
// data-driven columns.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(LocalDbService::CommitMode)

namespace {

// The worker runs on its own thread, so blocking here cannot deadlock it.
template<typename T>
T await(QFuture<T> future)
{
    // The future is blocked on until the worker finishes; result() then returns its single value.
    future.waitForFinished();
    return future.result();
}

// Awaits the four loads one after another. It returns true only if each load succeeded (a Result
// converts to true on success) and each returned an empty collection.
QCoro::Task<bool> loadsAreEmpty(LocalDbService &db)
{
    const auto orders = co_await db.loadSelectedPhotosByOrder();
    const auto statuses = co_await db.loadStatusByLink();
    const auto photoIds = co_await db.loadPhotoIdByLink();
    const auto journal = co_await db.loadJournal();
    co_return orders &&statuses &&photoIds &&journal && orders->isEmpty() && statuses->isEmpty() && photoIds->isEmpty()
            && journal->isEmpty();
}

// One shared photo path, so that links of different orders can point at the same photo.
const QString P = u"/photos/IMG_0001.jpg"_s;

QString photo(int i)
{
    // The number is zero-padded to four digits, so photo(7) gives "/burst/IMG_0007.jpg". For i
    // below 10000, sorting by photo_path then matches numeric order, which the ORDER BY checks
    // rely on.
    return u"/burst/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0'));
}

} // namespace

class TestLocalDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each case gets its own folder.
    void init()
    {
        // Assigning a new folder destroys the previous QTemporaryDir, and that removes the
        // previous case's files with it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Two starting points: nested folders that do not exist yet, and a zero-length file already at
    // the path.
    void createsSchemaOnFirstUse_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("leaveEmptyFile");
        QTest::newRow("new file in a new folder") << u"a/b/vornel_local.db"_s << false;
        QTest::newRow("empty file left by a crash") << u"vornel_local.db"_s << true;
    }
    void createsSchemaOnFirstUse()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, leaveEmptyFile);
        const QString path = m_dir->filePath(relativePath);
        if (leaveEmptyFile) {
            QFile file(path);
            // Opening with WriteOnly creates the file at zero bytes; it is closed when this scope
            // ends.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        {
            // The service lives in its own scope, so it is destroyed before its file is compared
            // with the reference.
            LocalDbService db(path);
            // Only this case calls init() explicitly. The other cases issue an operation straight
            // away on a service that has never been initialised.
            QVERIFY(await(db.init()).isOk());
            const Status upserted = await(db.upsertLink(u"12"_s, P, 0));
            QVERIFY2(upserted, qPrintable(upserted.error()));
        }
        const QString reference = m_dir->filePath(u"reference.db"_s);
        createReference(reference);
        // The schema the service creates must match the one createReference writes, whatever state
        // the file started in.
        QCOMPARE(schemaOf(path), schemaOf(reference));
        // The service leaves user_version at 0.
        QCOMPARE(Peek(path).rows(u"PRAGMA user_version"_s), Rows{{u"0"_s}});
        // An upsert without a photo id stores NULL in photo_id.
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"NULL"_s, u"0"_s}}));
    }

    // The journal of registrations: written before a request, cleared by
    // the transaction that records the answer, or by the photographer's word.
    void journalClearsWithTheOutcome()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService db(path);
        // Photo 1 is linked to both order 12 and order 15. This gives the journal entries for the
        // same path under two orders.
        for (int i = 1; i <= 4; ++i)
            QVERIFY(await(db.upsertLink(u"12"_s, photo(i), 0)));
        QVERIFY(await(db.upsertLink(u"15"_s, photo(1), 0)));
        // Each journal entry holds the photo path, an original key and a demo key; the query below
        // reads the last two as original_key and demo_key.
        QVERIFY(await(db.writeJournal(
                u"12"_s,
                {{photo(1), u"o/1"_s, u"d/1"_s}, {photo(2), u"o/2"_s, u"d/2"_s}, {photo(3), u"o/3"_s, u"d/3"_s}})));
        QVERIFY(await(db.writeJournal(u"15"_s, {{photo(1), u"o/9"_s, u"d/9"_s}})));
        const auto journal = await(db.loadJournal());
        QVERIFY(journal);
        QCOMPARE(journal->size(), 2);
        // The first loaded entry belongs to order 12 and keeps its three paths in the order they
        // were written.
        QCOMPARE(journal->at(0).photoPaths.values(), (QStringList{photo(1), photo(2), photo(3)}));
        QCOMPARE(Peek(path).rows(u"SELECT original_key, demo_key FROM delivery_journal WHERE order_id = '15'"_s),
                 (Rows{{u"o/9"_s, u"d/9"_s}}));

        // Photos 1 and 2 were answered: 1 confirmed, 2 not. Their rows go; the
        // row of photo 3, left by an earlier registration, stays.
        QVERIFY(await(db.recordDelivery(u"12"_s, {{photo(1), u"501"_s}}, {photo(1), photo(2)})));
        QCOMPARE(Peek(path).rows(u"SELECT photo_path FROM delivery_journal WHERE order_id = '12'"_s), Rows{{photo(3)}});
        // A nullopt id still marks the link as sent: photo 3 ends up with status 1 and photo_id
        // NULL.
        QVERIFY(await(db.recordDelivery(u"12"_s, {{photo(3), std::nullopt}}, {photo(3)})));
        QCOMPARE(Peek(path).rows(u"SELECT order_id, photo_path, photo_id, status FROM photo_order_links "
                                 "WHERE order_id = '12' ORDER BY photo_path"_s),
                 (Rows{{u"12"_s, photo(1), u"501"_s, u"1"_s},
                       {u"12"_s, photo(2), u"NULL"_s, u"0"_s},
                       {u"12"_s, photo(3), u"NULL"_s, u"1"_s},
                       {u"12"_s, photo(4), u"NULL"_s, u"0"_s}}));
        QCOMPARE(Peek(path).rows(u"SELECT order_id FROM delivery_journal"_s), Rows{{u"15"_s}});

        // The photographer's word on order 15: counted as sent.
        QVERIFY(await(db.resolveJournal(u"15"_s, true)));
        QCOMPARE(Peek(path).rows(u"SELECT photo_id, status FROM photo_order_links WHERE order_id = '15'"_s),
                 (Rows{{u"NULL"_s, u"1"_s}}));
        QCOMPARE(Peek(path).rows(u"SELECT count(*) FROM delivery_journal"_s), Rows{{u"0"_s}});
        // Sent again instead: the link stays as it was.
        QVERIFY(await(db.writeJournal(u"12"_s, {{photo(4), u"o/4"_s, u"d/4"_s}})));
        // With false, the journal rows of order 12 are removed but photo 4's link keeps status 0.
        QVERIFY(await(db.resolveJournal(u"12"_s, false)));
        QCOMPARE(Peek(path).rows(u"SELECT status FROM photo_order_links WHERE photo_path = '%1'"_s.arg(photo(4))),
                 Rows{{u"0"_s}});
        QVERIFY(await(db.loadJournal())->isEmpty());
    }

    void loadsNothingFromNewFile()
    {
        LocalDbService db(m_dir->filePath(u"vornel_local.db"_s));
        // QCoro::waitFor runs the coroutine to completion on this thread.
        QVERIFY(QCoro::waitFor(loadsAreEmpty(db)));
    }

    // A file written earlier, here by another connection, is read as it is and
    // not written to: each start leaves it byte for byte unchanged.
    void readsExistingFileUnchanged()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        createReference(path);
        // Rows are inserted through a second connection. The row for ('15', '/p/b.jpg') has status
        // NULL, which loadStatusByLink must report as 0.
        Peek(path).rows(u"INSERT INTO photo_order_links (order_id, photo_path, photo_id, status) "
                        "VALUES ('15', '/p/b.jpg', NULL, NULL), ('12', '/p/a.jpg', '501', 1), "
                        "('15', '/p/a.jpg', NULL, 0), ('12', '/p/c.jpg', '502', 0)"_s);
        // Snapshot of the file's bytes, compared after each service start.
        const QByteArray before = bytesOf(path);
        QVERIFY(!before.isEmpty());

        // The file is opened twice, so a second start is also checked against the original bytes.
        for (int start = 1; start <= 2; ++start) {
            {
                LocalDbService db(path);
                const auto orders = await(db.loadSelectedPhotosByOrder());
                QVERIFY(orders);
                // Orders come back in the order their first row was inserted, so 15 comes before
                // 12. Each order's paths also keep insertion order.
                QCOMPARE(orders->size(), 2);
                QCOMPARE(orders->at(0).orderId, u"15"_s);
                QCOMPARE(orders->at(0).photoPaths.values(), (QStringList{u"/p/b.jpg"_s, u"/p/a.jpg"_s}));
                QCOMPARE(orders->at(1).orderId, u"12"_s);
                QCOMPARE(orders->at(1).photoPaths.values(), (QStringList{u"/p/a.jpg"_s, u"/p/c.jpg"_s}));

                const auto statuses = await(db.loadStatusByLink());
                QVERIFY(statuses);
                QCOMPARE(*statuses,
                         (QHash<PhotoLinkKey, int>{{{u"15"_s, u"/p/b.jpg"_s}, 0},
                                                   {{u"12"_s, u"/p/a.jpg"_s}, 1},
                                                   {{u"15"_s, u"/p/a.jpg"_s}, 0},
                                                   {{u"12"_s, u"/p/c.jpg"_s}, 0}}));
                // Only links whose photo_id is not NULL appear in this map.
                const auto photoIds = await(db.loadPhotoIdByLink());
                QVERIFY(photoIds);
                QCOMPARE(*photoIds,
                         (QHash<PhotoLinkKey, QString>{{{u"12"_s, u"/p/a.jpg"_s}, u"501"_s},
                                                       {{u"12"_s, u"/p/c.jpg"_s}, u"502"_s}}));
            }
            QVERIFY2(bytesOf(path) == before, qPrintable(u"changed by start %1"_s.arg(start)));
        }
    }

    // Upsert replaces the row of the link: a new id, and nothing of the old
    // row survives (an upsert without a photo id clears it).
    void upsertReplacesTheLink()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService db(path);
        // Returns the id of the only row, or -1 unless there is exactly one. An upsert that added
        // a second row instead of replacing the first would therefore fail the comparisons.
        const auto idOfOnlyRow = [&] {
            const Rows ids = Peek(path).rows(u"SELECT id FROM photo_order_links"_s);
            return ids.size() == 1 ? ids.first().first().toLongLong() : -1;
        };

        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
        const qint64 first = idOfOnlyRow();
        QVERIFY(await(db.upsertLink(u"12"_s, P, 1, u"9001"_s)));
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"9001"_s, u"1"_s}}));
        const qint64 second = idOfOnlyRow();
        // A larger id shows the row was deleted and inserted again, not updated in place.
        QVERIFY(second > first);

        // An upsert with no photo id drops the 9001 stored by the previous one.
        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"NULL"_s, u"0"_s}}));
        QVERIFY(idOfOnlyRow() > second);
    }

    // One photo chosen for orders 12 and 15: a change to 15's link leaves
    // 12's link as it was.
    void changesOnlyTheGivenLink_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Rows>("expected");
        // The link of order 12 that every operation must leave alone.
        const QStringList untouched12{u"12"_s, P, u"NULL"_s, u"0"_s};
        // setStatus takes no status argument; the expected row shows it sets status to 1.
        QTest::newRow("setStatus") << Operation([](LocalDbService &db) { return db.setStatus(u"15"_s, P); })
                                   << Rows{untouched12, {u"15"_s, P, u"NULL"_s, u"1"_s}};
        QTest::newRow("setPhotoIdForLink")
                << Operation([](LocalDbService &db) { return db.setPhotoIdForLink(u"15"_s, P, u"9001"_s); })
                << Rows{untouched12, {u"15"_s, P, u"9001"_s, u"0"_s}};
        QTest::newRow("deleteLink") << Operation([](LocalDbService &db) { return db.deleteLink(u"15"_s, P); })
                                    << Rows{untouched12};
    }
    void changesOnlyTheGivenLink()
    {
        QFETCH(Operation, operation);
        QFETCH(Rows, expected);
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService db(path);
        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
        QVERIFY(await(db.upsertLink(u"15"_s, P, 0)));
        // Each operation targets only order 15's link to the shared photo P.
        QVERIFY(await(operation(db)));
        QCOMPARE(links(path), expected);
    }

    void loadsAnswerPerLink()
    {
        LocalDbService db(m_dir->filePath(u"vornel_local.db"_s));
        // These futures are dropped unread. The loads below are issued after them, so they must
        // see all four writes.
        db.upsertLink(u"12"_s, P, 0);
        db.upsertLink(u"15"_s, P, 0);
        db.setStatus(u"15"_s, P);
        db.setPhotoIdForLink(u"15"_s, P, u"9001"_s);

        const auto statuses = await(db.loadStatusByLink());
        QVERIFY(statuses);
        QCOMPARE(*statuses, (QHash<PhotoLinkKey, int>{{{u"12"_s, P}, 0}, {{u"15"_s, P}, 1}}));
        const auto photoIds = await(db.loadPhotoIdByLink());
        QVERIFY(photoIds);
        QCOMPARE(*photoIds, (QHash<PhotoLinkKey, QString>{{{u"15"_s, P}, u"9001"_s}}));
    }

    // Writes issued without waiting finish in issue order, also when the
    // service is destroyed right after issuing them.
    void keepsIssueOrderUnderLoad()
    {
        // With count 1000 the last index is 999. Since 999 % 3 is 0, it is an upsert with status
        // 999 % 2 = 1 and id "999", which gives the final row expected below.
        constexpr int count = 1000;
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        QMutex mutex;
        QList<int> finished;
        QList<QFuture<Status>> futures;
        QList<QFuture<void>> recorded;
        {
            LocalDbService db(path);
            for (int i = 0; i < count; ++i) {
                futures << (i % 3 == 2 ? db.deleteLink(u"12"_s, P)
                                       : db.upsertLink(u"12"_s, P, i % 2, QString::number(i)));
                // A Sync continuation runs on the thread that finishes the future, so `finished`
                // records completion order. The mutex guards it because continuations may run on
                // more than one thread.
                recorded << futures.last().then(QtFuture::Launch::Sync, [&, i](Status) {
                    QMutexLocker lock(&mutex);
                    finished << i;
                });
            }
        }
        // The service was destroyed at the end of the block above, so every future must already be
        // finished without any waiting.
        for (int i = 0; i < count; ++i) {
            QVERIFY(futures[i].isFinished());
            QVERIFY2(futures[i].result(), qPrintable(futures[i].result().error()));
            recorded[i].waitForFinished();
        }
        QList<int> issued(count);
        // Fills issued with 0 through count - 1, the order the writes were issued in.
        std::iota(issued.begin(), issued.end(), 0);
        QCOMPARE(finished, issued);
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"999"_s, u"1"_s}}));
    }

    // A write refused by the file fails alone: the writes issued right before
    // and after it in the same burst, which share its transaction, still
    // reach the file.
    void failingWriteFailsAlone()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        const QString refusedPath = u"/photos/refused.jpg"_s;
        createReference(path);
        // The trigger aborts inserts for refusedPath only; every other insert passes.
        Peek(path).rows(u"CREATE TRIGGER refuse_one BEFORE INSERT ON photo_order_links "
                        "WHEN NEW.photo_path = '%1' BEGIN SELECT RAISE(ABORT, 'refused'); END"_s.arg(refusedPath));

        LocalDbService db(path);
        constexpr int around = 50;
        QList<QFuture<Status>> others;
        for (int i = 0; i < around; ++i)
            others << db.upsertLink(u"12"_s, photo(i), 0);
        // The refused write sits between 50 upserts before it and a setStatus plus 50 upserts
        // after it.
        const QFuture<Status> refused = db.upsertLink(u"12"_s, refusedPath, 0);
        others << db.setStatus(u"12"_s, photo(0));
        for (int i = around; i < 2 * around; ++i)
            others << db.upsertLink(u"12"_s, photo(i), 0);

        const Status refusal = await(refused);
        QVERIFY(!refusal);
        // The error message carries the trigger's RAISE text.
        QVERIFY2(refusal.error().contains(u"refused"_s), qPrintable(refusal.error()));
        for (const QFuture<Status> &other : others)
            QVERIFY2(await(other), qPrintable(other.result().error()));
        // Photo 0 has status 1 from the setStatus issued after the refusal. The refused path must
        // not appear at all.
        Rows expected{{u"12"_s, photo(0), u"NULL"_s, u"1"_s}};
        for (int i = 1; i < 2 * around; ++i)
            expected << QStringList{u"12"_s, photo(i), u"NULL"_s, u"0"_s};
        QCOMPARE(links(path), expected);
    }

    // Writes issued without waiting, then loads in between: every answer
    // comes back in issue order, and each load sees exactly the writes issued
    // before it. Grouped, the burst takes fewer commits than it has writes.
    void answersInIssueOrder_data()
    {
        QTest::addColumn<LocalDbService::CommitMode>("mode");
        QTest::newRow("grouped") << LocalDbService::CommitMode::Grouped;
        QTest::newRow("each write") << LocalDbService::CommitMode::EachWrite;
    }
    void answersInIssueOrder()
    {
        QFETCH(LocalDbService::CommitMode, mode);
        constexpr int count = 300;
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        createReference(path); // so that creating the schema is not counted
        // Commits are counted from this baseline, so only the writes issued below are measured.
        const quint32 commitsBefore = commitCounter(path);

        QMutex mutex;
        QList<int> answered;
        QList<QFuture<void>> recorded;
        // Attaches a continuation that records this future's position in issue order. It returns
        // the future unchanged so the caller can store it.
        const auto record = [&](auto future) {
            const int index = int(recorded.size());
            recorded << future.then(QtFuture::Launch::Sync, [&, index](auto) {
                QMutexLocker lock(&mutex);
                answered << index;
            });
            return future;
        };
        QList<QFuture<Status>> writes;
        QFuture<Result<QList<OrderPhotos>>> firstLoad;
        QFuture<Result<QHash<PhotoLinkKey, int>>> secondLoad;
        {
            LocalDbService db(path, mode);
            for (int i = 0; i < count; ++i)
                writes << record(db.upsertLink(u"12"_s, photo(i), 0));
            // Issued after 300 upserts, so this load must see all 300 paths.
            firstLoad = record(db.loadSelectedPhotosByOrder());
            writes << record(db.deleteLink(u"12"_s, photo(0)));
            // Issued after the delete of photo 0, so this load must see 299 links without photo 0.
            secondLoad = record(db.loadStatusByLink());
        }
        for (QFuture<void> &r : recorded)
            r.waitForFinished();
        QList<int> issued(recorded.size());
        std::iota(issued.begin(), issued.end(), 0);
        // answered lists indices in completion order; it must equal 0, 1, 2 and so on up to the
        // last future.
        QCOMPARE(answered, issued);
        for (const QFuture<Status> &write : writes)
            QVERIFY2(write.result(), qPrintable(write.result().error()));

        const auto orders = firstLoad.result();
        QVERIFY(orders);
        QCOMPARE(orders->size(), 1);
        QCOMPARE(orders->first().photoPaths.size(), count);
        QCOMPARE(orders->first().photoPaths.values().last(), photo(count - 1));
        const auto statuses = secondLoad.result();
        QVERIFY(statuses);
        QCOMPARE(statuses->size(), count - 1);
        QVERIFY(!statuses->contains({u"12"_s, photo(0)}));

        const quint32 commits = commitCounter(path) - commitsBefore;
        // The burst has 301 writes. Grouped mode must commit fewer times than that, while
        // EachWrite commits exactly once per write.
        if (mode == LocalDbService::CommitMode::Grouped)
            QVERIFY2(commits < quint32(writes.size()), qPrintable(QString::number(commits)));
        else
            QCOMPARE(commits, quint32(writes.size()));
    }

    // A commit that cannot happen (another reader holds the file) fails every
    // write of its group and leaves none of them behind; the next write,
    // once the reader is gone, commits as usual.
    void failedCommitFailsTheGroup()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        createReference(path);
        Peek reader(path);
        // BEGIN alone takes no lock. The SELECT that follows makes the reader hold the file open
        // inside its transaction.
        reader.rows(u"BEGIN"_s);
        QCOMPARE(reader.rows(u"SELECT count(*) FROM photo_order_links"_s), Rows{{u"0"_s}});

        LocalDbService db(path);
        QList<QFuture<Status>> blocked;
        for (int i = 0; i < 3; ++i)
            blocked << db.upsertLink(u"12"_s, photo(i), 0);
        for (const QFuture<Status> &write : blocked) {
            const Status status = await(write);
            QVERIFY(!status);
            // The error names the commit, not any single statement.
            QVERIFY2(status.error().contains(u"commit"_s), qPrintable(status.error()));
        }
        // Ending the reader's transaction releases the file for the next write.
        reader.rows(u"COMMIT"_s);
        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
        // Only the later write is present; none of the three blocked upserts was left in the file.
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"NULL"_s, u"0"_s}}));
    }

    void failsAsValueWhenFileCannotOpen_data()
    {
        QTest::addColumn<QString>("relativePath");
        // Three paths that cannot be opened: one whose folder would have to be a regular file, one
        // that is a non-database file, and an empty path.
        QTest::newRow("inside a regular file") << u"plain-file/vornel_local.db"_s;
        QTest::newRow("not a database") << u"plain-file"_s;
        QTest::newRow("no application-data folder") << QString();
    }
    void failsAsValueWhenFileCannotOpen()
    {
        QFETCH(QString, relativePath);
        QFile blocker(m_dir->filePath(u"plain-file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The file is non-empty, so it is not handled like the zero-length file that
        // createsSchemaOnFirstUse turns into a database.
        QCOMPARE(blocker.write(QByteArray(4096, 'x')), 4096);
        blocker.close();
        // An empty relative path yields an empty database path, not a path inside the temporary
        // folder.
        const QString path = relativePath.isEmpty() ? QString() : m_dir->filePath(relativePath);
        {
            LocalDbService db(path);
            // Both a write and a load report the failure as a value with a non-empty error
            // message.
            const Status upserted = await(db.upsertLink(u"12"_s, P, 0));
            QVERIFY(!upserted);
            QVERIFY(!upserted.error().isEmpty());
            const auto statuses = await(db.loadStatusByLink());
            QVERIFY(!statuses);
            QVERIFY(!statuses.error().isEmpty());
        }
        // After the failed service is gone, a new service on a usable path still writes normally.
        LocalDbService good(m_dir->filePath(u"good.db"_s));
        QVERIFY(await(good.upsertLink(u"12"_s, P, 0)));
    }

    void triesToOpenAgainAfterFailure()
    {
        const QString blocker = m_dir->filePath(u"later-a-folder"_s);
        QFile file(blocker);
        // A regular file takes the place the folder would need, so the first open must fail.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        LocalDbService db(blocker + u"/vornel_local.db"_s);
        QVERIFY(!await(db.upsertLink(u"12"_s, P, 0)));
        // Once the blocking file is gone, the next operation opens successfully. The service does
        // not keep the earlier failure.
        QVERIFY(QFile::remove(blocker));
        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
    }

private:
    // Replaced in init() before every case.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestLocalDb)
#include "tst_local_db.moc"
