// The identity index end to end: real folders, a real link file, the
// gallery listing them, and the fingerprints read on the index's own pool.
#include "providers/gallery_provider.h"
#include "providers/identity_match.h"
#include "providers/photo_identity_index.h"
#include "services/local_db_service.h"
#include "support/link_db_peek.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

template<typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A photo of its own: content that differs by seed, past one read piece.
QByteArray photoBytes(int seed)
{
    QByteArray bytes(200'000, char(seed));
    bytes.prepend(QByteArray::number(seed));
    return bytes;
}

} // namespace

class TestPhotoIdentityIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_database = std::make_unique<LocalDbService>(m_dir->filePath(u"vornel_local.db"_s));
        m_gallery = std::make_unique<GalleryProvider>(
                [this]() -> QCoro::Task<Result<std::optional<QString>>> { co_return std::optional(m_folder); });
        m_reads = 0;
        QVERIFY(makeFolder(u"shoot"_s, 3));
    }
    void cleanup()
    {
        m_index.reset();
        m_gallery.reset();
        m_database.reset();
    }

    // A link written with the other separator (by another writer of the
    // file, or on Windows) is grouped by its own folder all the same.
    void movedLinksGroupByTheirFolder_data()
    {
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("oldFolder");
        QTest::newRow("slashes") << u"/gone/DCIM/IMG_1.jpg"_s << u"/gone/DCIM"_s;
        QTest::newRow("backslashes") << u"C:\\Фото\\DCIM\\IMG_1.jpg"_s << u"C:\\Фото\\DCIM"_s;
        QTest::newRow("mixed") << u"C:/Фото\\DCIM\\IMG_1.jpg"_s << u"C:/Фото\\DCIM"_s;
    }
    void movedLinksGroupByTheirFolder()
    {
        QFETCH(QString, oldPath);
        QFETCH(QString, oldFolder);
        const QString listed = m_dir->filePath(u"shoot/IMG_1.jpg"_s);
        const IdentityMatch match =
                IdentityMatch::compute({listed}, {{listed, u"f1"_s}}, {{{oldPath, 10, 20, u"f1"_s}, u"1004"_s}});
        QCOMPARE(match.movedFolders.size(), 1);
        QCOMPARE(match.movedFolders.first().fromFolder, oldFolder);
        QCOMPARE(match.movedFolders.first().toFolder, m_dir->filePath(u"shoot"_s));
        QCOMPARE(match.movedFolders.first().orderCount, 1);
    }

    // An unchanged photo is never read twice, also by the next start of the
    // program; a photo rewritten in place is read again and gets a new row.
    void readsOnlyWhatChanged()
    {
        open(u"shoot"_s);
        QCOMPARE(m_reads.load(), 3);
        const QString first = path(u"shoot"_s, 0);
        const QString before = m_index->fingerprint(first).value_or(QString());
        QVERIFY(!before.isEmpty());

        m_index.reset(); // the next start
        open(u"shoot"_s);
        QCOMPARE(m_reads.load(), 3);
        QCOMPARE(m_index->fingerprint(first), before);

        QVERIFY(writeFile(first, photoBytes(99) + "longer"));
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(m_index->isComplete());
        QCOMPARE(m_reads.load(), 4);
        const QString after = m_index->fingerprint(first).value_or(QString());
        QVERIFY(!after.isEmpty() && after != before);
        QTRY_COMPARE(Peek(m_database->filePath())
                             .rows(u"SELECT fingerprint FROM photo_identity WHERE path = '%1'"_s.arg(first)),
                     Rows{{after}});
    }

    // Nothing is read while the view says it is busy.
    void waitsWhileTheViewIsBusy()
    {
        bool busy = true;
        int asked = 0;
        makeIndex();
        m_index->setBusyCheck([&] {
            ++asked;
            return busy;
        });
        m_folder = m_dir->filePath(u"shoot"_s);
        QCoro::waitFor(m_gallery->selectFolder());
        // Asked, then asked again once the retry came round: still nothing read.
        QTRY_VERIFY(asked >= 3);
        QCOMPARE(m_reads.load(), 0);
        QVERIFY(!m_index->isComplete());
        busy = false;
        m_index->busyMayHaveEnded();
        QTRY_VERIFY(m_index->isComplete());
        QCOMPARE(m_reads.load(), 3);
    }

    // A folder left while its photos are read: the reads stop at the next
    // photo, and nothing of it reaches the new folder's state.
    void leftFolderStopsItsWork()
    {
        QVERIFY(makeFolder(u"next"_s, 2, 20));
        QSemaphore entered;
        QSemaphore release;
        QStringList readPaths;
        QMutex readLock;
        m_index = std::make_unique<PhotoIdentityIndex>(*m_gallery, *m_database);
        m_index->setFingerprinter([&](const QString &path) {
            {
                QMutexLocker lock(&readLock);
                readPaths << path;
            }
            if (path.contains(u"/shoot/"_s)) {
                entered.release();
                release.acquire();
            }
            return fingerprintOf(path);
        });
        m_folder = m_dir->filePath(u"shoot"_s);
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(entered.available() > 0); // the first photo of the batch is being read
        m_folder = m_dir->filePath(u"next"_s);
        QCoro::waitFor(m_gallery->selectFolder());
        release.release(3);
        QTRY_VERIFY(m_index->isComplete());
        QVERIFY(!m_index->fingerprint(path(u"shoot"_s, 0)));
        QVERIFY(m_index->fingerprint(path(u"next"_s, 1)));
        QMutexLocker lock(&readLock);
        QCOMPARE(readPaths.filter(u"/shoot/"_s).size(), 1);
        QCOMPARE(readPaths.filter(u"/next/"_s).size(), 2);
    }

    // The folder moved to another disk or renamed: its links point at paths
    // that are gone, and their pictures are listed here.
    void movedFolderIsFound_data()
    {
        QTest::addColumn<bool>("renameFileOnly");
        QTest::newRow("folder moved") << false;
        QTest::newRow("a file renamed in the same folder") << true;
    }
    void movedFolderIsFound()
    {
        QFETCH(bool, renameFileOnly);
        open(u"shoot"_s);
        QVERIFY(await(m_database->upsertLink(u"o1"_s, path(u"shoot"_s, 0), 0)));
        QVERIFY(await(m_database->upsertLink(u"o2"_s, path(u"shoot"_s, 0), 1, u"p1"_s)));
        QVERIFY(await(m_database->upsertLink(u"o2"_s, path(u"shoot"_s, 1), 0)));
        QVERIFY(await(m_database->writeJournal(u"o3"_s, {{path(u"shoot"_s, 2), u"k"_s, u"d"_s}})));

        QString from = m_dir->filePath(u"shoot"_s);
        QString to = m_dir->filePath(u"Ёлка"_s);
        QList<QPair<QString, QString>> moves;
        if (renameFileOnly) {
            to = from;
            const QString renamed = from + u"/renamed.jpg"_s;
            QVERIFY(QFile::rename(path(u"shoot"_s, 1), renamed));
            moves = {{path(u"shoot"_s, 1), renamed}};
        } else {
            QVERIFY(QDir().rename(from, to));
            for (int i = 0; i < 3; ++i)
                moves.append({path(u"shoot"_s, i), path(u"Ёлка"_s, i)});
        }
        QSignalSpy changed(m_index.get(), &PhotoIdentityIndex::changed);
        m_folder = to;
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(m_index->movedFolder().has_value());
        QVERIFY(m_index->isComplete());
        QVERIFY(!changed.isEmpty());
        const PhotoIdentityIndex::MovedFolder moved = *m_index->movedFolder();
        QCOMPARE(moved.fromFolder, from);
        QCOMPARE(moved.toFolder, to);
        QCOMPARE(moved.moves, moves);
        QCOMPARE(moved.photoCount, int(moves.size()));
        QCOMPARE(moved.orderCount, renameFileOnly ? 1 : 3);
        QVERIFY(m_index->twins().isEmpty());
        QCOMPARE(m_reads.load(), renameFileOnly ? 4 : 6); // a path the file does not know is read

        // Relinked: the links and the journal name the new paths, and
        // nothing is left to move.
        const Status relinked = QCoro::waitFor(m_index->relink({}));
        QVERIFY2(relinked, qPrintable(relinked.error()));
        QVERIFY(!m_index->movedFolder().has_value());
        QVERIFY(m_index->isComplete());
        const Rows rows = Peek(m_database->filePath())
                                  .rows(u"SELECT photo_path FROM photo_order_links UNION "
                                        "SELECT photo_path FROM delivery_journal"_s);
        for (const QStringList &row : rows)
            QVERIFY2(QFile::exists(row[0]), qPrintable(row[0]));
    }

    // A second copy of a card: the old paths still exist, so they are twins
    // and nothing moved.
    void secondCopyIsATwin()
    {
        open(u"shoot"_s);
        QVERIFY(await(m_database->upsertLink(u"o1"_s, path(u"shoot"_s, 0), 0)));
        QVERIFY(await(m_database->upsertLink(u"o1"_s, path(u"shoot"_s, 2), 1)));
        QVERIFY(makeFolder(u"copy"_s, 3));
        m_folder = m_dir->filePath(u"copy"_s);
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_COMPARE(m_index->twins().size(), 2);
        QCOMPARE(m_index->twins().value(path(u"copy"_s, 0)), QStringList{path(u"shoot"_s, 0)});
        QCOMPARE(m_index->twins().value(path(u"copy"_s, 2)), QStringList{path(u"shoot"_s, 2)});
        QVERIFY(!m_index->movedFolder().has_value());

        // Rewritten since it was read: no longer known as the same picture.
        QVERIFY(writeFile(path(u"shoot"_s, 0), photoBytes(50)));
        m_index->rematch();
        QTRY_COMPARE(m_index->twins().size(), 1);
    }

    void dismissedFolderStaysHidden()
    {
        QVERIFY(makeFolder(u"other"_s, 1, 10));
        open(u"shoot"_s);
        QVERIFY(await(m_database->upsertLink(u"o1"_s, path(u"shoot"_s, 0), 0)));
        QVERIFY(await(m_database->upsertLink(u"o1"_s, path(u"shoot"_s, 1), 0)));
        m_folder = m_dir->filePath(u"other"_s);
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(m_index->isComplete());
        QVERIFY(await(m_database->upsertLink(u"o2"_s, path(u"other"_s, 0), 0)));
        // Both folders' photos land in a third: two groups, the larger first.
        const QString target = m_dir->filePath(u"target"_s);
        QVERIFY(QDir().rename(m_dir->filePath(u"shoot"_s), target));
        QVERIFY(QFile::rename(path(u"other"_s, 0), target + u"/from_other.jpg"_s));
        m_folder = target;
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(m_index->movedFolder().has_value());
        QCOMPARE(m_index->movedFolder()->fromFolder, m_dir->filePath(u"shoot"_s));
        QCOMPARE(m_index->movedFolder()->photoCount, 2);

        QSignalSpy changed(m_index.get(), &PhotoIdentityIndex::changed);
        m_index->dismiss();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_index->movedFolder()->fromFolder, m_dir->filePath(u"other"_s));
        m_index->dismiss();
        QVERIFY(!m_index->movedFolder().has_value());
        // Looked at again, the dismissed pairs stay hidden.
        m_index->rematch();
        QTRY_COMPARE(changed.size(), 3);
        QVERIFY(!m_index->movedFolder().has_value());
    }

private:
    QString path(const QString &folder, int i) const
    {
        return m_dir->filePath(u"%1/IMG_%2.jpg"_s.arg(folder).arg(i, 4, 10, QChar(u'0')));
    }
    bool makeFolder(const QString &name, int count, int firstSeed = 0)
    {
        if (!QDir().mkpath(m_dir->filePath(name)))
            return false;
        for (int i = 0; i < count; ++i) {
            if (!writeFile(path(name, i), photoBytes(firstSeed + i)))
                return false;
        }
        return true;
    }
    void makeIndex()
    {
        m_index = std::make_unique<PhotoIdentityIndex>(*m_gallery, *m_database);
        m_index->setFingerprinter([this](const QString &path) {
            ++m_reads;
            return fingerprintOf(path);
        });
    }
    void open(const QString &folder)
    {
        if (!m_index)
            makeIndex();
        m_folder = m_dir->filePath(folder);
        QCoro::waitFor(m_gallery->selectFolder());
        QTRY_VERIFY(m_index->isComplete());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalDbService> m_database;
    std::unique_ptr<GalleryProvider> m_gallery;
    std::unique_ptr<PhotoIdentityIndex> m_index;
    QString m_folder;
    std::atomic<int> m_reads = 0;
};

QTEST_GUILESS_MAIN(TestPhotoIdentityIndex)
#include "tst_photo_identity_index.moc"
