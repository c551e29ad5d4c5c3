#include "common/log.h"
#include "widgets/image_preview.h"
#include "widgets/preview_button.h"
#include "widgets/preview_image.h"
#include "widgets/preview_page.h"
#include "widgets/preview_pager.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <exiv2/exiv2.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QImage paintedPhoto(QSize size, int number)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv((number * 47) % 360, 80, 240));
    sky.setColorAt(1, QColor::fromHsv((number * 47 + 160) % 360, 140, 120));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(qMax(8, qMin(size.width(), size.height()) / 4));
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, u"IMG_%1"_s.arg(number, 4, 10, QLatin1Char('0')));
    return image;
}

// A BMP header that claims a size; no pixels follow.
QByteArray forgedBmp(qint32 width, qint32 height)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(54) << quint32(0) << quint32(54);
    out << quint32(40) << width << height << quint16(1) << quint16(24);
    out << quint32(0) << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    return bytes;
}

QByteArray pngBytes(QSize size)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    paintedPhoto(size, 7).save(stream.device(), "PNG");
    return bytes;
}

// Writes the EXIF orientation a viewer stands the picture up by.
void setOrientation(const QString &path, int orientation)
{
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    image->setExifData(exif);
    image->writeMetadata();
}

void sendWheel(QWidget *widget, QPointF at, int angleDelta)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// A drag that starts at the middle of the widget, in a few steps, through
// the window as the platform delivers it: whoever takes the press gets the
// rest. A slow one pauses before letting go, so it is no flick.
void drag(QWidget *widget, int dx, bool slow, int dy = 0)
{
    QWindow *window = widget->window()->windowHandle();
    const QPoint from = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    constexpr int steps = 6;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, from + QPoint(dx * i / steps, dy * i / steps));
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(dx, dy), slow ? 150 : -1);
}

} // namespace

class TestImagePreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void buttonsAndCounter_data();
    void buttonsAndCounter();
    void pagingWithTheButtons();
    void keyboard_data();
    void keyboard();
    void mouseDrag_data();
    void mouseDrag();
    void onlyNeighboursAreKept();
    void zoomIsLimited_data();
    void zoomIsLimited();
    void panningAZoomedPicture();
    void turningAwayShowsTheWholePictureAgain();
    void readsToFitTheBox_data();
    void readsToFitTheBox();
    void readsAPartAsShown_data();
    void readsAPartAsShown();
    void zoomedInReadsThePartInViewSharper();
    void zoomingASmallPhotoReadsNothingMore();
    void pagesAtScreenSize_data();
    void pagesAtScreenSize();
    void brokenFilesShowAnError_data();
    void brokenFilesShowAnError();
    void fullScreenWhileOpen_data();
    void fullScreenWhileOpen();
    void reopeningReplacesThePreview();
    void closingTheWindowClosesThePreview();
    void windowBehindGetsNoInput();
    void screenshots();

private:
    QString photo(int number) const { return m_dir.filePath(u"photo%1.jpg"_s.arg(number)); }
    QStringList photos(int count) const;
    QString writeFile(const QString &name, const QByteArray &bytes) const;
    ImagePreviewScreen *openPreview(const QStringList &paths, int index);
    PreviewButton *button(const QString &name) const;
    QString counter() const;
    PreviewPage *shownPage(int index) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    QPointer<ImagePreviewScreen> m_preview;
};

void TestImagePreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QList<QSize> sizes = {{1200, 800}, {600, 900}, {1000, 1000}, {1600, 600}, {800, 1200}};
    for (int i = 0; i < 12; ++i)
        QVERIFY(paintedPhoto(sizes.at(i % sizes.size()), i + 1).save(photo(i), "JPEG", 85));
}

void TestImagePreview::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(1024, 700);
    auto *layout = new QVBoxLayout(m_window.get());
    auto *label = new QLabel(u"Галерея"_s);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestImagePreview::cleanup()
{
    m_window.reset();
    QVERIFY(m_preview.isNull());
}

QStringList TestImagePreview::photos(int count) const
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(photo(i));
    return paths;
}

QString TestImagePreview::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

ImagePreviewScreen *TestImagePreview::openPreview(const QStringList &paths, int index)
{
    m_preview = ImagePreviewScreen::open(m_window.get(), paths, index);
    return m_preview;
}

PreviewButton *TestImagePreview::button(const QString &name) const
{
    return m_preview ? m_preview->findChild<PreviewButton *>(name) : nullptr;
}

QString TestImagePreview::counter() const
{
    return m_preview->findChild<QLabel *>(u"previewCounter"_s)->text();
}

// The page once its picture is shown; null if it never is.
PreviewPage *TestImagePreview::shownPage(int index) const
{
    PreviewPage *page = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        page = m_preview->pager()->page(index);
        return page && page->state() == PreviewPage::State::Shown;
    });
    return shown ? page : nullptr;
}

void TestImagePreview::buttonsAndCounter_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("initialIndex");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("one photo") << 1 << 0 << u"1 / 1"_s << false << false;
    QTest::newRow("first of five") << 5 << 0 << u"1 / 5"_s << false << true;
    QTest::newRow("last of five") << 5 << 4 << u"5 / 5"_s << true << false;
    QTest::newRow("middle of five") << 5 << 2 << u"3 / 5"_s << true << true;
    QTest::newRow("start past the end") << 5 << 9 << u"5 / 5"_s << true << false;
    QTest::newRow("negative start") << 5 << -2 << u"1 / 5"_s << false << true;
    QTest::newRow("twelve, at the eleventh") << 12 << 10 << u"11 / 12"_s << true << true;
}

void TestImagePreview::buttonsAndCounter()
{
    QFETCH(int, count);
    QFETCH(int, initialIndex);
    QFETCH(QString, counter);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QVERIFY(openPreview(photos(count), initialIndex));

    QCOMPARE(this->counter(), counter);
    QCOMPARE(m_preview->currentIndex(), counter.section(u' ', 0, 0).toInt() - 1);
    QCOMPARE(button(u"previewPrevious"_s)->isVisible(), previous);
    QCOMPARE(button(u"previewNext"_s)->isVisible(), next);
    QVERIFY(button(u"previewClose"_s)->isVisible());

    // Where they stand: 16 from the edges, the arrows centred in height.
    const QRect area = m_preview->rect();
    QCOMPARE(m_preview->geometry(), m_window->rect());
    const QRect close = button(u"previewClose"_s)->geometry();
    QCOMPARE(close.topRight(), QPoint(area.right() - 16, 16));
    QCOMPARE(m_preview->findChild<QLabel *>(u"previewCounter"_s)->pos(), QPoint(16, 16));
    const QRect left = button(u"previewPrevious"_s)->geometry();
    const QRect right = button(u"previewNext"_s)->geometry();
    QCOMPARE(left.left(), 16);
    QCOMPARE(right.right(), area.right() - 16);
    QVERIFY(qAbs(left.center().y() - area.center().y()) <= 1);

    // Named for assistive technology.
    QCOMPARE(button(u"previewPrevious"_s)->accessibleName(), u"Назад"_s);
    QCOMPARE(button(u"previewNext"_s)->accessibleName(), u"Вперёд"_s);
    QCOMPARE(button(u"previewClose"_s)->accessibleName(), u"Закрыть"_s);
    QCOMPARE(m_preview->findChild<QLabel *>(u"previewCounter"_s)->accessibleName(),
             u"Фото %1 из %2"_s.arg(m_preview->currentIndex() + 1).arg(count));
    m_preview->close();
}

void TestImagePreview::pagingWithTheButtons()
{
    QVERIFY(openPreview(photos(5), 1));
    QCOMPARE(counter(), u"2 / 5"_s);

    // The pager slides; the counter follows once it is past halfway.
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    QVERIFY(m_preview->pager()->isAnimating());
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(counter(), u"3 / 5"_s);
    QVERIFY(button(u"previewPrevious"_s)->isVisible());
    QVERIFY(button(u"previewNext"_s)->isVisible());
    QCOMPARE(m_preview->pager()->position(), 2.0);
    QCOMPARE(m_preview->pager()->currentPage()->geometry(), m_preview->rect());

    QTest::mouseClick(button(u"previewPrevious"_s), Qt::LeftButton);
    m_preview->finishAnimations();
    QCOMPARE(counter(), u"2 / 5"_s);

    // Presses during a slide go on from where it is heading.
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    QTRY_COMPARE(counter(), u"5 / 5"_s);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QVERIFY(!button(u"previewNext"_s)->isVisible());
    QVERIFY(button(u"previewPrevious"_s)->isVisible());
    m_preview->close();
}

void TestImagePreview::keyboard_data()
{
    QTest::addColumn<int>("initialIndex");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("tabFirst"); // a button has the focus
    QTest::addColumn<int>("expected");   // -1: closed
    QTest::newRow("Right") << 1 << QList<int>{Qt::Key_Right} << false << 2;
    QTest::newRow("Left") << 1 << QList<int>{Qt::Key_Left} << false << 0;
    QTest::newRow("Right on the last") << 4 << QList<int>{Qt::Key_Right} << false << 4;
    QTest::newRow("Left on the first") << 0 << QList<int>{Qt::Key_Left} << false << 0;
    QTest::newRow("three Rights at once") << 0 << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}
                                          << false << 3;
    QTest::newRow("Right, Left") << 2 << QList<int>{Qt::Key_Right, Qt::Key_Left} << false << 2;
    QTest::newRow("Right with a button focused") << 1 << QList<int>{Qt::Key_Right} << true << 2;
    QTest::newRow("Escape") << 2 << QList<int>{Qt::Key_Escape} << false << -1;
    QTest::newRow("Escape with a button focused") << 2 << QList<int>{Qt::Key_Escape} << true << -1;
}

void TestImagePreview::keyboard()
{
    QFETCH(int, initialIndex);
    QFETCH(QList<int>, keys);
    QFETCH(bool, tabFirst);
    QFETCH(int, expected);
    QVERIFY(openPreview(photos(5), initialIndex));
    QSignalSpy closed(m_preview, &ImagePreviewScreen::closed);
    QCOMPARE(QApplication::focusWidget(), m_preview.data());
    if (tabFirst) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(qobject_cast<PreviewButton *>(QApplication::focusWidget()));
    }

    for (const int key : std::as_const(keys))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    if (expected < 0) {
        QCOMPARE(closed.size(), 1);
        QTRY_VERIFY(m_preview.isNull());
        return;
    }
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(m_preview->currentIndex(), expected);
    QCOMPARE(counter(), u"%1 / 5"_s.arg(expected + 1));
    QCOMPARE(closed.size(), 0);
    m_preview->close();
}

void TestImagePreview::mouseDrag_data()
{
    QTest::addColumn<int>("initialIndex");
    QTest::addColumn<qreal>("widths"); // how far, in page widths; negative is to the left
    QTest::addColumn<bool>("slow");
    QTest::addColumn<int>("expected");
    QTest::newRow("past halfway to the left") << 1 << -0.6 << true << 2;
    QTest::newRow("past halfway to the right") << 1 << 0.6 << true << 0;
    QTest::newRow("under halfway snaps back") << 1 << -0.3 << true << 1;
    QTest::newRow("a flick under halfway turns") << 1 << -0.2 << false << 2;
    QTest::newRow("past the last page") << 4 << -0.6 << true << 4;
    QTest::newRow("past the first page, flicked") << 0 << 0.3 << false << 0;
    QTest::newRow("a twitch") << 1 << -0.002 << false << 1;
}

void TestImagePreview::mouseDrag()
{
    QFETCH(int, initialIndex);
    QFETCH(qreal, widths);
    QFETCH(bool, slow);
    QFETCH(int, expected);
    QVERIFY(openPreview(photos(5), initialIndex));
    PreviewPage *page = shownPage(initialIndex);
    QVERIFY(page);

    drag(page, qRound(widths * page->width()), slow);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(m_preview->currentIndex(), expected);
    QCOMPARE(m_preview->pager()->position(), qreal(expected));
    QCOMPARE(counter(), u"%1 / 5"_s.arg(expected + 1));
    m_preview->close();
}

void TestImagePreview::onlyNeighboursAreKept()
{
    QVERIFY(openPreview(photos(12), 5));
    QCOMPARE(m_preview->pager()->builtPages(), (QList<int>{4, 5, 6}));
    m_preview->pager()->next();
    m_preview->finishAnimations();
    QCOMPARE(m_preview->pager()->builtPages(), (QList<int>{5, 6, 7}));
    // Far jumps keep no trail of pages behind them.
    m_preview->pager()->animateToPage(11);
    m_preview->finishAnimations();
    QCOMPARE(m_preview->pager()->builtPages(), (QList<int>{10, 11}));
    QTRY_COMPARE(m_preview->pager()->findChildren<PreviewPage *>().size(), 2);
    m_preview->close();
}

void TestImagePreview::zoomIsLimited_data()
{
    QTest::addColumn<bool>("wheel");
    QTest::addColumn<bool>("in");
    QTest::addColumn<qreal>("expected");
    QTest::newRow("wheel in") << true << true << 3.0;
    QTest::newRow("wheel out") << true << false << 0.5;
    QTest::newRow("plus key") << false << true << 3.0;
    QTest::newRow("minus key") << false << false << 0.5;
}

void TestImagePreview::zoomIsLimited()
{
    QFETCH(bool, wheel);
    QFETCH(bool, in);
    QFETCH(qreal, expected);
    QVERIFY(openPreview(photos(3), 0));
    PreviewPage *page = shownPage(0);
    QVERIFY(page);
    const QRectF fitted = page->pictureRect();
    // Fitted: whole, centred, touching two opposite edges.
    QVERIFY(QRectF(page->rect()).contains(fitted));
    QVERIFY(qFuzzyCompare(fitted.width(), page->width()) || qFuzzyCompare(fitted.height(), page->height()));
    QCOMPARE(fitted.center(), QRectF(page->rect()).center());

    for (int i = 0; i < 20; ++i) {
        if (wheel)
            sendWheel(page, QRectF(page->rect()).center() + QPointF(40, 30), in ? 120 : -120);
        else
            QTest::keyClick(QApplication::focusWidget(), in ? Qt::Key_Plus : Qt::Key_Minus);
    }
    QCOMPARE(page->scale(), expected);
    QVERIFY(qFuzzyCompare(page->pictureRect().width(), fitted.width() * expected));
    // A smaller picture stays centred.
    if (expected < 1)
        QCOMPARE(page->pictureRect().center(), fitted.center());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0);
    QCOMPARE(page->scale(), 1.0);
    QCOMPARE(page->pictureRect(), fitted);
    m_preview->close();
}

void TestImagePreview::panningAZoomedPicture()
{
    QVERIFY(openPreview(photos(3), 1));
    PreviewPage *page = shownPage(1);
    QVERIFY(page);
    QVERIFY(!page->isPannable());
    page->zoomBy(2.0);
    QVERIFY(page->isPannable());
    const QRectF before = page->pictureRect();

    // A drag moves the picture, not the pager.
    drag(page, 60, true, 20);
    QCOMPARE(m_preview->currentIndex(), 1);
    QCOMPARE(m_preview->pager()->position(), 1.0);
    const QRectF moved = page->pictureRect();
    QVERIFY(moved.left() > before.left());
    QCOMPARE(moved.size(), before.size());

    // No further than where an edge of the picture meets the page's.
    drag(page, 4000, true, 4000);
    const QRectF far = page->pictureRect();
    QCOMPARE(far.left(), 0.0);
    QVERIFY(far.top() <= 0.0);
    QVERIFY(far.bottom() >= page->height());
    drag(page, -8000, true, -8000);
    QCOMPARE(page->pictureRect().right(), qreal(page->width()));
    QCOMPARE(m_preview->currentIndex(), 1);

    // Zooming out past the page's size brings it back to the middle.
    page->zoomBy(0.25);
    QCOMPARE(page->pictureRect().center(), QRectF(page->rect()).center());
    QVERIFY(!page->isPannable());
    m_preview->close();
}

void TestImagePreview::turningAwayShowsTheWholePictureAgain()
{
    QVERIFY(openPreview(photos(5), 2));
    PreviewPage *page = shownPage(2);
    QVERIFY(page);
    page->zoomBy(2.5);
    QTest::keyClick(m_preview, Qt::Key_Right);
    m_preview->finishAnimations();
    QCOMPARE(m_preview->pager()->page(2), page); // still a neighbour
    QCOMPARE(page->scale(), 1.0);
    m_preview->close();
}

void TestImagePreview::readsToFitTheBox_data()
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
    QTest::newRow("png") << writeFile(u"picture.png"_s, pngBytes({1600, 300})) << QSize(800, 150) << QString();

    // Stored lying on its side, with an orientation that stands it up: the
    // box applies to the picture as shown.
    const QString sideways = jpeg(u"sideways.jpg"_s, {3000, 1000});
    setOrientation(sideways, 6);
    QTest::newRow("on its side") << sideways << QSize(200, 600) << QString();

    QTest::newRow("header claims 200 MP") << writeFile(u"forged.bmp"_s, forgedBmp(20'000, 10'000)) << QSize()
                                          << u"слишком большое"_s;
    QTest::newRow("text named .jpg") << writeFile(u"text.jpg"_s, "not a picture at all") << QSize()
                                     << u"не является изображением"_s;
    QTest::newRow("empty file") << writeFile(u"empty.jpg"_s, {}) << QSize() << QString();
    QTest::newRow("cut short") << writeFile(u"cut.png"_s, pngBytes({400, 300}).left(300)) << QSize() << QString();
    QTest::newRow("no such file") << m_dir.filePath(u"missing.jpg"_s) << QSize() << u"не найден"_s;
}

void TestImagePreview::readsToFitTheBox()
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

void TestImagePreview::readsAPartAsShown_data()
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
void TestImagePreview::readsAPartAsShown()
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

// Stripes three pixels wide across a large photo, six file pixels to a
// screen pixel at the fitted size: read at that size they even out to grey.
// Zoomed in, once the view rests, the part in view is read from the file at
// the drawn size and the stripes come out.
void TestImagePreview::zoomedInReadsThePartInViewSharper()
{
    QVERIFY(openPreview({photo(0)}, 0)); // to learn the page's size
    const QSize pageSize = m_preview->pager()->size();
    const qreal ratio = m_preview->devicePixelRatioF();
    m_preview->close();
    QImage photo(int(pageSize.width() * ratio) * 6, int(pageSize.width() * ratio) * 3, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        QPainter p(&photo);
        for (int x = 0; x < photo.width(); x += 6)
            p.fillRect(x, 0, 3, photo.height(), Qt::black);
    }
    const QString path = m_dir.filePath(u"stripes.png"_s);
    QVERIFY(photo.save(path, "PNG"));

    QVERIFY(openPreview({path}, 0));
    PreviewPage *page = shownPage(0);
    QVERIFY(page);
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
    const int coarse = contrast(); // drawn before the view has rested
    QVERIFY(page->detailSize().isEmpty());
    QTRY_VERIFY(!page->detailSize().isEmpty());
    const int sharp = contrast();
    QVERIFY2(coarse < 100 && sharp > 200, qPrintable(u"%1 then %2"_s.arg(coarse).arg(sharp)));

    // The part held covers the view.
    const QRectF shown = page->pictureRect();
    const QRectF inView = shown.intersected(QRectF(page->rect()));
    const QRectF held = page->detailRegion();
    const QRectF heldOnPage(shown.x() + held.x() * shown.width(), shown.y() + held.y() * shown.height(),
                            held.width() * shown.width(), held.height() * shown.height());
    QVERIFY(heldOnPage.adjusted(-1, -1, 1, 1).contains(inView));

    // A drag to the picture's edge: the new view is read in its turn.
    drag(page, 4000, true);
    QTRY_VERIFY(page->detailRegion().left() == 0.0);
    QVERIFY2(contrast() > 150, qPrintable(QString::number(contrast())));

    // Back to the whole picture, the part is let go.
    QTest::keyClick(m_preview, Qt::Key_0);
    QVERIFY(page->detailSize().isEmpty());
    m_preview->close();
}

void TestImagePreview::zoomingASmallPhotoReadsNothingMore()
{
    const QString path = m_dir.filePath(u"small.jpg"_s);
    QVERIFY(paintedPhoto(QSize(320, 200), 4).save(path, "JPEG", 80));
    QVERIFY(openPreview({path}, 0));
    PreviewPage *page = shownPage(0);
    QVERIFY(page);
    page->zoomBy(3.0);
    QTest::qWait(PreviewPage::detailDelayMs * 3);
    QVERIFY(page->detailSize().isEmpty());
    m_preview->close();
}

void TestImagePreview::pagesAtScreenSize_data()
{
    QTest::addColumn<QSize>("photoSize");
    QTest::newRow("larger than the screen") << QSize(4000, 2500);
    QTest::newRow("smaller than the screen") << QSize(160, 90);
}

void TestImagePreview::pagesAtScreenSize()
{
    QFETCH(QSize, photoSize);
    const QString path = m_dir.filePath(u"sized.jpg"_s);
    QVERIFY(paintedPhoto(photoSize, 9).save(path, "JPEG", 80));
    QVERIFY(openPreview({path}, 0));
    PreviewPage *page = shownPage(0);
    QVERIFY(page);

    const QScreen *screen = m_window->screen();
    const QSize box = screen->geometry().size() * screen->devicePixelRatio();
    const QSize expected = photoSize.width() > box.width() || photoSize.height() > box.height()
                               ? photoSize.scaled(box, Qt::KeepAspectRatio)
                               : photoSize;
    QCOMPARE(page->pictureSize(), expected);
    // Whatever was read, it is drawn fitted to the page.
    const QRectF drawn = page->pictureRect();
    QVERIFY(qFuzzyCompare(drawn.width(), page->width()) || qFuzzyCompare(drawn.height(), page->height()));
    m_preview->close();
}

void TestImagePreview::brokenFilesShowAnError_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("text named .jpg") << writeFile(u"broken.jpg"_s, "not a picture") << u"не является"_s;
    QTest::newRow("header claims 200 MP") << writeFile(u"huge.bmp"_s, forgedBmp(20'000, 10'000))
                                          << u"слишком большое"_s;
    QTest::newRow("no such file") << m_dir.filePath(u"gone.jpg"_s) << u"не найден"_s;
}

void TestImagePreview::brokenFilesShowAnError()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    LogCapture log;
    QVERIFY(openPreview({photo(0), file, photo(1)}, 1));
    PreviewPage *page = m_preview->pager()->page(1);
    QVERIFY(page);
    QTRY_COMPARE(page->state(), PreviewPage::State::Failed);
    QVERIFY2(page->errorText().contains(error), qPrintable(page->errorText()));
    QCOMPARE(page->accessibleName(), QFileInfo(file).fileName());
    QCOMPARE(page->accessibleDescription(), page->errorText());
    QVERIFY(log.text().contains(QFileInfo(file).fileName()));

    // The pager goes on around it, and zooming a broken page does nothing.
    QTest::keyClick(m_preview, Qt::Key_Plus);
    QCOMPARE(page->scale(), 1.0);
    QVERIFY(!page->isPannable());
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    m_preview->finishAnimations();
    QCOMPARE(counter(), u"3 / 3"_s);
    QVERIFY(shownPage(2));
    drag(m_preview->pager()->page(2), m_preview->width() * 6 / 10, true);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(counter(), u"2 / 3"_s);
    QTest::mouseClick(button(u"previewPrevious"_s), Qt::LeftButton);
    m_preview->finishAnimations();
    QCOMPARE(counter(), u"1 / 3"_s);
    QVERIFY(shownPage(0));
    m_preview->close();
}

void TestImagePreview::fullScreenWhileOpen_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("already full screen") << Qt::WindowStates(Qt::WindowFullScreen);
}

void TestImagePreview::fullScreenWhileOpen()
{
    QFETCH(Qt::WindowStates, before);
    m_window->setWindowState(before);
    QTRY_COMPARE(m_window->windowState(), before);

    QVERIFY(openPreview(photos(2), 0));
    QSignalSpy closed(m_preview, &ImagePreviewScreen::closed);
    QVERIFY(m_window->windowState() & Qt::WindowFullScreen);
    QTRY_COMPARE(m_preview->geometry(), m_window->rect());

    QTest::mouseClick(button(u"previewClose"_s), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(m_preview.isNull());
    QCOMPARE(m_window->windowState(), before);
    QCOMPARE(closed.size(), 1);
}

void TestImagePreview::reopeningReplacesThePreview()
{
    QPointer<ImagePreviewScreen> first = openPreview(photos(5), 3);
    QSignalSpy firstClosed(first, &ImagePreviewScreen::closed);
    QVERIFY(openPreview(photos(2), 1) != first);
    QCOMPARE(firstClosed.size(), 1);
    QCOMPARE(ImagePreviewScreen::openPreview(m_window.get()), m_preview.data());
    QCOMPARE(counter(), u"2 / 2"_s);
    QTRY_VERIFY(first.isNull());
    // The window comes back as it was before the first one.
    QVERIFY(m_window->windowState() & Qt::WindowFullScreen);
    m_preview->close();
    QCOMPARE(m_window->windowState(), Qt::WindowNoState);
    QCOMPARE(ImagePreviewScreen::openPreview(m_window.get()), nullptr);

    QCOMPARE(ImagePreviewScreen::open(m_window.get(), {}, 0), nullptr);
    QCOMPARE(ImagePreviewScreen::openPreview(m_window.get()), nullptr);
}

void TestImagePreview::closingTheWindowClosesThePreview()
{
    QVERIFY(openPreview(photos(3), 0));
    QSignalSpy closed(m_preview, &ImagePreviewScreen::closed);
    m_window->close();
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(m_preview.isNull());

    // Taken down with its window.
    m_window->show();
    QVERIFY(openPreview(photos(3), 0));
    QSignalSpy gone(m_preview, &ImagePreviewScreen::closed);
    m_window.reset();
    QCOMPARE(gone.size(), 1);
}

void TestImagePreview::windowBehindGetsNoInput()
{
    auto *behind = new QPushButton(u"Папка"_s, m_window.get());
    behind->setGeometry(300, 300, 120, 40);
    behind->show();
    QSignalSpy clicked(behind, &QPushButton::clicked);
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Right), m_window.get());
    QSignalSpy shortcutFired(shortcut, &QShortcut::activated);

    QVERIFY(openPreview(photos(3), 0));
    QVERIFY(m_preview->isVisible());
    // What lies under the pointer there is the preview's.
    QWidget *under = m_window->childAt(behind->geometry().center());
    QVERIFY(under && m_preview->isAncestorOf(under));
    QTest::mouseClick(under, Qt::LeftButton);
    QCOMPARE(clicked.size(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(shortcutFired.size(), 0);
    QTRY_COMPARE(m_preview->currentIndex(), 1);
    // Focus asked for behind the preview comes back to it.
    behind->setFocus();
    QVERIFY(m_preview->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == m_preview);

    m_preview->close();
    QTRY_VERIFY(m_preview.isNull());
    QTest::mouseClick(behind, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
}

void TestImagePreview::screenshots()
{
    // Pictures of the preview for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    const QString broken = writeFile(u"IMG_0042.jpg"_s, "not a picture");
    QVERIFY(openPreview({photo(0), photo(1), broken, photo(3)}, 0));
    QVERIFY(shownPage(0));
    QVERIFY(m_window->grab().save(folder + u"/preview-first.png"_s));
    m_preview->pager()->next();
    QVERIFY(shownPage(1));
    m_preview->finishAnimations();
    QVERIFY(m_window->grab().save(folder + u"/preview-second.png"_s));
    shownPage(1)->zoomAt(2.5, QPointF(m_preview->width() * 0.6, m_preview->height() * 0.4));
    QTRY_VERIFY(!shownPage(1)->detailSize().isEmpty());
    QVERIFY(m_window->grab().save(folder + u"/preview-zoomed.png"_s));
    QTest::keyClick(m_preview, Qt::Key_Right);
    m_preview->finishAnimations();
    QTRY_COMPARE(m_preview->pager()->page(2)->state(), PreviewPage::State::Failed);
    QVERIFY(m_window->grab().save(folder + u"/preview-error.png"_s));
    // Halfway through a slide.
    QVERIFY(shownPage(3));
    QTest::keyClick(m_preview, Qt::Key_Right);
    QTest::qWait(PreviewPager::pageAnimationMs / 2);
    QVERIFY(m_window->grab().save(folder + u"/preview-sliding.png"_s));
    m_preview->finishAnimations();
    QVERIFY(m_window->grab().save(folder + u"/preview-last.png"_s));
    m_preview->close();
    QVERIFY(openPreview({photo(2)}, 0));
    QVERIFY(shownPage(0));
    QVERIFY(m_window->grab().save(folder + u"/preview-single.png"_s));
    m_preview->close();
}

QTEST_MAIN(TestImagePreview)
#include "tst_image_preview.moc"
