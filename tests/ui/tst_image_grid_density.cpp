// The gallery grid on screens of different densities side by side: a screen
// at twice the density, one at the usual and one at one and a half, in the
// offscreen platform.
#include "providers/image_loader.h"
#include "screens/gallery/image_grid.h"
#include "widgets/image_thumbnail.h"
#include "widgets/view_image_feeder.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// A picture exactly covering its box, of vertical lines one device pixel
// wide, black and white by turns: any scaling on its way to the screen
// blurs them.
QImage pinstripes(QSize box)
{
    QImage image(box, QImage::Format_RGB32);
    for (int y = 0; y < box.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < box.width(); ++x)
            line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// The share of neighbouring device pixels along the middle of a tile's upper
// half that are one black and one white: 1 for lines drawn pixel for pixel.
double sharpness(const QImage &shown, const QRect &tile)
{
    const int y = tile.top() + tile.height() / 3;
    int sharp = 0, pairs = 0;
    for (int x = tile.left() + tile.width() / 4; x < tile.right() - tile.width() / 4; ++x, ++pairs) {
        const int a = qGray(shown.pixel(x, y));
        const int b = qGray(shown.pixel(x + 1, y));
        sharp += std::min(a, b) < 16 && std::max(a, b) > 239;
    }
    return pairs ? double(sharp) / pairs : 0;
}

} // namespace

class TestImageGridDensity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tilesFollowTheScreensDensity();
    void cornersAreCutAtAFractionalDensity();

private:
    QScreen *screenWithRatio(qreal ratio) const;
};

QScreen *TestImageGridDensity::screenWithRatio(qreal ratio) const
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (qFuzzyCompare(screen->devicePixelRatio(), ratio))
            return screen;
    }
    return nullptr;
}

// On the dense screen a tile asks for its picture in device pixels and shows
// it pixel for pixel; a still screen is decoded once; moved to the other
// screen, the grid asks again at that screen's density.
void TestImageGridDensity::tilesFollowTheScreensDensity()
{
    QScreen *dense = screenWithRatio(2);
    QScreen *usual = screenWithRatio(1);
    QVERIFY(dense && usual);

    QMutex mutex;
    QHash<QPair<QString, QSize>, int> decoded;
    ImageLoader::Options options;
    options.fileDecoder = [&](const QString &path, QSize box) {
        QMutexLocker lock(&mutex);
        ++decoded[qMakePair(path, box)];
        return pinstripes(box);
    };
    ImageLoader loader(options);
    QStandardItemModel model;
    for (int i = 0; i < 60; ++i) {
        auto *item = new QStandardItem;
        item->setData(u"/photos/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), ImageThumbnail::PathRole);
        item->setData(qint64(1), ImageThumbnail::VersionRole);
        model.appendRow(item);
    }
    ImageGrid grid(&loader);
    grid.setModel(&model);
    grid.setColumns(3);
    grid.resize(900, 640);
    grid.move(dense->geometry().topLeft() + QPoint(20, 20));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QTRY_COMPARE(grid.devicePixelRatioF(), 2.0);

    const QModelIndex first = model.index(0, 0);
    const auto requestOf = [&](const QModelIndex &index) { return *grid.thumbnails()->pictureRequest(index); };
    const auto screenIsReady = [&] {
        const auto [from, to] = grid.feeder()->rowsInView();
        for (int row = from; row < to; ++row) {
            if (loader.state(requestOf(model.index(row, 0))) != ImageLoader::State::Ready)
                return false;
        }
        return to > from;
    };
    const int side = grid.thumbnails()->tileSide();
    QCOMPARE(requestOf(first).box, QSize(2 * side, 2 * side));
    QTRY_VERIFY(screenIsReady());
    // Still, and painted now and then: nothing is decoded twice.
    for (int i = 0; i < 5; ++i) {
        grid.viewport()->update();
        QTest::qWait(40);
    }
    {
        QMutexLocker lock(&mutex);
        for (auto it = decoded.cbegin(); it != decoded.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key().first));
    }
    const QRect tile = grid.visualRect(first);
    const QImage shown = grid.viewport()->grab().toImage();
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    QVERIFY(sharpness(shown, QRect(tile.topLeft() * 2, tile.size() * 2)) > 0.95);

    // Moved to the other screen.
    grid.windowHandle()->setScreen(usual);
    grid.move(usual->geometry().topLeft() + QPoint(20, 20));
    QTRY_COMPARE(grid.devicePixelRatioF(), 1.0);
    QTRY_COMPARE(requestOf(first).box, QSize(side, side));
    QTRY_VERIFY(grid.feeder()->wanted().contains(requestOf(first)));
    QTRY_VERIFY(screenIsReady());
    const QImage there = grid.viewport()->grab().toImage();
    QCOMPARE(there.devicePixelRatio(), 1.0);
    QVERIFY(sharpness(there, grid.visualRect(first)) > 0.95);
}

// At a density that makes a tile a fraction of a device pixel wide, its face
// has a pixel more than the tile; the rounded corners are cut from that
// pixel too, so no square corner of the picture shows beyond them.
void TestImageGridDensity::cornersAreCutAtAFractionalDensity()
{
    QScreen *fractional = screenWithRatio(1.5);
    QVERIFY(fractional);
    ImageLoader::Options options;
    options.fileDecoder = [](const QString &, QSize box) {
        QImage black(box, QImage::Format_RGB32);
        black.fill(Qt::black);
        return black;
    };
    ImageLoader loader(options);
    QStandardItemModel model;
    for (int i = 0; i < 6; ++i) {
        auto *item = new QStandardItem;
        item->setData(u"/photos/IMG_%1.jpg"_s.arg(i), ImageThumbnail::PathRole);
        item->setData(qint64(1), ImageThumbnail::VersionRole);
        model.appendRow(item);
    }
    ImageGrid grid(&loader);
    grid.setModel(&model);
    grid.setColumns(3);
    grid.move(fractional->geometry().topLeft() + QPoint(20, 20));
    grid.resize(700, 500);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QTRY_COMPARE(grid.devicePixelRatioF(), 1.5);
    // A tile of an odd side, a pixel and a half at this density.
    for (int width = 700; grid.thumbnails()->tileSide() % 2 == 0 && width < 720; ++width) {
        grid.resize(width, 500);
        QTRY_COMPARE(grid.viewport()->width(), width - grid.verticalScrollBar()->width());
    }
    const int side = grid.thumbnails()->tileSide();
    QVERIFY(side % 2 == 1);
    const QModelIndex first = model.index(0, 0);
    QTRY_COMPARE(loader.state(*grid.thumbnails()->pictureRequest(first)), ImageLoader::State::Ready);
    const QImage shown = grid.viewport()->grab().toImage();
    const QRect tile = grid.visualRect(first);
    // The face's last pixel in either direction, where the corner is cut.
    const QPoint corner(int(std::round(tile.left() * 1.5)) + int(std::ceil(side * 1.5)) - 1,
                        int(std::round(tile.top() * 1.5)) + int(std::ceil(side * 1.5)) - 1);
    const QPoint inside(int(std::round(tile.left() * 1.5)) + side * 3 / 4,
                        int(std::round(tile.top() * 1.5)) + side / 2);
    QCOMPARE(qGray(shown.pixel(inside)), 0);
    QVERIFY2(qGray(shown.pixel(corner)) > 200, qPrintable(QColor(shown.pixel(corner)).name()));
}

int main(int argc, char *argv[])
{
    // The screens are the platform's from its start.
    QTemporaryDir dir;
    QFile config(dir.filePath(u"screens.json"_s));
    if (!config.open(QIODevice::WriteOnly)
        || config.write(R"({"screens": [
            {"name": "dense", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2},
            {"name": "usual", "x": 1280, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "fractional", "x": 2560, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.5}]})")
                < 0)
        return 1;
    config.close();
    // The platform's arguments are separated by colons, so a Windows path,
    // with its drive letter, would be cut: the file is named from its folder.
    if (!QDir::setCurrent(dir.path()))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    TestImageGridDensity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_image_grid_density.moc"
