#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"
#include "common/log.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;

namespace {

const QString P = u"/photos/IMG_0001.jpg"_s;
const QString A = u"/photos/a.jpg"_s;
const QString B = u"/photos/b.jpg"_s;
const QString C = u"/photos/c.jpg"_s;

// Waits for every operation issued before it; the worker thread does the
// work, so blocking here cannot deadlock.
void drain(LocalDbService &db)
{
    auto barrier = db.loadStatusByLink();
    barrier.waitForFinished();
}

// The rows as another connection sees them, NULL as "NULL".
Rows rowsOf(const QString &path, const QString &columns = u"order_id, photo_path, photo_id, status"_s)
{
    Rows out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"peek"_s);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(u"SELECT %1 FROM photo_order_links ORDER BY id"_s.arg(columns)))
            out << QStringList{u"cannot read"_s};
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.isNull(i) ? u"NULL"_s : q.value(i).toString());
            out << row;
        }
    }
    QSqlDatabase::removeDatabase(u"peek"_s);
    return out;
}

// A provider over its own connection to the file, loaded as at start.
struct Session
{
    explicit Session(const QString &path) : db(path), photos(db) { QCoro::waitFor(photos.loadPhotoSets()); }
    LocalDbService db;
    PhotoSetProvider photos;
};

} // namespace

class TestPhotoSetProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(u"vornel_local.db"_s);
    }

    void toggleTwiceLeavesNothing()
    {
        Session s(m_path);
        QSignalSpy spy(&s.photos, &PhotoSetProvider::changed);
        s.photos.togglePhotoSelection(u"12"_s, P);
        QCOMPARE(s.photos.selectedPhotos(u"12"_s).values(), QStringList{P});
        s.photos.togglePhotoSelection(u"12"_s, P);
        QCOMPARE(spy.count(), 2);
        QVERIFY(s.photos.selectedPhotos(u"12"_s).isEmpty());
        QCOMPARE(s.photos.status(u"12"_s, P), 0);
        drain(s.db);
        QCOMPARE(rowsOf(m_path), Rows());
        const auto statuses = s.db.loadStatusByLink().result();
        QVERIFY(statuses && statuses->isEmpty());
    }

    void togglesSurviveRestart()
    {
        {
            Session s(m_path);
            for (const auto &[order, path] :
                 {std::pair(u"12"_s, A), {u"12"_s, B}, {u"15"_s, A}, {u"12"_s, C}, {u"12"_s, B}})
                s.photos.togglePhotoSelection(order, path);
        }
        QCOMPARE(rowsOf(m_path),
                 (Rows{{u"12"_s, A, u"NULL"_s, u"0"_s},
                       {u"15"_s, A, u"NULL"_s, u"0"_s},
                       {u"12"_s, C, u"NULL"_s, u"0"_s}}));
        LocalDbService db(m_path);
        PhotoSetProvider photos(db);
        QSignalSpy spy(&photos, &PhotoSetProvider::changed);
        QCoro::waitFor(photos.loadPhotoSets());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(photos.orderIds(), (QStringList{u"12"_s, u"15"_s}));
        QCOMPARE(photos.selectedPhotos(u"12"_s).values(), (QStringList{A, C}));
        QCOMPARE(photos.selectedPhotos(u"15"_s).values(), QStringList{A});
    }

    // P was delivered for 15; choosing it for 12 must not touch 15's link.
    void photoChosenForTwoOrders()
    {
        {
            LocalDbService db(m_path);
            QVERIFY(db.upsertLink(u"15"_s, P, 1, u"9001"_s).result());
        }
        const auto check = [](const PhotoSetProvider &photos) {
            QCOMPARE(photos.status(u"12"_s, P), 0);
            QCOMPARE(photos.status(u"15"_s, P), 1);
            QCOMPARE(photos.photoIdForLink(u"15"_s, P), std::optional(u"9001"_s));
            QCOMPARE(photos.photoIdForLink(u"12"_s, P), std::nullopt);
            QCOMPARE(photos.selectedUnuploadedPhotos(u"12"_s), QStringList{P});
            QCOMPARE(photos.selectedUnuploadedPhotos(u"15"_s), QStringList());
        };
        {
            Session s(m_path);
            QCOMPARE(s.photos.status(u"15"_s, P), 1);
            s.photos.togglePhotoSelection(u"12"_s, P);
            check(s.photos);
            if (QTest::currentTestFailed())
                return;
        }
        Session restarted(m_path);
        check(restarted.photos);
        QCOMPARE(rowsOf(m_path), (Rows{{u"15"_s, P, u"9001"_s, u"1"_s}, {u"12"_s, P, u"NULL"_s, u"0"_s}}));
    }

    // A delivery changes the link named only, in memory and in the file.
    void deliveryResultsChangeOnlyTheirLink()
    {
        Session s(m_path);
        s.photos.togglePhotoSelection(u"12"_s, P);
        s.photos.togglePhotoSelection(u"15"_s, P);
        QSignalSpy spy(&s.photos, &PhotoSetProvider::changed);
        QVERIFY(QCoro::waitFor(s.photos.recordDelivery(u"15"_s, {P}, {u"9001"_s})));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s.photos.status(u"15"_s, P), 1);
        QCOMPARE(s.photos.photoIdForLink(u"15"_s, P), std::optional(u"9001"_s));
        QCOMPARE(s.photos.status(u"12"_s, P), 0);
        QCOMPARE(s.photos.photoIdForLink(u"12"_s, P), std::nullopt);
        QCOMPARE(s.photos.selectedUnuploadedPhotos(u"12"_s), QStringList{P});
        QCOMPARE(s.photos.selectedUnuploadedPhotos(u"15"_s), QStringList());
        drain(s.db);
        QCOMPARE(rowsOf(m_path), (Rows{{u"12"_s, P, u"NULL"_s, u"0"_s}, {u"15"_s, P, u"9001"_s, u"1"_s}}));
    }

    void syncAddsOnlyNewPaths()
    {
        {
            LocalDbService db(m_path);
            QVERIFY(db.upsertLink(u"12"_s, A, 1, u"501"_s).result());
        }
        {
            Session s(m_path);
            // Delivered for 12: it stays delivered.
            QVERIFY(QCoro::waitFor(s.photos.recordDelivery(u"12"_s, {C}, {u"777"_s})));
            QSignalSpy spy(&s.photos, &PhotoSetProvider::changed);
            const QStringList paths{A, B, C, B};
            const Status synced = QCoro::waitFor(s.photos.syncPhotosFromGallery(u"12"_s, paths));
            QVERIFY2(synced, qPrintable(synced.error()));
            QCOMPARE(spy.count(), 1);
            QCOMPARE(s.photos.selectedPhotos(u"12"_s).values(), (QStringList{A, C, B}));
            QCOMPARE(s.photos.status(u"12"_s, C), 1);
            QCOMPARE(s.photos.photoIdForLink(u"12"_s, C), std::optional(u"777"_s));
            QCOMPARE(s.photos.selectedUnuploadedPhotos(u"12"_s), QStringList{B});

            const Rows before = rowsOf(m_path, u"id, order_id, photo_path, photo_id, status"_s);
            const QStringList held{C, A};
            QVERIFY(QCoro::waitFor(s.photos.syncPhotosFromGallery(u"12"_s, held)));
            QCOMPARE(spy.count(), 1);
            drain(s.db);
            QCOMPARE(rowsOf(m_path, u"id, order_id, photo_path, photo_id, status"_s), before);
        }
        QCOMPARE(rowsOf(m_path),
                 (Rows{{u"12"_s, A, u"501"_s, u"1"_s},
                       {u"12"_s, C, u"777"_s, u"1"_s},
                       {u"12"_s, B, u"NULL"_s, u"0"_s}}));
        Session restarted(m_path);
        QCOMPARE(restarted.photos.selectedUnuploadedPhotos(u"12"_s), QStringList{B});
    }

    void emptyOrderIdAndUnknownOrderChangeNothing()
    {
        Session s(m_path);
        QSignalSpy spy(&s.photos, &PhotoSetProvider::changed);
        s.photos.togglePhotoSelection(QString(), P);
        const QStringList paths{P};
        QVERIFY(QCoro::waitFor(s.photos.syncPhotosFromGallery(QString(), paths)));
        QVERIFY(s.photos.selectedPhotos(u"99"_s).isEmpty());
        QVERIFY(s.photos.selectedUnuploadedPhotos(u"99"_s).isEmpty());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(s.photos.orderIds(), QStringList());
        drain(s.db);
        QCOMPARE(rowsOf(m_path), Rows());
    }

    // Only entries that are paths can be read for sending.
    void unuploadedNeedsAPath()
    {
        Session s(m_path);
        const QStringList chosen{u"IMG_0002.jpg"_s, u"C:\\photos\\a.jpg"_s, B, C};
        for (const QString &path : chosen)
            s.photos.togglePhotoSelection(u"12"_s, path);
        QVERIFY(QCoro::waitFor(s.photos.recordDelivery(u"12"_s, {C}, {u"5"_s})));
        QCOMPARE(s.photos.selectedUnuploadedPhotos(u"12"_s), (QStringList{chosen[1], B}));
    }

    void failuresAreLogged()
    {
        QFile blocker(m_dir->filePath(u"plain-file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LocalDbService db(blocker.fileName() + u"/vornel_local.db"_s);
        PhotoSetProvider photos(db);
        QSignalSpy spy(&photos, &PhotoSetProvider::changed);
        LogCapture log;

        QCoro::waitFor(photos.loadPhotoSets());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith(u"Error loading photo sets: "_s));

        const QStringList paths{A, B};
        QVERIFY(!QCoro::waitFor(photos.syncPhotosFromGallery(u"12"_s, paths)));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(photos.selectedPhotos(u"12"_s).values(), QStringList{A});

        photos.togglePhotoSelection(u"12"_s, C);
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().last().startsWith(u"Error saving photo selection: "_s));
    }

    // A reload that fails half-way has already replaced the selections:
    // listeners must hear of it and stop showing the old marks.
    void failedReloadStillNotifies()
    {
        Session s(m_path);
        s.photos.togglePhotoSelection(u"12"_s, P);
        drain(s.db);
        {
            // The file changes under the program into one that has the
            // links but lacks the photo id column (a damaged or foreign file).
            QSqlDatabase other = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"rewrite"_s);
            other.setDatabaseName(m_path);
            QVERIFY(other.open());
            QSqlQuery q(other);
            for (const char *sql :
                 {"DROP TABLE photo_order_links",
                  "CREATE TABLE photo_order_links (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "order_id TEXT NOT NULL, photo_path TEXT NOT NULL, status INTEGER DEFAULT 0)",
                  "CREATE UNIQUE INDEX idx_order_photo_path ON photo_order_links(order_id, photo_path)",
                  "INSERT INTO photo_order_links (order_id, photo_path) VALUES ('15', '/photos/b.jpg')"})
                QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
            other.close();
        }
        QSqlDatabase::removeDatabase(u"rewrite"_s);

        QSignalSpy spy(&s.photos, &PhotoSetProvider::changed);
        LogCapture log;
        QCoro::waitFor(s.photos.loadPhotoSets());
        QCOMPARE(spy.count(), 1);
        QVERIFY(s.photos.selectedPhotos(u"12"_s).isEmpty());
        QCOMPARE(s.photos.selectedPhotos(u"15"_s).values(), QStringList{B});
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith(u"Error loading photo sets: "_s));
    }

    // Every change but a load names the links it touched, so that a grid of
    // thousands repaints only those tiles.
    void changesNameTheirLinks()
    {
        Session s(m_path);
        QSignalSpy named(&s.photos, &PhotoSetProvider::photosChanged);
        QSignalSpy changed(&s.photos, &PhotoSetProvider::changed);
        s.photos.togglePhotoSelection(u"12"_s, P);
        QVERIFY(QCoro::waitFor(s.photos.recordDelivery(u"12"_s, {P}, {u"1"_s})));
        const QStringList paths{P, A, B};
        QVERIFY(QCoro::waitFor(s.photos.syncPhotosFromGallery(u"15"_s, paths)));
        QVERIFY(QCoro::waitFor(s.photos.syncPhotosFromGallery(u"15"_s, paths))); // nothing new
        const QList<QVariantList> expected{{u"12"_s, QStringList{P}}, {u"12"_s, QStringList{P}}, {u"15"_s, paths}};
        QCOMPARE(QList<QVariantList>(named.begin(), named.end()), expected);
        QCOMPARE(changed.count(), 3);
        QCoro::waitFor(s.photos.loadPhotoSets());
        QCOMPARE(named.count(), 3);
        QCOMPARE(changed.count(), 4);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestPhotoSetProvider)
#include "tst_photo_set_provider.moc"
