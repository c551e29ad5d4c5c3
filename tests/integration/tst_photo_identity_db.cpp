// The fingerprint of a photo, and what the link file keeps of it: the rows
// of photo_identity and the moving of links from old paths to new ones.
#include "imaging/image_metadata.h"
#include "imaging/photo_fingerprint.h"
#include "services/local_db_service.h"
#include "support/link_db_peek.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace {

template<typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

// `size` bytes that differ from those of any other seed.
QByteArray bytesOf(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString fingerprint(const QString &path)
{
    const Result<PhotoFingerprint> print = fingerprintOf(path);
    return print ? print->fingerprint : u"failed: "_s + print.error();
}

// "order path status photo_id" per link, sorted.
QStringList linkRows(const QString &db)
{
    QStringList out;
    for (const QStringList &row : links(db))
        out << u"%1 %2 %3 %4"_s.arg(row[0], row[1], row[3], row[2]);
    out.sort();
    return out;
}

QStringList tableRows(const QString &db, const QString &sql)
{
    QStringList out;
    for (const QStringList &row : Peek(db).rows(sql))
        out << row.join(u' ');
    out.sort();
    return out;
}

} // namespace

class TestPhotoIdentityDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The same picture under any name gives the same print; a byte changed
    // anywhere the print reads gives another.
    void fingerprintFollowsTheContent_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("changedAt"); // -1: unchanged
        QTest::addColumn<bool>("same");
        const qint64 camera = 7'000'000;
        QTest::newRow("camera file, renamed") << camera << qint64(-1) << true;
        QTest::newRow("camera file, a byte in the head") << camera << qint64(30'000) << false;
        QTest::newRow("camera file, a byte in the tail") << camera << camera - 10 << false;
        QTest::newRow("camera file, a byte in the middle goes unseen") << camera << camera / 2 << true;
        QTest::newRow("tiny file, renamed") << qint64(37) << qint64(-1) << true;
        QTest::newRow("tiny file, its last byte") << qint64(37) << qint64(36) << false;
        QTest::newRow("read whole, a byte past the first piece") << qint64(100'000) << qint64(70'000) << false;
        QTest::newRow("empty file") << qint64(0) << qint64(-1) << true;
    }
    void fingerprintFollowsTheContent()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, changedAt);
        QFETCH(bool, same);
        QByteArray bytes = bytesOf(size, 1);
        const QString original = m_dir->filePath(u"IMG_0001.JPG"_s);
        QVERIFY(writeFile(original, bytes));
        if (changedAt >= 0)
            bytes[changedAt] = char(bytes[changedAt] ^ 0x01);
        QVERIFY(QDir().mkpath(m_dir->filePath(u"elsewhere"_s)));
        const QString copy = m_dir->filePath(u"elsewhere/renamed.jpg"_s);
        QVERIFY(writeFile(copy, bytes));

        const Result<PhotoFingerprint> print = fingerprintOf(original);
        QVERIFY2(print, qPrintable(print.error()));
        QCOMPARE(print->size, size);
        QCOMPARE(print->modified, QFileInfo(original).lastModified().toMSecsSinceEpoch());
        QCOMPARE(print->fingerprint.size(), 64);
        QCOMPARE(fingerprint(copy) == print->fingerprint, same);
    }

    // Two files whose bytes agree everywhere the print reads but in length.
    void sizeIsPartOfTheFingerprint()
    {
        const QByteArray head = bytesOf(200'000, 2);
        QByteArray longer = head.left(100'000) + QByteArray(50'000, 'x') + head.right(100'000);
        QByteArray shorter = head.left(100'000) + QByteArray(40'000, 'x') + head.right(100'000);
        QVERIFY(writeFile(m_dir->filePath(u"a.jpg"_s), longer));
        QVERIFY(writeFile(m_dir->filePath(u"b.jpg"_s), shorter));
        QVERIFY(fingerprint(m_dir->filePath(u"a.jpg"_s)) != fingerprint(m_dir->filePath(u"b.jpg"_s)));
    }

    void unreadableFileFailsWithAReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << u"gone.jpg"_s;
        QTest::newRow("a folder named like a photo") << u"folder.jpg"_s;
#ifdef Q_OS_UNIX
        QTest::newRow("a pipe named like a photo, never opened") << u"pipe.jpg"_s;
#endif
    }
    void unreadableFileFailsWithAReason()
    {
        QFETCH(QString, name);
        const QString path = m_dir->filePath(name);
        if (name == u"folder.jpg")
            QVERIFY(QDir().mkpath(path));
#ifdef Q_OS_UNIX
        if (name == u"pipe.jpg")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        const Result<PhotoFingerprint> print = fingerprintOf(path);
        QVERIFY(!print);
        QVERIFY(print.error().contains(path));
    }

    // The capture time and the body's serial are read from the EXIF of the
    // head.
    void captureStampComesFromTheExif()
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = m_dir->filePath(u"stamped.jpg"_s);
        QVERIFY(picture.save(path, "JPEG"));
        {
            auto image = Exiv2::ImageFactory::open(path.toStdString());
            image->readMetadata();
            image->exifData()["Exif.Photo.DateTimeOriginal"] = "2026:12:17 18:30:05";
            image->exifData()["Exif.Photo.BodySerialNumber"] = "0123456789";
            image->writeMetadata();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ImageMetadata::CaptureStamp stamp = ImageMetadata::captureStampOf(file.read(64 * 1024));
        QCOMPARE(stamp.captureTime, "2026:12:17 18:30:05");
        QCOMPARE(stamp.cameraSerial, "0123456789");
        QCOMPARE(ImageMetadata::captureStampOf(bytesOf(4096, 3)).captureTime, QByteArray());
    }

    // Only the files directly in the folder, not those below it or in a
    // folder whose name starts the same.
    void loadsTheRowsOfOneFolder()
    {
        const QString db = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService database(db);
        QCOMPARE(await(database.loadIdentitiesUnder(u"/shoot"_s))->size(), 0); // no table yet
        QList<PhotoIdentityRow> rows;
        for (const QString &path : {u"/shoot/a.jpg"_s, u"/shoot/b.jpg"_s, u"/shoot/deeper/c.jpg"_s, u"/shoot 2/d.jpg"_s,
                                    u"/shoot-x/e.jpg"_s, u"/shoo/f.jpg"_s})
            rows.append({path, 10, 20, u"print of "_s + path});
        QVERIFY(await(database.writeIdentities(rows)));
        const auto under = await(database.loadIdentitiesUnder(u"/shoot"_s));
        QVERIFY(under);
        QCOMPARE(*under, (QList<PhotoIdentityRow>{rows[0], rows[1]}));
        // Written again with a new stamp: replaced, not added.
        QVERIFY(await(database.writeIdentities({{u"/shoot/a.jpg"_s, 11, 21, u"new"_s}})));
        QCOMPARE(tableRows(
                         db,
                         u"SELECT path, size, modified, fingerprint FROM photo_identity WHERE path = '/shoot/a.jpg'"_s),
                 QStringList{u"/shoot/a.jpg 11 21 new"_s});
        // The links' table and index are as other writers of the file know them.
        QCOMPARE(tableRows(db, u"SELECT name FROM sqlite_master WHERE tbl_name = 'photo_order_links'"_s),
                 (QStringList{u"idx_order_photo_path"_s, u"photo_order_links"_s}));
    }

    void loadsTheLinkedPathsOfFingerprints()
    {
        const QString db = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService database(db);
        QVERIFY(await(database.writeIdentities({{u"/a/1.jpg"_s, 1, 1, u"f1"_s},
                                                {u"/a/2.jpg"_s, 1, 1, u"f2"_s},
                                                {u"/a/3.jpg"_s, 1, 1, u"f3"_s},
                                                {u"/a/4.jpg"_s, 1, 1, u"f1"_s}})));
        QVERIFY(await(database.upsertLink(u"o1"_s, u"/a/1.jpg"_s, 0)));
        QVERIFY(await(database.upsertLink(u"o2"_s, u"/a/1.jpg"_s, 1)));
        QVERIFY(await(database.upsertLink(u"o1"_s, u"/a/2.jpg"_s, 0)));
        QVERIFY(await(database.writeJournal(u"o3"_s, {{u"/a/3.jpg"_s, u"k"_s, u"d"_s}})));
        QVERIFY(await(database.writeJournal(u"o1"_s, {{u"/a/1.jpg"_s, u"k"_s, u"d"_s}})));
        const auto linked = await(database.loadLinkedIdentities({u"f1"_s, u"f3"_s, u"unknown"_s}));
        QVERIFY(linked);
        QStringList found;
        for (const LinkedIdentity &row : *linked)
            found << row.identity.path + u' ' + row.identity.fingerprint + u' ' + row.orderId;
        found.sort();
        // /a/4.jpg holds f1 but no order knows it.
        QCOMPARE(found, (QStringList{u"/a/1.jpg f1 o1"_s, u"/a/1.jpg f1 o2"_s, u"/a/3.jpg f3 o3"_s}));
    }

    void relinkKeepsOneRowOfTheStrongerState_data()
    {
        QTest::addColumn<QStringList>("linksBefore");   // "order path status [photo_id]"
        QTest::addColumn<QStringList>("journalBefore"); // "order path"
        QTest::addColumn<QStringList>("skip");
        QTest::addColumn<QStringList>("linksAfter"); // "order path status photo_id"
        QTest::addColumn<QStringList>("journalAfter");

        QTest::newRow("plain move") << QStringList{u"o1 /a/1.jpg 0"_s, u"o1 /a/2.jpg 1 p2"_s} << QStringList{}
                                    << QStringList{} << QStringList{u"o1 /b/1.jpg 0 NULL"_s, u"o1 /b/2.jpg 1 p2"_s}
                                    << QStringList{};
        QTest::newRow("target already ticked: one row")
                << QStringList{u"o1 /a/1.jpg 0"_s, u"o1 /b/1.jpg 0"_s} << QStringList{} << QStringList{}
                << QStringList{u"o1 /b/1.jpg 0 NULL"_s} << QStringList{};
        QTest::newRow("target ticked, old delivered: delivered wins with its id")
                << QStringList{u"o1 /a/1.jpg 1 p7"_s, u"o1 /b/1.jpg 0"_s} << QStringList{} << QStringList{}
                << QStringList{u"o1 /b/1.jpg 1 p7"_s} << QStringList{};
        QTest::newRow("target delivered, old ticked: the target stays")
                << QStringList{u"o1 /a/1.jpg 0"_s, u"o1 /b/1.jpg 1 p9"_s} << QStringList{} << QStringList{}
                << QStringList{u"o1 /b/1.jpg 1 p9"_s} << QStringList{};
        QTest::newRow("journal rows move, one per path")
                << QStringList{u"o1 /a/1.jpg 0"_s} << QStringList{u"o1 /a/1.jpg"_s, u"o2 /a/1.jpg"_s, u"o2 /b/1.jpg"_s}
                << QStringList{} << QStringList{u"o1 /b/1.jpg 0 NULL"_s}
                << QStringList{u"o1 /b/1.jpg"_s, u"o2 /b/1.jpg"_s};
        QTest::newRow("skipped order untouched")
                << QStringList{u"o1 /a/1.jpg 0"_s, u"o2 /a/1.jpg 0"_s, u"o2 /a/2.jpg 1 p2"_s}
                << QStringList{u"o2 /a/2.jpg"_s} << QStringList{u"o2"_s}
                << QStringList{u"o1 /b/1.jpg 0 NULL"_s, u"o2 /a/1.jpg 0 NULL"_s, u"o2 /a/2.jpg 1 p2"_s}
                << QStringList{u"o2 /a/2.jpg"_s};
        QTest::newRow("other paths and orders stay")
                << QStringList{u"o1 /a/9.jpg 0"_s, u"o3 /c/1.jpg 1 p1"_s} << QStringList{u"o3 /c/1.jpg"_s}
                << QStringList{} << QStringList{u"o1 /a/9.jpg 0 NULL"_s, u"o3 /c/1.jpg 1 p1"_s}
                << QStringList{u"o3 /c/1.jpg"_s};
    }
    void relinkKeepsOneRowOfTheStrongerState()
    {
        QFETCH(QStringList, linksBefore);
        QFETCH(QStringList, journalBefore);
        QFETCH(QStringList, skip);
        QFETCH(QStringList, linksAfter);
        QFETCH(QStringList, journalAfter);
        const QString db = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService database(db);
        for (const QString &link : linksBefore) {
            const QStringList f = link.split(u' ');
            QVERIFY(await(
                    database.upsertLink(f[0], f[1], f[2].toInt(), f.size() > 3 ? std::optional(f[3]) : std::nullopt)));
        }
        for (const QString &row : journalBefore) {
            const QStringList f = row.split(u' ');
            QVERIFY(await(database.writeJournal(f[0], {{f[1], u"key"_s, u"demo"_s}})));
        }
        QVERIFY(await(database.writeIdentities({{u"/a/1.jpg"_s, 5, 6, u"f1"_s},
                                                {u"/a/2.jpg"_s, 5, 6, u"f2"_s},
                                                {u"/b/2.jpg"_s, 7, 8, u"f2 read here"_s}})));

        const Status moved =
                await(database.relinkPaths({{u"/a/1.jpg"_s, u"/b/1.jpg"_s}, {u"/a/2.jpg"_s, u"/b/2.jpg"_s}}, skip));
        QVERIFY2(moved, qPrintable(moved.error()));
        QCOMPARE(linkRows(db), linksAfter);
        if (!journalBefore.isEmpty())
            QCOMPARE(tableRows(db, u"SELECT order_id, photo_path FROM delivery_journal"_s), journalAfter);
        else // a file without deliveries gets no journal
            QCOMPARE(tableRows(db, u"SELECT name FROM sqlite_master WHERE name = 'delivery_journal'"_s), QStringList());
        // The fingerprint goes with the photo; a new path keeps its own, and an
        // old path a skipped order still holds keeps its own too.
        QStringList identities{u"/b/1.jpg 5 6 f1"_s, u"/b/2.jpg 7 8 f2 read here"_s};
        if (!skip.isEmpty())
            identities << u"/a/1.jpg 5 6 f1"_s << u"/a/2.jpg 5 6 f2"_s;
        identities.sort();
        QCOMPARE(tableRows(db, u"SELECT path, size, modified, fingerprint FROM photo_identity"_s), identities);
    }

    // A failure part way leaves every table as it was.
    void failedRelinkChangesNothing()
    {
        const QString db = m_dir->filePath(u"vornel_local.db"_s);
        LocalDbService database(db);
        QVERIFY(await(database.upsertLink(u"o1"_s, u"/a/1.jpg"_s, 1, u"p1"_s)));
        QVERIFY(await(database.upsertLink(u"o1"_s, u"/b/1.jpg"_s, 0)));
        QVERIFY(await(database.writeJournal(u"o1"_s, {{u"/a/1.jpg"_s, u"key"_s, u"demo"_s}})));
        QVERIFY(await(database.writeIdentities({{u"/a/1.jpg"_s, 5, 6, u"f1"_s}})));
        const QStringList linksBefore = linkRows(db);
        {
            Peek peek(db);
            QCOMPARE(peek.rows(u"CREATE TRIGGER refuse BEFORE UPDATE ON delivery_journal "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s),
                     Rows());
        }
        const Status moved = await(database.relinkPaths({{u"/a/1.jpg"_s, u"/b/1.jpg"_s}}, {}));
        QVERIFY(!moved);
        QVERIFY(moved.error().contains(u"refused"_s));
        QCOMPARE(linkRows(db), linksBefore);
        QCOMPARE(tableRows(db, u"SELECT order_id, photo_path FROM delivery_journal"_s), QStringList{u"o1 /a/1.jpg"_s});
        QCOMPARE(tableRows(db, u"SELECT path FROM photo_identity"_s), QStringList{u"/a/1.jpg"_s});
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestPhotoIdentityDb)
#include "tst_photo_identity_db.moc"
