#include "support/preview_fixtures.h"
#include "imaging/preview_image.h"

#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PreviewFixtures;

// Reading a photo for the full-size preview, whole or in part.
class TestPreviewImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void readsToFitTheBox_data();
    void readsToFitTheBox();
    void readsAPartAsShown_data();
    void readsAPartAsShown();
    void aSmallPhotoNeedsLittleMemory();

private:
    QString file(const QString &name, const QByteArray &bytes) const { return writeFile(m_dir.path(), name, bytes); }

    QTemporaryDir m_dir;
};

void TestPreviewImage::readsToFitTheBox_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("expected"); // invalid: refused
    QTest::addColumn<QString>("error");  // part of the reason given

    const auto jpeg = [this](const QString &name, QSize size) {
        paintedPhoto(size, 3).save(m_dir.filePath(name), "JPEG", 80);
        return m_dir.filePath(name);
    };
    QTest::newRow("larger than the box") << jpeg(u"large.jpg"_s, {3000, 2000}) << QSize(800, 533) << QString();
    QTest::newRow("taller than the box") << jpeg(u"tall.jpg"_s, {1000, 3000}) << QSize(200, 600) << QString();
    QTest::newRow("smaller keeps its size") << jpeg(u"small.jpg"_s, {200, 100}) << QSize(200, 100) << QString();
    QTest::newRow("png") << file(u"picture.png"_s, pngBytes({1600, 300})) << QSize(800, 150) << QString();

    // Stored lying on its side, with an orientation that stands it up: the
    // box applies to the picture as shown.
    const QString sideways = jpeg(u"sideways.jpg"_s, {3000, 1000});
    setOrientation(sideways, 6);
    QTest::newRow("on its side") << sideways << QSize(200, 600) << QString();

    QTest::newRow("header claims 200 MP")
            << file(u"forged.bmp"_s, forgedBmp(20'000, 10'000)) << QSize() << u"слишком большое"_s;
    QTest::newRow("text named .jpg") << file(u"text.jpg"_s, "not a picture at all") << QSize()
                                     << u"не является изображением"_s;
    QTest::newRow("empty file") << file(u"empty.jpg"_s, {}) << QSize() << QString();
    QTest::newRow("cut short") << file(u"cut.png"_s, pngBytes({400, 300}).left(300)) << QSize() << QString();
    QTest::newRow("no such file") << m_dir.filePath(u"missing.jpg"_s) << QSize() << u"не найден"_s;
}

void TestPreviewImage::readsToFitTheBox()
{
    QFETCH(QString, file);
    QFETCH(QSize, expected);
    QFETCH(QString, error);
    const PreviewImage read = PreviewImage::read(file, QSize(800, 600));
    if (expected.isValid()) {
        QVERIFY2(read.isValid(), qPrintable(read.error));
        QCOMPARE(read.image.size(), expected);
        QVERIFY(read.error.isEmpty());
        return;
    }
    QVERIFY(!read.isValid());
    QVERIFY(!read.error.isEmpty());
    QVERIFY2(read.error.contains(error), qPrintable(read.error));
}

void TestPreviewImage::readsAPartAsShown_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QRectF>("region");
    const QRectF topLeft(0, 0, 0.5, 0.5);
    const QRectF lowerRight(0.55, 0.6, 0.4, 0.3);
    for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        QTest::addRow("orientation %d, top left", orientation) << orientation << topLeft;
        QTest::addRow("orientation %d, lower right", orientation) << orientation << lowerRight;
    }
}

// A part read on its own looks as that part of the whole picture does,
// whichever way the file says to stand the picture up.
void TestPreviewImage::readsAPartAsShown()
{
    QFETCH(int, orientation);
    QFETCH(QRectF, region);
    // Four flat quarters and a band, so every way of turning looks different.
    QImage stored(400, 240, QImage::Format_RGB32);
    {
        QPainter p(&stored);
        p.fillRect(0, 0, 200, 120, Qt::red);
        p.fillRect(200, 0, 200, 120, Qt::green);
        p.fillRect(0, 120, 200, 120, Qt::blue);
        p.fillRect(200, 120, 200, 120, Qt::yellow);
        p.fillRect(0, 100, 60, 40, Qt::black);
    }
    const QString path = m_dir.filePath(u"turned-%1.jpg"_s.arg(orientation));
    QVERIFY(stored.save(path, "JPEG", 95));
    setOrientation(path, orientation);
    QImageReader whole(path);
    whole.setAutoTransform(true);
    const QImage shown = whole.read();
    QVERIFY(!shown.isNull());

    const PreviewImage part = PreviewImage::readRegion(path, region, QSize(2000, 2000));
    QVERIFY2(part.isValid(), qPrintable(part.error));
    QCOMPARE(part.fullSize, shown.size());
    // Widened to whole pixels of the file, never by more than one.
    const QRectF got = part.region;
    QVERIFY(got.contains(region));
    QVERIFY(got.width() * shown.width() <= region.width() * shown.width() + 2);
    QVERIFY(got.height() * shown.height() <= region.height() * shown.height() + 2);
    QCOMPARE(part.image.size(), QSize(qRound(got.width() * shown.width()), qRound(got.height() * shown.height())));
    for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.5, 0.5), QPointF(0.2, 0.8)}) {
        const QPoint inPart(int(at.x() * part.image.width()), int(at.y() * part.image.height()));
        const QPoint inWhole(int((got.x() + at.x() * got.width()) * shown.width()),
                             int((got.y() + at.y() * got.height()) * shown.height()));
        const QColor a = part.image.pixelColor(inPart);
        const QColor b = shown.pixelColor(inWhole);
        QVERIFY2(qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40,
                 qPrintable(u"%1 against %2"_s.arg(a.name(), b.name())));
    }

    // Fitted to the box like a whole picture.
    const PreviewImage small = PreviewImage::readRegion(path, QRectF(0, 0, 1, 1), QSize(60, 60));
    QVERIFY(small.isValid());
    QCOMPARE(small.image.size(), shown.size().scaled(60, 60, Qt::KeepAspectRatio));
}

// Where every allocation is committed (Windows), a read that reserves far
// more than the file holds costs memory and time, or fails outright. A child
// process limited to what it has mapped plus a margin stands in for such a
// machine: a small photo must still show.
void TestPreviewImage::aSmallPhotoNeedsLittleMemory()
{
#if !defined(Q_OS_LINUX) || defined(__SANITIZE_ADDRESS__)
    QSKIP("needs a limit on the address space, which AddressSanitizer's shadow memory rules out");
#else
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" KVIRL_PREVIEW_IN_LITTLE_MEMORY),
                {u"128"_s});
    QVERIFY(child.waitForFinished(60'000));
    const QByteArray said = child.readAllStandardOutput().trimmed();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, said.constData());
    QCOMPARE(said, "300x200"_ba);
#endif
}

QTEST_MAIN(TestPreviewImage)
#include "tst_preview_image.moc"
