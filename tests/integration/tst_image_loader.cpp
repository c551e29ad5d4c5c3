// The one image pipeline: what it fetches, what it decodes, what it drops and
// what it keeps.
#include "imaging/thumbnail_decoder.h"
#include "providers/image_loader.h"
#include "support/damaged_files.h"
#include "support/picture_files.h"
#include "support/endless_answer_server.h"
#include "support/test_backend.h"

#include <QBuffer>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

ImageRequest remote(const QString &url)
{
    return ImageRequest::web(url, QSize(64, 64));
}

// Decoders for a loader on one worker that note what they were asked, in
// order; a file named "...broken" does not decode.
struct NotingDecoders
{
    explicit NotingDecoders(int decodeMs = 0)
    {
        options.workers = 1;
        options.previewDecoder = [this](const QString &path) {
            note(u"look "_s + path);
            QImage look(16, 12, QImage::Format_RGB32);
            look.fill(Qt::gray);
            return look;
        };
        options.fileDecoder = [this, decodeMs](const QString &path, QSize box) {
            note(u"decode "_s + path);
            QThread::msleep(decodeMs);
            if (path.endsWith(u"broken"_s))
                return QImage();
            QImage image(box, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
    }
    void note(const QString &what)
    {
        QMutexLocker lock(&mutex);
        order.append(what);
    }
    QStringList noted()
    {
        QMutexLocker lock(&mutex);
        return order;
    }

    ImageLoader::Options options;
    QMutex mutex;
    QStringList order;
};

} // namespace

class TestImageLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_backend = std::make_unique<TestBackend>();
        QVERIFY(m_dir.isValid());
    }
    void cleanup() { m_backend.reset(); }

    void fetchesOnlyWebAddressesOnce()
    {
        ImageLoader loader;
        QSignalSpy ready(&loader, &ImageLoader::imageReady);
        const ImageRequest good = remote(m_backend->baseUrl() + u"/pictures/1.png"_s);
        const ImageRequest missing = remote(m_backend->baseUrl() + u"/pictures/404.png"_s);
        const ImageRequest file = remote(u"file:///etc/passwd"_s);
        const ImageRequest ftp = remote(u"ftp://127.0.0.1/x.png"_s);
        loader.setWanted({good, missing, file, ftp});
        QCOMPARE(loader.state(good), ImageLoader::State::Loading);
        QCOMPARE(loader.state(ftp), ImageLoader::State::Failed);
        QCOMPARE(loader.state(file), ImageLoader::State::Failed); // an address is never read as a file
        const ImageRequest bare = remote(u"/etc/hostname"_s);
        loader.setWanted({good, missing, bare});
        QCOMPARE(loader.state(bare), ImageLoader::State::Failed);
        QTRY_COMPARE(loader.state(good), ImageLoader::State::Ready);
        QTRY_COMPARE(loader.state(missing), ImageLoader::State::Failed);
        // Decoded to cover the box, no larger.
        const QImage image = loader.image(good);
        QVERIFY(image.width() >= 64 && image.height() >= 64);
        QVERIFY(qMin(image.width(), image.height()) == 64);

        loader.setWanted({good, missing, ftp});
        QTest::qWait(50);
        QCOMPARE(m_backend->requestsOf(u"pictures"_s).size(), 2); // asked once each, kept after
    }

    // A picture fetched while every worker is busy waits for one; the view
    // asking again meanwhile, as it does on every paint, does not lose it.
    void fetchedBytesWaitForAWorker()
    {
        QSemaphore started;
        QSemaphore release;
        ImageLoader::Options options;
        options.workers = 1;
        options.fileDecoder = [&](const QString &, QSize box) {
            started.release();
            release.acquire();
            QImage image(box, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
        ImageLoader loader(options);
        const ImageRequest file = ImageRequest::file(u"/photos/busy.jpg"_s, 1, QSize(8, 8));
        const ImageRequest picture = remote(m_backend->baseUrl() + u"/pictures/1.png"_s);
        loader.setWanted({file, picture});
        QVERIFY(started.tryAcquire(1, 5000));
        QTRY_COMPARE(m_backend->requestsOf(u"pictures"_s).size(), 1);
        QTest::qWait(100); // the answer read and waiting for the worker
        loader.setWanted({file, picture});
        release.release();
        QTRY_COMPARE(loader.state(file), ImageLoader::State::Ready);
        QTRY_COMPARE(loader.state(picture), ImageLoader::State::Ready);
        QCOMPARE(m_backend->requestsOf(u"pictures"_s).size(), 1);
    }

    void remotePicturesKeepToTheirHostAndSize()
    {
        TestBackend elsewhere;
        ImageLoader::Options options;
        options.http.maxAnswerBytes = 100;
        ImageLoader loader(options);
        m_backend->setNextResponse(u"pictures"_s,
                                   {.status = 302,
                                    .body = QByteArray(),
                                    .location = (elsewhere.baseUrl() + u"/pictures/1.png"_s).toUtf8()});
        const ImageRequest redirected = remote(m_backend->baseUrl() + u"/pictures/1.png"_s);
        loader.setWanted({redirected});
        QTRY_COMPARE(loader.state(redirected), ImageLoader::State::Failed);
        QVERIFY(elsewhere.requests().isEmpty());

        // Past the cap on an answer's size a picture fails.
        const ImageRequest large = remote(m_backend->baseUrl() + u"/pictures/2.png"_s);
        loader.setWanted({large});
        QTRY_COMPARE(loader.state(large), ImageLoader::State::Failed);
    }

    void endlessPictureIsCutAtTheCap()
    {
        // A picture whose answer declares no length fails once it passes
        // the cap, not after the server has sent all it wanted to.
        EndlessAnswerServer server(EndlessAnswerServer::Framing::UntilClose, qint64(64) * 1024 * 1024);
        ImageLoader::Options options;
        options.http.maxAnswerBytes = 64 * 1024;
        ImageLoader loader(options);
        const ImageRequest endless = remote(server.url(u"/pictures/endless.png"_s));
        loader.setWanted({endless});
        QTRY_COMPARE_WITH_TIMEOUT(loader.state(endless), ImageLoader::State::Failed, 30000);
        QVERIFY2(server.bytesSent() < 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
    }

    void decodesFilesAtTheDrawnSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected"); // invalid: the picture fails
        QImage wide(1200, 600, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            wide.save(&buffer, "PNG");
        }
        QTest::newRow("larger than the box: covers it, cut to it") << png << QSize(200, 200);
        QTest::newRow("forged 40000 x 40000") << DamagedFiles::forgedBmp(40'000, 40'000) << QSize();
        QTest::newRow("empty file") << QByteArray() << QSize();
        QTest::newRow("text named .jpg") << QByteArray("not a picture at all") << QSize();
        QTest::newRow("cut short") << png.left(png.size() / 2) << QSize();
    }

    void decodesFilesAtTheDrawnSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        QElapsedTimer timer;
        timer.start();
        const QImage image = ThumbnailDecoder::decode(path, QSize(200, 200));
        QCOMPARE(image.isNull(), !expected.isValid());
        if (expected.isValid())
            QCOMPARE(image.size(), expected);
        QVERIFY(timer.elapsed() < 2000);
    }

    // A view that scrolled on: work queued for tiles it left is never done.
    void dropsWhatTheViewNoLongerWants()
    {
        QMutex mutex;
        QStringList decoded;
        ImageLoader::Options options;
        options.workers = 1;
        options.fileDecoder = [&](const QString &path, QSize) {
            QThread::msleep(30);
            QMutexLocker lock(&mutex);
            decoded.append(path);
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
        ImageLoader loader(options);
        QList<ImageRequest> far;
        for (int i = 0; i < 10; ++i)
            far.append(ImageRequest::file(u"/photos/%1.jpg"_s.arg(i), 1, QSize(8, 8)));
        loader.setWanted(far);
        const ImageRequest near = ImageRequest::file(u"/photos/near.jpg"_s, 1, QSize(8, 8));
        loader.setWanted({near});
        QTRY_COMPARE(loader.state(near), ImageLoader::State::Ready);
        QTest::qWait(100);
        QMutexLocker lock(&mutex);
        // The first may have started before the view moved on; no other did.
        QCOMPARE(decoded.last(), near.source);
        QVERIFY(decoded.size() == 1 || decoded == (QStringList{u"/photos/0.jpg"_s, near.source}));

        // A photo changed on disk is a new picture: its new version decodes again.
        lock.unlock();
        const ImageRequest edited = ImageRequest::file(near.source, 2, near.box);
        QCOMPARE(loader.state(edited), ImageLoader::State::Absent);
        loader.setWanted({edited});
        QTRY_COMPARE(loader.state(edited), ImageLoader::State::Ready);
    }

    void cacheIsBoundedInBytes()
    {
        ImageLoader::Options options;
        options.cacheBytes = 3 * 64 * 64 * 4; // three 64 × 64 pictures
        options.fileDecoder = [](const QString &, QSize box) {
            QImage image(box, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return image;
        };
        ImageLoader loader(options);
        QList<ImageRequest> all;
        for (int i = 0; i < 6; ++i) {
            all.append(ImageRequest::file(u"/photos/%1.jpg"_s.arg(i), 1, QSize(64, 64)));
            loader.setWanted({all.last()});
            QTRY_COMPARE(loader.state(all.last()), ImageLoader::State::Ready);
        }
        int kept = 0;
        for (const ImageRequest &request : all)
            kept += loader.state(request) == ImageLoader::State::Ready;
        QCOMPARE(kept, 3);
    }

    // The view asks for its screen and the screens around it again on every
    // paint. When the cache holds fewer than all of them, what is wanted
    // ahead is left for later rather than decoded into the place of a
    // picture in view, which would then be decoded again, and again.
    void aheadNeverEvictsTheScreen()
    {
        NotingDecoders decoders;
        // Room for five pictures cut to a 64 × 64 box.
        decoders.options.cacheBytes = 5 * 64 * 64 * 4;
        decoders.options.previewDecoder = nullptr;
        decoders.options.fileDecoder = [&](const QString &path, QSize box) {
            decoders.note(path);
            QImage image(box, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        };
        ImageLoader loader(decoders.options);
        QList<ImageRequest> wanted;
        for (int i = 0; i < 10; ++i)
            wanted.append(ImageRequest::file(u"/photos/%1.jpg"_s.arg(i), 1, QSize(64, 64)));
        const QList<ImageRequest> inView = wanted.first(3);
        for (int paint = 0; paint < 20; ++paint) {
            loader.setWanted(wanted, inView.size());
            QTest::qWait(10);
        }
        for (const ImageRequest &request : inView)
            QTRY_COMPARE(loader.state(request), ImageLoader::State::Ready);
        const QStringList decoded = decoders.noted();
        QCOMPARE(QSet<QString>(decoded.cbegin(), decoded.cend()).size(), decoded.size());
        QCOMPARE(decoded.size(), 5); // the screen, and as much ahead as fits beside it
        QCOMPARE(decoded.first(3), (QStringList{u"/photos/0.jpg"_s, u"/photos/1.jpg"_s, u"/photos/2.jpg"_s}));
    }

    // A decoder's library that throws on broken input costs one picture, not
    // the worker or the program.
    void throwingDecoderFailsThePicture()
    {
        ImageLoader::Options options;
        options.fileDecoder = [](const QString &, QSize) -> QImage { throw std::runtime_error("broken metadata"); };
        ImageLoader loader(options);
        const ImageRequest request = ImageRequest::file(u"/photos/broken.jpg"_s, 1, QSize(8, 8));
        loader.setWanted({request});
        QTRY_COMPARE(loader.state(request), ImageLoader::State::Failed);
    }

    // A file's first look (a camera's embedded preview) shows before any
    // full decode starts, for every wanted file, and goes once the decoded
    // picture is there, or once decoding has failed.
    void firstLooksComeFirst()
    {
        NotingDecoders decoders(10);
        ImageLoader loader(decoders.options);
        const ImageRequest a = ImageRequest::file(u"a"_s, 1, QSize(64, 64));
        const ImageRequest b = ImageRequest::file(u"b"_s, 1, QSize(64, 64));
        const ImageRequest broken = ImageRequest::file(u"broken"_s, 1, QSize(64, 64));
        loader.setWanted({a, b, broken});
        QTRY_COMPARE(loader.state(broken), ImageLoader::State::Failed);
        QTRY_COMPARE(loader.state(b), ImageLoader::State::Ready);
        QCOMPARE(decoders.noted().mid(0, 3), (QStringList{u"look a"_s, u"look b"_s, u"look broken"_s}));
        QCOMPARE(loader.image(a).size(), QSize(64, 64));
        QVERIFY(loader.image(broken).isNull());
    }

    // A first look is cut to the box as the picture will be: its centre,
    // stretched over the box, with what sticks out gone.
    void firstLookIsCutToTheBox()
    {
        ImageLoader::Options options;
        options.workers = 1;
        QSemaphore decodeMayEnd;
        options.previewDecoder = [](const QString &) {
            // 16 × 12 with magenta in the two columns at either end.
            QImage look(16, 12, QImage::Format_RGB32);
            look.fill(Qt::gray);
            for (int y = 0; y < look.height(); ++y) {
                for (const int x : {0, 1, 14, 15})
                    look.setPixel(x, y, qRgb(255, 0, 255));
            }
            return look;
        };
        options.fileDecoder = [&decodeMayEnd](const QString &, QSize box) {
            decodeMayEnd.acquire();
            QImage image(box, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
        ImageLoader loader(options);
        // Whatever fails, the worker is let go before the loader waits for it.
        const auto letGo = qScopeGuard([&decodeMayEnd] { decodeMayEnd.release(); });
        const ImageRequest request = ImageRequest::file(u"wide"_s, 1, QSize(60, 60));
        loader.setWanted({request});
        QTRY_VERIFY(!loader.image(request).isNull());
        const QImage look = loader.image(request);
        decodeMayEnd.release();
        QCOMPARE(look.size(), QSize(60, 60));
        for (const int x : {0, 59}) {
            const QColor edge = look.pixelColor(x, 30);
            QVERIFY2(qAbs(edge.red() - edge.green()) < 24, qPrintable(edge.name()));
        }
        QTRY_COMPARE(loader.state(request), ImageLoader::State::Ready);
    }

    // A file whose camera thumbnail is intact but whose picture cannot be
    // read must not look deliverable: its tile ends without a picture.
    void brokenPhotoShowsNoThumbnail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString path = m_dir.filePath(u"with-thumbnail.jpg"_s);
        const QImage picture = PictureFiles::quadrants(QSize(640, 480));
        QVERIFY(PictureFiles::writeFile(path, PictureFiles::jpeg(picture)));
        PictureFiles::writeExif(path, 1, PictureFiles::cameraThumbnail(picture));
        const QByteArray whole = PictureFiles::readAll(path);
        // The thumbnail is a JPEG of its own inside the EXIF segment: the
        // photo's scan is the last one.
        const qsizetype scan = whole.lastIndexOf("\xff\xda");
        QVERIFY(scan > 0);
        QByteArray noise = whole;
        QRandomGenerator random(5);
        for (qsizetype i = scan + 16; i < noise.size() - 2; ++i)
            noise[i] = char(random.bounded(256));
        QTest::newRow("cut after the header") << whole.left(scan + 16);
        QTest::newRow("picture data of noise") << noise;
    }

    void brokenPhotoShowsNoThumbnail()
    {
        QFETCH(QByteArray, bytes);
        const QString path = m_dir.filePath(u"broken-%1.jpg"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(PictureFiles::writeFile(path, bytes));
        QVERIFY(!ThumbnailDecoder::embeddedPreview(path).isNull());
        ImageLoader::Options options;
        options.fileDecoder = [](const QString &file, QSize box) {
            QThread::msleep(50); // the first look comes first
            return ThumbnailDecoder::decode(file, box);
        };
        options.previewDecoder = &ThumbnailDecoder::embeddedPreview;
        options.workers = 1;
        ImageLoader loader(options);
        const ImageRequest request = ImageRequest::file(path, 1, QSize(160, 160));
        QSignalSpy ready(&loader, &ImageLoader::imageReady);
        loader.setWanted({request});
        QTRY_COMPARE(loader.state(request), ImageLoader::State::Failed);
        QVERIFY(ready.count() >= 2); // the first look was shown
        QVERIFY(loader.image(request).isNull());
    }

    // The screen's first looks and then its pictures come before the first
    // looks of the screens around it. A worker takes its next piece of work
    // itself: a UI thread busy painting holds no decoding up.
    void screenFirstWhileTheUiThreadIsBusy()
    {
        NotingDecoders decoders;
        ImageLoader loader(decoders.options);
        QList<ImageRequest> wanted;
        for (const QString &name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            wanted.append(ImageRequest::file(name, 1, QSize(64, 64)));
        loader.setWanted(wanted, 2);
        // No event is handled on this thread meanwhile.
        QDeadlineTimer deadline(5000);
        while (decoders.noted().size() < 8 && !deadline.hasExpired())
            QThread::msleep(5);
        QCOMPARE(decoders.noted(),
                 (QStringList{u"look a"_s, u"look b"_s, u"decode a"_s, u"decode b"_s, u"look c"_s, u"look d"_s,
                              u"decode c"_s, u"decode d"_s}));
        for (const ImageRequest &request : std::as_const(wanted))
            QTRY_COMPARE(loader.state(request), ImageLoader::State::Ready);
    }

private:
    std::unique_ptr<TestBackend> m_backend;
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestImageLoader)
#include "tst_image_loader.moc"
