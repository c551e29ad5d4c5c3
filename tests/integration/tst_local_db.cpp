#include "services/local_db_service.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <numeric>

using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;
using Operation = std::function<QFuture<Status>(LocalDbService &)>;
Q_DECLARE_METATYPE(Operation)

namespace {

// The worker runs on its own thread, so blocking here cannot deadlock it.
template<typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

// A second connection to the file, opened the way another tool would.
class Peek
{
public:
    explicit Peek(const QString &path) : m_name(u"peek_%1"_s.arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Peek()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Every value as text, NULL as "NULL"; a failure as one row naming it.
    Rows rows(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            return {{u"error: "_s + q.lastError().text()}};
        Rows out;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.isNull(i) ? u"NULL"_s : q.value(i).toString());
            out << row;
        }
        return out;
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

Rows links(const QString &path)
{
    return Peek(path).rows(u"SELECT order_id, photo_path, photo_id, status "
                           "FROM photo_order_links ORDER BY id"_s);
}

Rows schemaOf(const QString &path)
{
    return Peek(path).rows(u"SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"_s);
}

// The file as every writer of it creates it.
void createReference(const QString &path)
{
    Peek db(path);
    db.rows(u"CREATE TABLE IF NOT EXISTS photo_order_links (id INTEGER PRIMARY KEY "
            "AUTOINCREMENT, order_id TEXT NOT NULL, photo_path TEXT NOT NULL, photo_id TEXT, "
            "status INTEGER DEFAULT 0)"_s);
    db.rows(u"CREATE UNIQUE INDEX IF NOT EXISTS idx_order_photo_path ON "
            "photo_order_links(order_id, photo_path)"_s);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<bool> loadsAreEmpty(LocalDbService &db)
{
    const auto orders = co_await db.loadSelectedPhotosByOrder();
    const auto statuses = co_await db.loadStatuses();
    const auto photoIds = co_await db.loadPhotoIdByPath();
    co_return orders && statuses && photoIds && orders->isEmpty() && statuses->isEmpty()
            && photoIds->isEmpty();
}

const QString P = u"/photos/IMG_0001.jpg"_s;

} // namespace

class TestLocalDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each case gets its own folder.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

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
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        {
            LocalDbService db(path);
            QVERIFY(await(db.init()).isOk());
            const Status upserted = await(db.upsertLink(u"12"_s, P, 0));
            QVERIFY2(upserted, qPrintable(upserted.error()));
        }
        const QString reference = m_dir->filePath(u"reference.db"_s);
        createReference(reference);
        QCOMPARE(schemaOf(path), schemaOf(reference));
        QCOMPARE(Peek(path).rows(u"PRAGMA user_version"_s), Rows{{u"0"_s}});
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"NULL"_s, u"0"_s}}));
    }

    void loadsNothingFromNewFile()
    {
        LocalDbService db(m_dir->filePath(u"vornel_local.db"_s));
        QVERIFY(QCoro::waitFor(loadsAreEmpty(db)));
    }

    // A file written earlier, here by another connection, is read as it is and
    // not written to: each start leaves it byte for byte unchanged.
    void readsExistingFileUnchanged()
    {
        const QString path = m_dir->filePath(u"vornel_local.db"_s);
        createReference(path);
        Peek(path).rows(u"INSERT INTO photo_order_links (order_id, photo_path, photo_id, status) "
                        "VALUES ('15', '/p/b.jpg', NULL, NULL), ('12', '/p/a.jpg', '501', 1), "
                        "('15', '/p/a.jpg', NULL, 0), ('12', '/p/c.jpg', '502', 0)"_s);
        const QByteArray before = bytesOf(path);
        QVERIFY(!before.isEmpty());

        for (int start = 1; start <= 2; ++start) {
            {
                LocalDbService db(path);
                const auto orders = await(db.loadSelectedPhotosByOrder());
                QVERIFY(orders);
                QCOMPARE(orders->size(), 2);
                QCOMPARE(orders->at(0).orderId, u"15"_s);
                QCOMPARE(orders->at(0).photoPaths, (QStringList{u"/p/b.jpg"_s, u"/p/a.jpg"_s}));
                QCOMPARE(orders->at(1).orderId, u"12"_s);
                QCOMPARE(orders->at(1).photoPaths, (QStringList{u"/p/a.jpg"_s, u"/p/c.jpg"_s}));

                const auto statuses = await(db.loadStatuses());
                QVERIFY(statuses);
                QCOMPARE(*statuses, (QHash<PhotoLinkKey, int>{{{u"15"_s, u"/p/b.jpg"_s}, 0},
                                                              {{u"12"_s, u"/p/a.jpg"_s}, 1},
                                                              {{u"15"_s, u"/p/a.jpg"_s}, 0},
                                                              {{u"12"_s, u"/p/c.jpg"_s}, 0}}));
                const auto photoIds = await(db.loadPhotoIdByPath());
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
        const auto idOfOnlyRow = [&] {
            const Rows ids = Peek(path).rows(u"SELECT id FROM photo_order_links"_s);
            return ids.size() == 1 ? ids.first().first().toLongLong() : -1;
        };

        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
        const qint64 first = idOfOnlyRow();
        QVERIFY(await(db.upsertLink(u"12"_s, P, 1, u"9001"_s)));
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"9001"_s, u"1"_s}}));
        const qint64 second = idOfOnlyRow();
        QVERIFY(second > first);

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
        const QStringList untouched12{u"12"_s, P, u"NULL"_s, u"0"_s};
        QTest::newRow("setStatus")
                << Operation([](LocalDbService &db) { return db.setStatus(u"15"_s, P); })
                << Rows{untouched12, {u"15"_s, P, u"NULL"_s, u"1"_s}};
        QTest::newRow("setPhotoIdForPath") << Operation([](LocalDbService &db) {
            return db.setPhotoIdForPath(u"15"_s, P, u"9001"_s);
        }) << Rows{untouched12, {u"15"_s, P, u"9001"_s, u"0"_s}};
        QTest::newRow("deleteLink")
                << Operation([](LocalDbService &db) { return db.deleteLink(u"15"_s, P); })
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
        QVERIFY(await(operation(db)));
        QCOMPARE(links(path), expected);
    }

    void loadsAnswerPerLink()
    {
        LocalDbService db(m_dir->filePath(u"vornel_local.db"_s));
        db.upsertLink(u"12"_s, P, 0);
        db.upsertLink(u"15"_s, P, 0);
        db.setStatus(u"15"_s, P);
        db.setPhotoIdForPath(u"15"_s, P, u"9001"_s);

        const auto statuses = await(db.loadStatuses());
        QVERIFY(statuses);
        QCOMPARE(*statuses, (QHash<PhotoLinkKey, int>{{{u"12"_s, P}, 0}, {{u"15"_s, P}, 1}}));
        const auto photoIds = await(db.loadPhotoIdByPath());
        QVERIFY(photoIds);
        QCOMPARE(*photoIds, (QHash<PhotoLinkKey, QString>{{{u"15"_s, P}, u"9001"_s}}));
    }

    // Writes issued without waiting finish in issue order, also when the
    // service is destroyed right after issuing them.
    void keepsIssueOrderUnderLoad()
    {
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
                recorded << futures.last().then(QtFuture::Launch::Sync, [&, i](Status) {
                    QMutexLocker lock(&mutex);
                    finished << i;
                });
            }
        }
        for (int i = 0; i < count; ++i) {
            QVERIFY(futures[i].isFinished());
            QVERIFY2(futures[i].result(), qPrintable(futures[i].result().error()));
            recorded[i].waitForFinished();
        }
        QList<int> issued(count);
        std::iota(issued.begin(), issued.end(), 0);
        QCOMPARE(finished, issued);
        QCOMPARE(links(path), (Rows{{u"12"_s, P, u"999"_s, u"1"_s}}));
    }

    void failsAsValueWhenFileCannotOpen_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("inside a regular file") << u"plain-file/vornel_local.db"_s;
        QTest::newRow("not a database") << u"plain-file"_s;
        QTest::newRow("no application-data folder") << QString();
    }
    void failsAsValueWhenFileCannotOpen()
    {
        QFETCH(QString, relativePath);
        QFile blocker(m_dir->filePath(u"plain-file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QCOMPARE(blocker.write(QByteArray(4096, 'x')), 4096);
        blocker.close();
        const QString path = relativePath.isEmpty() ? QString() : m_dir->filePath(relativePath);
        {
            LocalDbService db(path);
            const Status upserted = await(db.upsertLink(u"12"_s, P, 0));
            QVERIFY(!upserted);
            QVERIFY(!upserted.error().isEmpty());
            const auto statuses = await(db.loadStatuses());
            QVERIFY(!statuses);
            QVERIFY(!statuses.error().isEmpty());
        }
        LocalDbService good(m_dir->filePath(u"good.db"_s));
        QVERIFY(await(good.upsertLink(u"12"_s, P, 0)));
    }

    void triesToOpenAgainAfterFailure()
    {
        const QString blocker = m_dir->filePath(u"later-a-folder"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        LocalDbService db(blocker + u"/vornel_local.db"_s);
        QVERIFY(!await(db.upsertLink(u"12"_s, P, 0)));
        QVERIFY(QFile::remove(blocker));
        QVERIFY(await(db.upsertLink(u"12"_s, P, 0)));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestLocalDb)
#include "tst_local_db.moc"
