#include "support/preview_fixtures.h"
#include "screens/preview/image_preview.h"
#include "screens/preview/preview_button.h"
#include "screens/preview/preview_page.h"
#include "screens/preview/preview_pager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace PreviewFixtures;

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
    void keyboardZoom_data();
    void keyboardZoom();
    void aZoomedPictureMovesInsteadOfThePager();
    void turningAwayShowsTheWholePictureAgain();
    void pagesAtScreenSize_data();
    void pagesAtScreenSize();
    void pagingPastABrokenFile();
    void fullScreenWhileOpen_data();
    void fullScreenWhileOpen();
    void reopeningReplacesThePreview();
    void closingTheWindowClosesThePreview();
    void windowBehindGetsNoInput();
    void screenshots();

private:
    QString photo(int number) const { return m_dir.filePath(u"photo%1.jpg"_s.arg(number)); }
    QStringList photos(int count) const;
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
    // Reading takes its time on a loaded machine under the sanitizers.
    const bool shown = QTest::qWaitFor(
            [&] {
                page = m_preview->pager()->page(index);
                return page && page->state() != PreviewPage::State::Loading;
            },
            30'000);
    if (shown && page->state() != PreviewPage::State::Shown)
        qWarning("page %d failed: %s", index, qPrintable(page->errorText()));
    return shown && page->state() == PreviewPage::State::Shown ? page : nullptr;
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
    QTest::addColumn<int>("expected");  // -1: closed
    QTest::newRow("Right") << 1 << QList<int>{Qt::Key_Right} << false << 2;
    QTest::newRow("Left") << 1 << QList<int>{Qt::Key_Left} << false << 0;
    QTest::newRow("Right on the last") << 4 << QList<int>{Qt::Key_Right} << false << 4;
    QTest::newRow("Left on the first") << 0 << QList<int>{Qt::Key_Left} << false << 0;
    QTest::newRow("three Rights at once") << 0 << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << false << 3;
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

void TestImagePreview::keyboardZoom_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<qreal>("expected"); // after many presses
    QTest::newRow("plus") << int(Qt::Key_Plus) << 3.0;
    QTest::newRow("equals, the plus key without Shift") << int(Qt::Key_Equal) << 3.0;
    QTest::newRow("minus") << int(Qt::Key_Minus) << 0.5;
}

void TestImagePreview::keyboardZoom()
{
    QFETCH(int, key);
    QFETCH(qreal, expected);
    QVERIFY(openPreview(photos(3), 1));
    PreviewPage *page = shownPage(1);
    QVERIFY(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(page->scale() != 1.0);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(page->scale(), expected);
    // Only the page in view zooms.
    QCOMPARE(m_preview->pager()->page(0)->scale(), 1.0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0);
    QCOMPARE(page->scale(), 1.0);
    m_preview->close();
}

void TestImagePreview::aZoomedPictureMovesInsteadOfThePager()
{
    QVERIFY(openPreview(photos(3), 1));
    PreviewPage *page = shownPage(1);
    QVERIFY(page);
    page->zoomBy(2.0);
    const QRectF before = page->pictureRect();
    drag(page, page->width() * 6 / 10, true);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(m_preview->currentIndex(), 1);
    QCOMPARE(m_preview->pager()->position(), 1.0);
    QVERIFY(page->pictureRect().left() > before.left());
    // Back at the fitted size, the same drag turns the page.
    QTest::keyClick(m_preview, Qt::Key_0);
    drag(page, page->width() * 6 / 10, true);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(m_preview->currentIndex(), 0);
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

// A page that cannot be shown is a page like any other for the pager.
void TestImagePreview::pagingPastABrokenFile()
{
    const QString broken = writeFile(m_dir.path(), u"broken.jpg"_s, "not a picture");
    QVERIFY(openPreview({photo(0), broken, photo(1)}, 0));
    QTest::mouseClick(button(u"previewNext"_s), Qt::LeftButton);
    m_preview->finishAnimations();
    QCOMPARE(counter(), u"2 / 3"_s);
    PreviewPage *page = m_preview->pager()->page(1);
    QVERIFY(page);
    QTRY_COMPARE(page->state(), PreviewPage::State::Failed);
    QVERIFY(button(u"previewPrevious"_s)->isVisible());
    QVERIFY(button(u"previewNext"_s)->isVisible());
    QTest::keyClick(m_preview, Qt::Key_Plus); // nothing to zoom
    QCOMPARE(page->scale(), 1.0);

    drag(page, -m_preview->width() * 6 / 10, true);
    QTRY_VERIFY(!m_preview->pager()->isAnimating());
    QCOMPARE(counter(), u"3 / 3"_s);
    QVERIFY(shownPage(2));
    QTest::keyClick(m_preview, Qt::Key_Left);
    QTest::keyClick(m_preview, Qt::Key_Left);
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
    const QString broken = writeFile(m_dir.path(), u"IMG_0042.jpg"_s, "not a picture");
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
