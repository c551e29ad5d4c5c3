/*
 * Tests one page of the full-size preview on its own. Each test writes a picture into a temporary
 * folder, and showPage() places a page over the whole of a black 800×600 host and waits until the
 * page reaches the requested state. The tests then check how the picture is fitted, wheel zoom and
 * its limits, zoom about the pointer, double-click zoom, clamped panning, the error shown for
 * broken files, and that a zoomed view is later read again in more detail. The wheel, drag and
 * picture helpers come from the preview fixtures.
 */
#include "common/log.h"
#include "support/preview_fixtures.h"
#include "screens/preview/preview_page.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace PreviewFixtures;

namespace {
// The host, the page and the box the picture is read into all share this size.
constexpr QSize s_pageSize(800, 600);
}

// One page of the full-size preview on its own: reading, zoom and pan.
class TestPreviewPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup() { m_host.reset(); }

    void fitsThePictureInThePage_data();
    void fitsThePictureInThePage();
    void zoomIsLimited_data();
    void zoomIsLimited();
    void zoomKeepsThePointUnderThePointer();
    void doubleClickZoomsAndBack();
    void panningAZoomedPicture();
    void brokenFilesShowAnError_data();
    void brokenFilesShowAnError();
    void zoomedInReadsThePartInViewSharper();
    void zoomingASmallPhotoReadsNothingMore();

private:
    // A page on a black window of its own; null if its picture never shows.
    PreviewPage *showPage(const QString &path, PreviewPage::State until = PreviewPage::State::Shown);
    QString file(const QString &name, const QByteArray &bytes) const { return writeFile(m_dir.path(), name, bytes); }
    QString photo(const QString &name, QSize size) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_host;
};

void TestPreviewPage::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestPreviewPage::photo(const QString &name, QSize size) const
{
    const QString path = m_dir.filePath(name);
    // Returns an empty path when the save fails.
    return paintedPhoto(size, 5).save(path, "JPEG", 85) ? path : QString();
}

PreviewPage *TestPreviewPage::showPage(const QString &path, PreviewPage::State until)
{
    // Replacing the host deletes any page from an earlier call. The page returned is null if the
    // window is never exposed or the state is not reached within qWaitFor's default five seconds.
    m_host = std::make_unique<QWidget>();
    QPalette palette = m_host->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_host->setPalette(palette);
    m_host->setAutoFillBackground(true);
    m_host->resize(s_pageSize);
    auto *page = new PreviewPage(path, s_pageSize, m_host.get());
    page->setGeometry(m_host->rect());
    m_host->show();
    if (!QTest::qWaitForWindowExposed(m_host.get()))
        return nullptr;
    return QTest::qWaitFor([&] { return page->state() == until; }) ? page : nullptr;
}

void TestPreviewPage::fitsThePictureInThePage_data()
{
    QTest::addColumn<QSize>("photoSize");
    QTest::addColumn<QSize>("read"); // the picture kept, in pixels
    // 4000×1000 into 800×600: the width limits, 800/4000 = 0.2, giving 800×200; the tall case is
    // limited by height to 200×600, and the small one is kept as is.
    QTest::newRow("wider than the page") << QSize(4000, 1000) << QSize(800, 200);
    QTest::newRow("taller than the page") << QSize(1000, 3000) << QSize(200, 600);
    QTest::newRow("smaller than the page") << QSize(160, 90) << QSize(160, 90);
}

// Read no larger than the box, drawn whole and centred, touching two edges.
void TestPreviewPage::fitsThePictureInThePage()
{
    QFETCH(QSize, photoSize);
    QFETCH(QSize, read);
    PreviewPage *page = showPage(photo(u"fit.jpg"_s, photoSize));
    QVERIFY(page);
    QCOMPARE(page->pictureSize(), read);
    QCOMPARE(page->scale(), 1.0);
    const QRectF fitted = page->pictureRect();
    // A hundredth of a pixel of slack allows for rounding in the fitted rect.
    QVERIFY(QRectF(page->rect()).adjusted(-0.01, -0.01, 0.01, 0.01).contains(fitted));
    QVERIFY(qFuzzyCompare(fitted.width(), page->width()) || qFuzzyCompare(fitted.height(), page->height()));
    QCOMPARE(fitted.center(), QRectF(page->rect()).center());
    QVERIFY(qAbs(fitted.width() / fitted.height() - qreal(photoSize.width()) / photoSize.height()) < 0.01);
    QVERIFY(!page->isPannable());
}

void TestPreviewPage::zoomIsLimited_data()
{
    QTest::addColumn<int>("notch"); // of the wheel, 120 a step
    QTest::addColumn<qreal>("expected");
    QTest::newRow("wheel in") << 120 << 3.0;
    QTest::newRow("wheel out") << -120 << 0.5;
    QTest::newRow("touchpad in, small steps") << 15 << 3.0;
}

void TestPreviewPage::zoomIsLimited()
{
    QFETCH(int, notch);
    QFETCH(qreal, expected);
    PreviewPage *page = showPage(photo(u"zoom.jpg"_s, {1200, 800}));
    QVERIFY(page);
    const QRectF fitted = page->pictureRect();
    // 30 × 120 / |notch| steps: 30 for a full notch, 240 for eighths, the same total of thirty
    // notches, far past either limit.
    for (int i = 0; i < 30 * 120 / qAbs(notch); ++i)
        sendWheel(page, QRectF(page->rect()).center() + QPointF(40, 30), notch);
    QCOMPARE(page->scale(), expected);
    QVERIFY(qFuzzyCompare(page->pictureRect().width(), fitted.width() * expected));
    // A picture smaller than the page stays in its middle.
    if (expected < 1)
        QCOMPARE(page->pictureRect().center(), fitted.center());
    page->resetZoom();
    QCOMPARE(page->pictureRect(), fitted);
}

void TestPreviewPage::zoomKeepsThePointUnderThePointer()
{
    PreviewPage *page = showPage(photo(u"anchor.jpg"_s, {1200, 800}));
    QVERIFY(page);
    const QPointF pointer(560, 220);
    // The fraction of the picture under the pointer; the same before and after means the zoom kept
    // that point in place.
    const auto underPointer = [&] {
        const QRectF shown = page->pictureRect();
        return QPointF((pointer.x() - shown.x()) / shown.width(), (pointer.y() - shown.y()) / shown.height());
    };
    const QPointF before = underPointer();
    sendWheel(page, pointer, 120);
    // 240 is two notches at once; three notches must take the scale past 1.9.
    sendWheel(page, pointer, 240);
    QVERIFY(page->scale() > 1.9);
    const QPointF after = underPointer();
    QVERIFY2(qAbs(before.x() - after.x()) < 1e-6 && qAbs(before.y() - after.y()) < 1e-6,
             qPrintable(u"%1,%2 became %3,%4"_s.arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
}

void TestPreviewPage::doubleClickZoomsAndBack()
{
    PreviewPage *page = showPage(photo(u"double.jpg"_s, {1200, 800}));
    QVERIFY(page);
    // A double click zooms to 2; a second one anywhere goes back to the fitted size, centred.
    QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(600, 300));
    QCOMPARE(page->scale(), 2.0);
    QVERIFY(page->isPannable());
    QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(page->scale(), 1.0);
    QCOMPARE(page->pictureRect().center(), QRectF(page->rect()).center());
}

void TestPreviewPage::panningAZoomedPicture()
{
    PreviewPage *page = showPage(photo(u"pan.jpg"_s, {1200, 800}));
    QVERIFY(page);
    page->zoomBy(2.0);
    QVERIFY(page->isPannable());
    const QRectF before = page->pictureRect();

    drag(page, 60, true, 20);
    const QRectF moved = page->pictureRect();
    // The picture moves by exactly the drag, 60 across and 20 down, and keeps its size.
    QCOMPARE(moved.topLeft(), before.topLeft() + QPointF(60, 20));
    QCOMPARE(moved.size(), before.size());

    // No further than where an edge of the picture meets the page's.
    drag(page, 4000, true, 4000);
    const QRectF far = page->pictureRect();
    QCOMPARE(far.left(), 0.0);
    QCOMPARE(far.top(), 0.0);
    drag(page, -8000, true, -8000);
    QCOMPARE(page->pictureRect().right(), qreal(page->width()));
    QCOMPARE(page->pictureRect().bottom(), qreal(page->height()));

    // Zooming out below the page's size brings it back to the middle.
    page->zoomBy(0.25);
    QCOMPARE(page->pictureRect().center(), QRectF(page->rect()).center());
    QVERIFY(!page->isPannable());
}

void TestPreviewPage::brokenFilesShowAnError_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("text named .jpg") << file(u"broken.jpg"_s, "not a picture") << u"не является"_s;
    QTest::newRow("header claims 200 MP") << file(u"huge.bmp"_s, forgedBmp(20'000, 10'000)) << u"слишком большое"_s;
    QTest::newRow("no such file") << m_dir.filePath(u"gone.jpg"_s) << u"не найден"_s;
    QTest::newRow("empty file") << file(u"empty.jpg"_s, {}) << u"Файл"_s;
}

void TestPreviewPage::brokenFilesShowAnError()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    // Collects logged text during the test, so the failure's log line can be checked to name the
    // file.
    LogCapture log;
    PreviewPage *page = showPage(path, PreviewPage::State::Failed);
    QVERIFY(page);
    QVERIFY2(page->errorText().contains(error), qPrintable(page->errorText()));
    QCOMPARE(page->accessibleName(), QFileInfo(path).fileName());
    QCOMPARE(page->accessibleDescription(), page->errorText());
    QVERIFY(log.text().contains(QFileInfo(path).fileName()));
    // Nothing to zoom or move.
    page->zoomBy(2.0);
    sendWheel(page, QPointF(400, 300), 120);
    QCOMPARE(page->scale(), 1.0);
    QVERIFY(!page->isPannable());
}

// Stripes three pixels wide across a large photo, six file pixels to a page
// pixel at the fitted size: read at that size they even out to grey. Zoomed
// in, once the view rests, the part in view is read from the file at the
// drawn size and the stripes come out.
void TestPreviewPage::zoomedInReadsThePartInViewSharper()
{
    // 4800×2400 fits 800×600 at one sixth, 800×400, so each page pixel covers one whole black and
    // white period and averages to grey; at three times zoom it covers two file pixels and the
    // stripes can show.
    QImage stripes(s_pageSize.width() * 6, s_pageSize.width() * 3, QImage::Format_RGB32);
    stripes.fill(Qt::white);
    {
        QPainter p(&stripes);
        for (int x = 0; x < stripes.width(); x += 6)
            p.fillRect(x, 0, 3, stripes.height(), Qt::black);
    }
    const QString path = m_dir.filePath(u"stripes.png"_s);
    QVERIFY(stripes.save(path, "PNG"));
    PreviewPage *page = showPage(path);
    QVERIFY(page);
    // The range of grey along the middle row across the central half of the page.
    const auto contrast = [page] {
        const QImage seen = page->grab().toImage();
        int darkest = 255;
        int lightest = 0;
        const int y = seen.height() / 2;
        for (int x = seen.width() / 4; x < seen.width() * 3 / 4; ++x) {
            darkest = qMin(darkest, qGray(seen.pixel(x, y)));
            lightest = qMax(lightest, qGray(seen.pixel(x, y)));
        }
        return lightest - darkest;
    };
    page->zoomBy(3.0);
    // Grabbed right after zooming, before any detail has been read; the empty detail size confirms
    // it.
    const int coarse = contrast(); // drawn before the view has rested
    QVERIFY(page->detailSize().isEmpty());
    QTRY_VERIFY(!page->detailSize().isEmpty());
    const int sharp = contrast();
    QVERIFY2(coarse < 100 && sharp > 200, qPrintable(u"%1 then %2"_s.arg(coarse).arg(sharp)));

    // The part held covers the view.
    const QRectF shown = page->pictureRect();
    const QRectF inView = shown.intersected(QRectF(page->rect()));
    const QRectF held = page->detailRegion();
    // The held part is kept as fractions of the picture; mapped onto the page it must cover the
    // visible part to within a pixel.
    const QRectF heldOnPage(shown.x() + held.x() * shown.width(), shown.y() + held.y() * shown.height(),
                            held.width() * shown.width(), held.height() * shown.height());
    QVERIFY(heldOnPage.adjusted(-1, -1, 1, 1).contains(inView));

    // A drag to the picture's edge: the new view is read in its turn.
    drag(page, 4000, true);
    QTRY_COMPARE(page->detailRegion().left(), 0.0);
    QVERIFY2(contrast() > 150, qPrintable(QString::number(contrast())));

    // Back to the whole picture, the part is let go.
    page->resetZoom();
    // Going back to the fitted size drops the detail at once.
    QVERIFY(page->detailSize().isEmpty());
}

void TestPreviewPage::zoomingASmallPhotoReadsNothingMore()
{
    // 320×200 fits the page unscaled, so the file has no more pixels to give.
    PreviewPage *page = showPage(photo(u"small.jpg"_s, {320, 200}));
    QVERIFY(page);
    page->zoomBy(3.0);
    // Three times the detail delay gives any detail read ample time to have started.
    QTest::qWait(PreviewPage::detailDelayMs * 3);
    QVERIFY(page->detailSize().isEmpty());
}

QTEST_MAIN(TestPreviewPage)
#include "tst_preview_page.moc"
