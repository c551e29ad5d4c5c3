// The gallery grid on its own, over a small model, in the offscreen platform:
// what the photographer looks at when photos come and go above it.
#include "providers/image_loader.h"
#include "screens/gallery/image_grid.h"
#include "widgets/image_thumbnail.h"

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {

QStandardItem *photo(const QString &name)
{
    auto *item = new QStandardItem;
    item->setData(u"/photos/"_s + name, ImageThumbnail::PathRole);
    item->setData(qint64(1), ImageThumbnail::VersionRole);
    return item;
}

// One notch of a mouse wheel, turned towards the user, over the viewport's
// middle, delivered as the window system would.
void wheelDown(QWidget *viewport)
{
    QWindow *window = viewport->window()->windowHandle();
    const QPoint at = viewport->mapTo(viewport->window(), viewport->rect().center());
    QWindowSystemInterface::handleWheelEvent(window, at, window->mapToGlobal(at), QPoint(), QPoint(0, -120));
    QCoreApplication::processEvents();
}

} // namespace

class TestImageGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void photosAboveKeepTheViewAfterAWheel_data();
    void photosAboveKeepTheViewAfterAWheel();
};

void TestImageGrid::photosAboveKeepTheViewAfterAWheel_data()
{
    QTest::addColumn<int>("current");  // the current tile's row before the wheel; -1 for none
    QTest::addColumn<int>("inserted"); // photos that sort first; a negative count leaves from the top
    QTest::addColumn<int>("rounds");   // the grid laid out after each of these

    QTest::newRow("no current tile, six photos above") << -1 << 6 << 1;
    QTest::newRow("no current tile, one photo above") << -1 << 1 << 1;
    QTest::newRow("no current tile, four photos leave above") << -1 << -4 << 1;
    QTest::newRow("current tile scrolled out of view") << 1 << 6 << 1;
    // A card copy shows each photo once its file is whole: one by one, the
    // photos in view step along their line and wrap to the next.
    QTest::newRow("no current tile, six photos one by one") << -1 << 6 << 6;
    QTest::newRow("no current tile, four photos one by one") << -1 << 4 << 4;
}

// Scrolled by the wheel to the middle of the folder, photos that sort first
// land or leave above the tiles in view: the first photo in view stays at
// its height on the screen.
void TestImageGrid::photosAboveKeepTheViewAfterAWheel()
{
    QFETCH(int, current);
    QFETCH(int, inserted);
    QFETCH(int, rounds);

    ImageLoader::Options options;
    options.fileDecoder = [](const QString &, QSize box) {
        QImage grey(box, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        return grey;
    };
    ImageLoader loader(options);
    QStandardItemModel model;
    for (int i = 0; i < 60; ++i)
        model.appendRow(photo(u"IMG_%1.jpg"_s.arg(2000 + i)));
    ImageGrid grid(&loader);
    grid.setModel(&model);
    grid.setColumns(3);
    grid.resize(900, 640);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QScrollBar *bar = grid.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    if (current >= 0)
        grid.setCurrentIndex(model.index(current, 0));

    while (bar->value() < bar->maximum() / 2)
        wheelDown(grid.viewport());
    QVERIFY(bar->value() < bar->maximum());
    QCoreApplication::processEvents();
    const QModelIndex first = grid.indexAt(QPoint(grid.gridSize().width() / 2, 1));
    QVERIFY(first.isValid());
    const QString firstPath = first.data(ImageThumbnail::PathRole).toString();
    const int firstY = grid.visualRect(first).top();
    if (current >= 0)
        QVERIFY(!grid.visualRect(grid.currentIndex()).intersects(grid.viewport()->rect()));

    for (int round = 0; round < rounds; ++round) {
        const int count = inserted / rounds;
        if (count > 0) {
            QList<QStandardItem *> above;
            for (int i = 0; i < count; ++i)
                above.append(photo(u"A_%1_%2.jpg"_s.arg(round).arg(i)));
            model.insertRows(0, count);
            for (int i = 0; i < count; ++i)
                model.setItem(i, above.at(i));
        } else {
            model.removeRows(0, -count);
        }
        QCoreApplication::processEvents();
    }
    const auto heightOfFirst = [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            if (index.data(ImageThumbnail::PathRole).toString() == firstPath)
                return grid.visualRect(index).top();
        }
        return -1000;
    };
    // Laid out anew after the current event; sideways steps of a photo or
    // two leave it in its line, and whole lines are made up.
    QCoreApplication::processEvents();
    QCOMPARE(heightOfFirst(), firstY);
    if (inserted % grid.columns() == 0)
        QCOMPARE(grid.indexAt(QPoint(grid.gridSize().width() / 2, firstY + 1)).data(ImageThumbnail::PathRole),
                 QVariant(firstPath));
}

QTEST_MAIN(TestImageGrid)
#include "tst_image_grid.moc"
