#include "common/file_bytes.h"
#include "delivery/photo_reader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

// Whole files read from a photographer's folder: what the file holds, in a
// buffer of its size, never past a cap, whatever happens to the file.
class TestFileBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void readsWhatTheFileHolds_data();
    void readsWhatTheFileHolds();
    void refusesWhatItMustNotRead();
    void aFileChangingWhileRead_data();
    void aFileChangingWhileRead();
    void readsTheHead();
    void photoReaderKeepsWhatTheFileHolds_data();
    void photoReaderKeepsWhatTheFileHolds();

private:
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    static QByteArray noise(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator{quint32(size)};
        for (char &byte : bytes)
            byte = char(generator.generate());
        return bytes;
    }

    QTemporaryDir m_dir;
};

void TestFileBytes::readsWhatTheFileHolds_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("read");

    const qint64 cap = 256 * 1024 * 1024;
    QTest::newRow("empty") << qsizetype(0) << cap << true;
    QTest::newRow("one byte") << qsizetype(1) << cap << true;
    QTest::newRow("a small photo") << qsizetype(9'000) << cap << true;
    QTest::newRow("a power of two") << qsizetype(1 << 20) << cap << true;
    QTest::newRow("a camera's photo") << qsizetype(9'000'000) << cap << true;
    QTest::newRow("exactly the cap") << qsizetype(4096) << qint64(4096) << true;
    QTest::newRow("a byte over the cap") << qsizetype(4097) << qint64(4096) << false;
}

// The buffer is the file's size: asking the device for the cap (or for a
// size it rounds up) would reserve far more than the file holds.
void TestFileBytes::readsWhatTheFileHolds()
{
    QFETCH(qsizetype, size);
    QFETCH(qint64, cap);
    QFETCH(bool, read);
    const QByteArray content = noise(size);
    const QString path = write(u"file-%1.jpg"_s.arg(size), content);
    QVERIFY(!path.isEmpty());

    FileBytes whole = FileBytes::readWhole(path, cap);
    QCOMPARE(whole.size(), qint64(size));
    if (!read) {
        QCOMPARE(whole.failure(), FileBytes::Failure::TooLarge);
        QVERIFY(whole.bytes().isEmpty());
        return;
    }
    QVERIFY2(whole.isValid(), qPrintable(whole.error()));
    QVERIFY(!whole.changed());
    QCOMPARE(whole.bytes().capacity(), size);
    QCOMPARE(whole.takeBytes(), content);
}

void TestFileBytes::refusesWhatItMustNotRead()
{
    using Failure = FileBytes::Failure;
    QCOMPARE(FileBytes::readWhole(m_dir.filePath(u"missing.jpg"_s), 1024).failure(), Failure::Missing);
    QCOMPARE(FileBytes::readHead(m_dir.filePath(u"missing.jpg"_s), 1024).failure(), Failure::Missing);
    QVERIFY(QDir(m_dir.path()).mkdir(u"folder.jpg"_s));
    QCOMPARE(FileBytes::readWhole(m_dir.filePath(u"folder.jpg"_s), 1024).failure(), Failure::NotAFile);
#ifdef Q_OS_UNIX
    // A pipe would wait for a writer forever.
    const QString pipe = m_dir.filePath(u"pipe.jpg"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCOMPARE(FileBytes::readWhole(pipe, 1024).failure(), Failure::NotAFile);
    QCOMPARE(FileBytes::readHead(pipe, 1024).failure(), Failure::NotAFile);
#endif
    // The head sees the first bytes and the size; refused, nothing more is read.
    const QByteArray content = noise(5000);
    const QString path = write(u"refused.jpg"_s, content);
    QByteArray seen;
    qint64 seenSize = -1;
    const FileBytes refused = FileBytes::readWhole(path, 1 << 20, 64, [&](QByteArrayView head, qint64 size) {
        seen = head.toByteArray();
        seenSize = size;
        return false;
    });
    QCOMPARE(refused.failure(), Failure::Refused);
    QVERIFY(refused.bytes().isEmpty());
    QCOMPARE(seen, content.first(64));
    QCOMPARE(seenSize, 5000);
}

void TestFileBytes::aFileChangingWhileRead_data()
{
    QTest::addColumn<qint64>("resizedTo"); // after the head is read
    QTest::addColumn<qsizetype>("expected");
    QTest::addColumn<bool>("changed");

    QTest::newRow("unchanged") << qint64(-1) << qsizetype(100'000) << false;
    QTest::newRow("grows") << qint64(400'000) << qsizetype(100'000) << true;
    QTest::newRow("grows by a byte") << qint64(100'001) << qsizetype(100'000) << true;
    QTest::newRow("shrinks") << qint64(30'000) << qsizetype(30'000) << true;
    QTest::newRow("shrinks into the head") << qint64(10) << qsizetype(64) << true;
    QTest::newRow("emptied") << qint64(0) << qsizetype(64) << true;
}

// The file is resized between the head and the rest, the way a copy still
// under way or a tool rewriting it does. The read never passes the size the
// file had when opened, nor holds bytes the file did not give.
void TestFileBytes::aFileChangingWhileRead()
{
    QFETCH(qint64, resizedTo);
    QFETCH(qsizetype, expected);
    QFETCH(bool, changed);
    const QByteArray content = noise(100'000);
    const QString path = write(u"changing.jpg"_s, content);
    QVERIFY(!path.isEmpty());

    FileBytes read = FileBytes::readWhole(path, 100'000, 64, [&](QByteArrayView, qint64) {
        if (resizedTo > content.size()) {
            QFile file(path);
            return file.open(QIODevice::Append) && file.write(noise(resizedTo - content.size())) > 0;
        }
        return resizedTo < 0 || QFile::resize(path, resizedTo);
    });
    QVERIFY2(read.isValid(), qPrintable(read.error()));
    QCOMPARE(read.changed(), changed);
    QCOMPARE(read.bytes().capacity(), expected);
    QCOMPARE(read.takeBytes(), content.first(expected));
}

void TestFileBytes::readsTheHead()
{
    const QByteArray content = noise(1 << 20);
    const QString path = write(u"head.jpg"_s, content);
    FileBytes head = FileBytes::readHead(path, 256 * 1024);
    QVERIFY(head.isValid());
    QCOMPARE(head.size(), qint64(content.size()));
    QCOMPARE(head.bytes().capacity(), 256 * 1024);
    QCOMPARE(head.takeBytes(), content.first(256 * 1024));

    // A file shorter than the head: all of it, in a buffer of its size.
    const QString small = write(u"short.jpg"_s, content.first(1000));
    FileBytes whole = FileBytes::readHead(small, 256 * 1024);
    QCOMPARE(whole.bytes().capacity(), 1000);
    QCOMPARE(whole.takeBytes(), content.first(1000));
}

void TestFileBytes::photoReaderKeepsWhatTheFileHolds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("size"); // < 0: a folder
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("tooLarge");

    using State = PreparedPhoto::State;
    QTest::newRow("a camera's photo") << u"camera.jpg"_s << qsizetype(9'000'000) << int(State::Ready) << false;
    QTest::newRow("over the cap") << u"large.jpg"_s << qsizetype(9'000'001) << int(State::Unreadable) << true;
    QTest::newRow("a folder") << u"folder-photo.jpg"_s << qsizetype(-1) << int(State::Unreadable) << false;
    QTest::newRow("missing") << QString() << qsizetype(0) << int(State::Missing) << false;
}

// The delivery holds a photo's bytes until both uploads are done, for every
// photo in flight: they take what the file holds.
void TestFileBytes::photoReaderKeepsWhatTheFileHolds()
{
    QFETCH(QString, name);
    QFETCH(qsizetype, size);
    QFETCH(int, state);
    QFETCH(bool, tooLarge);
    QString path = m_dir.filePath(name.isEmpty() ? u"not-there.jpg"_s : name);
    const QByteArray content = noise(qMax<qsizetype>(0, size));
    if (size < 0)
        QVERIFY(QDir(m_dir.path()).mkdir(name));
    else if (!name.isEmpty())
        QVERIFY(!write(name, content).isEmpty());

    const DemoPreparer prepare = [](const QByteArray &original) { return Result<QByteArray>(original.first(10)); };
    const PreparedPhoto photo = PhotoReader::readAndPrepare(path, prepare, 9'000'000);
    QCOMPARE(int(photo.state), state);
    QCOMPARE(photo.tooLarge, tooLarge);
    if (photo.state != PreparedPhoto::State::Ready)
        return;
    QCOMPARE(photo.original.capacity(), size);
    QCOMPARE(photo.original, content);
    QCOMPARE(photo.demo, content.first(10));
}

QTEST_GUILESS_MAIN(TestFileBytes)
#include "tst_file_bytes.moc"
