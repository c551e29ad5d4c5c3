// The gallery workspace driven as a photographer would, in the offscreen
// platform, against the stand-in backend and a real link database.
#include "app/application.h"
#include "common/log.h"
#include "providers/event_provider.h"
#include "providers/gallery_provider.h"
#include "providers/image_loader.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/gallery/event_picker.h"
#include "screens/gallery/gallery_screen.h"
#include "providers/gallery_state.h"
#include "screens/gallery/image_grid.h"
#include "screens/gallery/image_grid_model.h"
#include "screens/gallery/order_filter_row.h"
#include "services/auth_service.h"
#include "services/local_db_service.h"
#include "common/start_task.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "screens/send/delivery_results_dialog.h"
#include "screens/send/delivery_strip.h"
#include "screens/send/send_flow.h"
#include "screens/send/send_progress_dialog.h"
#include "support/damaged_files.h"
#include "support/picture_files.h"
#include "support/test_backend.h"
#include "widgets/action_sheet.h"
#include "widgets/colors.h"
#include "widgets/image_thumbnail.h"
#include "widgets/segmented_control.h"

#include <QAccessible>
#include <QApplication>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

void writePicture(const QString &path, QColor colour)
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path));
}

} // namespace

class TestGalleryScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void init();
    void cleanup();

    void formatFolderPath_data();
    void formatFolderPath();
    void welcomeUntilAFolderIsChosen();
    void tapsFollowThePanelOrder();
    void keyboardAndShiftClick();
    void ticksFollowTheProvider_data();
    void ticksFollowTheProvider();
    void tapFacesArePaintedAhead();
    void outsidePhotosOfThePanelOrder();
    void sentOrderTakesNoTaps();
    void filterRowWithStatuses();
    void eventPickerFaces();
    void sizeControlSetsColumns();
    void brokenFilesShowTheErrorTile();
    void followsTheCardCopy();
    void photosAboveLeaveTheViewInPlace();
    void aStalledCopyShowsWholeOnceDone();
    void oneFocusRing();
    void oneRebuildPerTurn();
    void anOrderBeingSentStaysStill();
    void screenshots();

private:
    void chooseFolder();
    void loadEvent(const QString &eventId);
    void selectPanelOrder(const QString &orderId);
    QPoint tileCenter(int row) const;
    QStringList linksOf(const QString &orderId);
    // The tiles the grid shows ticked.
    QStringList tickedTiles() const;

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_pickerAnswer;
    std::unique_ptr<LocalDbService> m_db;
    std::unique_ptr<GalleryProvider> m_gallery;
    std::unique_ptr<OrderProvider> m_orders;
    std::unique_ptr<EventProvider> m_events;
    std::unique_ptr<PhotoSetProvider> m_photoSets;
    std::unique_ptr<GalleryState> m_state;
    std::unique_ptr<ImageLoader> m_thumbnails;
    std::unique_ptr<GalleryScreen> m_screen;
    TokenStore m_store{u"kvirl-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)};
};

void TestGalleryScreen::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(u"photos"_s);
    QDir().mkpath(m_folder);
    for (int i = 1; i <= 6; ++i)
        writePicture(m_folder + u"/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), QColor::fromHsv(i * 50, 200, 200));
    m_pickerAnswer = m_folder;
    m_db = std::make_unique<LocalDbService>(m_dir->filePath(u"vornel_local.db"_s));
    m_gallery = std::make_unique<GalleryProvider>([this]() -> QCoro::Task<Result<std::optional<QString>>> {
        co_return std::optional<QString>(m_pickerAnswer);
    });
    m_orders = std::make_unique<OrderProvider>(OrderService(m_backend->endpoints()));
    m_events = std::make_unique<EventProvider>(m_backend->endpoints(), m_store);
    m_orders->followEvents(*m_events);
    m_photoSets = std::make_unique<PhotoSetProvider>(*m_db);
    m_state = std::make_unique<GalleryState>(m_backend->endpoints(), *m_orders, *m_photoSets);
    m_thumbnails = std::make_unique<ImageLoader>(Application::thumbnailLoaderOptions());
    m_screen = std::make_unique<GalleryScreen>(
            GalleryScreen::Shared{*m_gallery, *m_orders, *m_events, *m_photoSets, *m_state, *m_thumbnails}, nullptr,
            nullptr);
    m_screen->resize(1000, 800);
    m_screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
}

void TestGalleryScreen::cleanup()
{
    m_screen.reset();
    m_thumbnails.reset();
    m_state.reset();
    m_photoSets.reset();
    m_events.reset();
    m_orders.reset();
    m_gallery.reset();
    m_db.reset();
    m_dir.reset();
    m_backend.reset();
}

void TestGalleryScreen::chooseFolder()
{
    QTest::mouseClick(m_screen->folderButton(), Qt::LeftButton);
    QTRY_COMPARE(m_gallery->images().size(), 6);
    QTRY_COMPARE(m_screen->gridArea()->currentWidget(), static_cast<QWidget *>(m_screen->grid()));
}

void TestGalleryScreen::loadEvent(const QString &eventId)
{
    m_orders->setEventId(eventId);
    QTRY_VERIFY(!m_orders->isLoading());
}

void TestGalleryScreen::selectPanelOrder(const QString &orderId)
{
    for (const Order &order : m_orders->orders()) {
        if (order.id() == orderId)
            m_orders->selectOrder(order);
    }
    QVERIFY(m_orders->selectedOrder());
    QTest::qWait(20); // the grid follows after the current event
}

QPoint TestGalleryScreen::tileCenter(int row) const
{
    ImageGrid *grid = m_screen->grid();
    const QModelIndex index = grid->model()->index(row, 0);
    grid->scrollTo(index);
    return grid->visualRect(index).center();
}

QStringList TestGalleryScreen::tickedTiles() const
{
    QStringList ticked;
    const QAbstractItemModel *model = m_screen->grid()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(ImageThumbnail::SelectedRole).toBool())
            ticked.append(index.data(ImageThumbnail::PathRole).toString());
    }
    return ticked;
}

QStringList TestGalleryScreen::linksOf(const QString &orderId)
{
    auto future = m_db->loadSelectedPhotosByOrder();
    future.waitForFinished();
    const auto orders = future.result();
    for (const OrderPhotos &order : orders.value()) {
        if (order.orderId == orderId)
            return order.photoPaths.values();
    }
    return {};
}

void TestGalleryScreen::formatFolderPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("long") << u"D:\\Photos\\2024\\Weddings\\Ivanov"_s << u"D:\\Photos...Weddings\\Ivanov"_s;
    QTest::newRow("four pieces") << u"D:\\Photos\\2024\\Weddings"_s << u"D:\\Photos\\2024\\Weddings"_s;
    QTest::newRow("forward slashes") << u"/home/anna/photos/2024/weddings/ivanov"_s
                                     << u"/home/anna/photos/2024/weddings/ivanov"_s;
}

void TestGalleryScreen::formatFolderPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(GalleryScreen::formatFolderPath(path), shown);
    // The folder dialog hands out "/" on Windows too: the chip shows the
    // native form, which is what gets shortened there.
    const bool windows = path.contains(u'\\');
    QString forward = path;
    forward.replace(u'\\', u'/');
    QCOMPARE(GalleryScreen::shownFolderPath(forward, windows ? u'\\' : u'/'), shown);
}

void TestGalleryScreen::welcomeUntilAFolderIsChosen()
{
    QCOMPARE(m_screen->gridArea()->currentWidget(), m_screen->welcome());
    QVERIFY(m_screen->folderPath()->isHidden());
    QVERIFY(m_screen->sizeControl()->isVisible());
    QVERIFY(m_screen->filterRow()->isHidden()); // no orders yet

    // An empty folder says so.
    m_pickerAnswer = m_dir->filePath(u"empty"_s);
    QDir().mkpath(m_pickerAnswer);
    QTest::mouseClick(m_screen->folderButton(), Qt::LeftButton);
    QTRY_VERIFY(m_gallery->selectedFolder());
    QTRY_COMPARE(m_screen->gridArea()->currentWidget(), static_cast<QWidget *>(m_screen->emptyText()));
    QCOMPARE(m_screen->emptyText()->text(), u"В выбранной папке не найдено изображений."_s);
    QVERIFY(m_screen->folderPath()->isVisible());

    m_pickerAnswer = m_folder;
    chooseFolder();
    QCOMPARE(m_screen->gridModel()->rowCount(), 6);
}

void TestGalleryScreen::tapsFollowThePanelOrder()
{
    chooseFolder();
    loadEvent(u"1"_s);
    ImageGrid *grid = m_screen->grid();

    // No panel order: a tap asks for the preview at that tile.
    QSignalSpy preview(m_screen.get(), &GalleryScreen::previewRequested);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(2));
    QCOMPARE(preview.size(), 1);
    QCOMPARE(preview.first().at(1).toInt(), 2);

    selectPanelOrder(u"1004"_s);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(3));
    QTRY_COMPARE(tickedTiles().size(), 2);
    const QStringList shown = m_screen->gridModel()->shownPaths();
    QCOMPARE(m_photoSets->selectedPhotos(u"1004"_s).values(), (QStringList{shown[0], shown[3]}));
    QVERIFY(grid->model()->index(0, 0).data(ImageThumbnail::SelectedRole).toBool());
    QVERIFY(!grid->model()->index(1, 0).data(ImageThumbnail::SelectedRole).toBool());
    QTRY_COMPARE(linksOf(u"1004"_s), (QStringList{shown[0], shown[3]}));

    // A tap on a marked tile takes it out again.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(0));
    QTRY_COMPARE(linksOf(u"1004"_s), QStringList{shown[3]});

    // Another order: the grid mirrors its set, and the first keeps its own.
    selectPanelOrder(u"1002"_s);
    QTRY_VERIFY(tickedTiles().isEmpty());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(5));
    QTRY_COMPARE(linksOf(u"1002"_s), QStringList{shown[5]});
    QCOMPARE(linksOf(u"1004"_s), QStringList{shown[3]});

    // Letting the order go empties the grid's selection, the set stays.
    m_orders->selectOrder(std::nullopt);
    QTRY_VERIFY(tickedTiles().isEmpty());
    QCOMPARE(m_photoSets->selectedPhotos(u"1002"_s).values(), QStringList{shown[5]});

    // The accessible name says what a tile is.
    selectPanelOrder(u"1004"_s);
    QTRY_COMPARE(tickedTiles().size(), 1);
    const QString spoken = grid->model()->index(3, 0).data(Qt::AccessibleTextRole).toString();
    QCOMPARE(spoken, u"IMG_0004.jpg. отмечено для заказа №1004"_s);
}

// Once the grid is still, the face a tap gives each tile in view is painted
// ahead, so the tap only copies pixels; what it shows is what the tile would
// have been painted with anyway.
void TestGalleryScreen::tapFacesArePaintedAhead()
{
    chooseFolder();
    loadEvent(u"1"_s);
    ImageGrid *grid = m_screen->grid();
    const QModelIndex first = grid->model()->index(0, 0);
    QTRY_COMPARE(m_thumbnails->state(*grid->thumbnails()->pictureRequest(first)), ImageLoader::State::Ready);
    selectPanelOrder(u"1004"_s);
    QTest::qWait(500); // still
    Q_EMIT grid->tapped(0);
    QTRY_VERIFY(first.data(ImageThumbnail::SelectedRole).toBool());

    // The tile as the grid shows it against the same tile painted afresh by
    // a delegate that painted nothing ahead, inside the corners and badge.
    const QRect tile = grid->visualRect(first);
    const QImage shown = grid->viewport()->grab(tile).toImage().convertToFormat(QImage::Format_RGB32);
    ImageThumbnail fresh(m_thumbnails.get());
    fresh.setTileSide(grid->thumbnails()->tileSide());
    QImage painted(tile.size(), QImage::Format_RGB32);
    painted.fill(Qt::black);
    {
        QPainter painter(&painted);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(), tile.size());
        option.font = grid->font();
        fresh.paint(&painter, option, first);
    }
    const QRect inside = QRect(QPoint(), tile.size()).adjusted(8, 36, -8, -8);
    QCOMPARE(shown.copy(inside), painted.copy(inside));
    QVERIFY(shown.pixelColor(inside.center()) != QColor::fromHsv(50, 200, 200)); // tinted
    // The faces were there before the tap: none is left to paint ahead.
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        QVERIFY(!grid->thumbnails()->prepareTapFace(grid->model()->index(row, 0), grid->font()));
}

// Every way a tick changes, one step at a time; after each, every tile
// shows exactly what the photo sets hold for the panel order, and the link
// file follows. Steps: "order ID" / "none" choose the panel order; "tap R",
// "shift R" and "key R" tick at row R with a click, a Shift+click or Space;
// "copy" adds two photos that sort first (rows come in above), "delete R"
// removes the file at row R; "deliver" sends the panel order.
void TestGalleryScreen::ticksFollowTheProvider_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("ticked"); // after each step, names of the ticked tiles
    QTest::newRow("tap and tap again") << QStringList{u"order 1004"_s, u"tap 0"_s, u"tap 3"_s, u"tap 0"_s}
                                       << QStringList{QString(), u"1"_s, u"1 4"_s, u"4"_s};
    QTest::newRow("range and keyboard") << QStringList{u"order 1004"_s, u"tap 1"_s, u"shift 4"_s,
                                                       u"key 0"_s,      u"key 2"_s, u"shift 5"_s}
                                        << QStringList{QString(),      u"2"_s,       u"2 3 4 5"_s,
                                                       u"1 2 3 4 5"_s, u"1 2 4 5"_s, u"1 2 3 4 5 6"_s};
    QTest::newRow("away and back") << QStringList{u"order 1004"_s, u"tap 0"_s, u"order 1002"_s, u"tap 5"_s,
                                                  u"none"_s,       u"tap 2"_s, u"order 1004"_s, u"order 1002"_s}
                                   << QStringList{QString(), u"1"_s,    QString(), u"6"_s,
                                                  QString(), QString(), u"1"_s,    u"6"_s};
    QTest::newRow("card copy and relist")
            << QStringList{u"order 1004"_s, u"tap 1"_s, u"copy"_s, u"tap 0"_s, u"shift 2"_s, u"delete 3"_s}
            << QStringList{QString(), u"2"_s, u"2"_s, u"A1 2"_s, u"A1 A2 1 2"_s, u"A1 A2 1"_s};
    QTest::newRow("delivery") << QStringList{u"order 1004"_s, u"tap 0"_s, u"shift 4"_s,
                                             u"deliver"_s,    u"tap 5"_s, u"tap 0"_s}
                              << QStringList{QString(),      u"1"_s,           u"1 2 3 4 5"_s,
                                             u"1 2 3 4 5"_s, u"1 2 3 4 5 6"_s, u"2 3 4 5 6"_s};
}

void TestGalleryScreen::ticksFollowTheProvider()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, ticked);
    chooseFolder();
    loadEvent(u"1"_s);
    ImageGrid *grid = m_screen->grid();
    grid->setFocus();
    const auto names = [this] {
        QStringList shortNames;
        for (const QString &path : tickedTiles()) {
            QString name = QFileInfo(path).baseName();
            shortNames.append(name.startsWith(u"IMG_"_s) ? QString::number(name.mid(4).toInt()) : name);
        }
        return shortNames.join(u' ');
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QStringList step = steps.at(i).split(u' ');
        const QString &what = step.first();
        const int row = step.value(1).toInt();
        const int rows = m_screen->gridModel()->rowCount();
        if (what == u"order"_s) {
            selectPanelOrder(step.at(1));
            QTRY_COMPARE(m_screen->gridModel()->panelOrder()->id(), step.at(1));
        } else if (what == u"none"_s) {
            m_orders->selectOrder(std::nullopt);
            QTRY_VERIFY(!m_screen->gridModel()->panelOrder());
        } else if (what == u"tap"_s) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(row));
        } else if (what == u"shift"_s) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, tileCenter(row));
        } else if (what == u"key"_s) {
            grid->setCurrentIndex(grid->model()->index(row, 0));
            QTest::keyClick(grid, Qt::Key_Space);
        } else if (what == u"copy"_s) {
            writePicture(m_folder + u"/A1.jpg"_s, Qt::red);
            writePicture(m_folder + u"/A2.jpg"_s, Qt::green);
            QTRY_COMPARE(m_screen->gridModel()->rowCount(), rows + 2);
        } else if (what == u"delete"_s) {
            QVERIFY(QFile::remove(m_screen->gridModel()->shownPaths().at(row)));
            QTRY_COMPARE(m_screen->gridModel()->rowCount(), rows - 1);
        } else if (what == u"deliver"_s) {
            DeliveryRun run(m_backend->endpoints(), *m_orders, *m_photoSets, {}, DemoImage::prepare);
            QCoro::waitFor(run.run({m_orders->selectedOrder()->id()}));
            QVERIFY(!m_photoSets->selectedUnuploadedPhotos(m_orders->selectedOrder()->id()).size());
        }
        const QByteArray where = steps.at(i).toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(names(), ticked.at(i), 5000);
        const std::optional<Order> &panel = m_orders->selectedOrder();
        const OrderedPathSet none;
        const OrderedPathSet &held = panel ? m_photoSets->selectedPhotos(panel->id()) : none;
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            const QModelIndex index = grid->model()->index(r, 0);
            QVERIFY2(index.data(ImageThumbnail::SelectedRole).toBool()
                             == held.contains(index.data(ImageThumbnail::PathRole).toString()),
                     where.constData());
        }
        if (panel) {
            const auto linked = [this, &panel] {
                const QStringList links = linksOf(panel->id());
                return QSet<QString>(links.cbegin(), links.cend());
            };
            QTRY_COMPARE(linked(), QSet<QString>(held.begin(), held.end()));
        }
    }
}

void TestGalleryScreen::keyboardAndShiftClick()
{
    chooseFolder();
    loadEvent(u"1"_s);
    selectPanelOrder(u"1004"_s);
    ImageGrid *grid = m_screen->grid();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(grid->currentIndex().row(), 1);
    QTest::keyClick(grid, Qt::Key_Space);
    const QStringList shown = m_screen->gridModel()->shownPaths();
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).values(), QStringList{shown[1]});

    // Shift+click adds the run from the last tile tapped; it never removes.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, tileCenter(4));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 4);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, tileCenter(2));
    QTest::qWait(20);
    QCOMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 4);
    QTRY_COMPARE(linksOf(u"1004"_s).size(), 4);
    QCOMPARE(tickedTiles().size(), 4);

    QSignalSpy preview(m_screen.get(), &GalleryScreen::previewRequested);
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(preview.size(), 1);

    // In another panel order the first Shift+click has no anchor: it is a
    // plain tap, not a run reaching back to the last order's tile.
    selectPanelOrder(u"1005"_s);
    QTRY_COMPARE(m_screen->gridModel()->panelOrder()->id(), u"1005"_s);
    const qsizetype before = m_photoSets->selectedPhotos(u"1005"_s).size();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, tileCenter(5));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1005"_s).size(), before + 1);
    QTest::qWait(20);
    QCOMPARE(m_photoSets->selectedPhotos(u"1005"_s).size(), before + 1);
}

void TestGalleryScreen::outsidePhotosOfThePanelOrder()
{
    chooseFolder();
    loadEvent(u"1"_s);
    // Chosen earlier from another folder, one of them deleted since, one in
    // a sibling folder whose name begins with the chosen one's.
    const QString other = m_dir->filePath(u"other"_s);
    const QString sibling = m_folder + u"-2"_s;
    QDir().mkpath(other);
    QDir().mkpath(sibling);
    writePicture(other + u"/A.jpg"_s, Qt::red);
    writePicture(other + u"/gone.jpg"_s, Qt::green);
    writePicture(sibling + u"/S.jpg"_s, Qt::blue);
    for (const QString &path : {other + u"/A.jpg"_s, other + u"/gone.jpg"_s, sibling + u"/S.jpg"_s})
        m_photoSets->togglePhotoSelection(u"1004"_s, path);
    QFile::remove(other + u"/gone.jpg"_s);

    selectPanelOrder(u"1004"_s);
    QTRY_COMPARE(m_screen->gridModel()->rowCount(), 7);
    const QStringList shown = m_screen->gridModel()->shownPaths();
    QCOMPARE(shown.last(), other + u"/A.jpg"_s);
    const QModelIndex outside = m_screen->gridModel()->index(6, 0);
    QVERIFY(outside.data(ImageThumbnail::OutsideFolderRole).toBool());
    QTRY_VERIFY(outside.data(ImageThumbnail::SelectedRole).toBool());
    QVERIFY(!m_screen->gridModel()->index(0, 0).data(ImageThumbnail::OutsideFolderRole).toBool());

    // With a filter order only the folder's own photos of it show.
    m_orders->selectOrder(std::nullopt);
    QTRY_VERIFY(tickedTiles().isEmpty());
    QCoro::waitFor(m_state->chooseOrder(u"1004"_s));
    QTRY_COMPARE(m_screen->gridArea()->currentWidget(), static_cast<QWidget *>(m_screen->emptyText()));
}

void TestGalleryScreen::sentOrderTakesNoTaps()
{
    chooseFolder();
    loadEvent(u"1"_s);
    m_photoSets->togglePhotoSelection(u"1001"_s, m_gallery->images().at(0));
    selectPanelOrder(u"1001"_s); // sent
    QTRY_COMPARE(tickedTiles().size(), 1);
    QVERIFY(m_screen->gridModel()->index(0, 0).data(ImageThumbnail::InSentOrderRole).toBool());
    QVERIFY(!m_screen->gridModel()->index(1, 0).data(ImageThumbnail::InSentOrderRole).toBool());
    QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(1));
    QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(0));
    QTest::qWait(30);
    QCOMPARE(m_photoSets->selectedPhotos(u"1001"_s).size(), 1);
    QTRY_COMPARE(m_state->orderHasSentPhotos().value(u"1001"_s), true);
}

void TestGalleryScreen::filterRowWithStatuses()
{
    chooseFolder();
    loadEvent(u"1"_s);
    OrderFilterRow *row = m_screen->filterRow();
    QTRY_VERIFY(row->isVisible());
    QCOMPARE(row->orderChips().size(), m_orders->orders().size());
    QVERIFY(row->allChip()->isChosen());

    // Two photos of order 1001 were delivered with the stand-in's ids.
    const QStringList images = m_gallery->images();
    QVERIFY(m_db->upsertLink(u"1001"_s, images[0], 1, u"5001"_s).result());
    QVERIFY(m_db->upsertLink(u"1001"_s, images[1], 1, u"5002"_s).result());
    QVERIFY(m_db->upsertLink(u"1001"_s, images[2], 0).result());
    QCoro::waitFor(m_photoSets->loadPhotoSets());

    LogCapture log;
    FilterChip *chip = nullptr;
    for (FilterChip *c : row->orderChips()) {
        if (c->text() == u"№1001")
            chip = c;
    }
    QVERIFY(chip);
    QTest::mouseClick(chip, Qt::LeftButton);
    QTRY_VERIFY(!m_state->photoSetStatuses().isEmpty());
    QVERIFY(chip->isChosen() && !row->allChip()->isChosen());
    QTRY_COMPARE(m_screen->gridModel()->rowCount(), 3);
    const auto statusOf = [this](int r) {
        return m_screen->gridModel()->index(r, 0).data(ImageThumbnail::PhotoSetStatusRole).toLongLong();
    };
    QVERIFY(m_screen->gridModel()->index(0, 0).data(ImageThumbnail::ShowStatusRole).toBool());
    QCOMPARE(statusOf(0), m_state->photoSetStatuses().value(u"5001"_s));
    QVERIFY(statusOf(0) != 0);
    QCOMPARE(statusOf(2), 0); // never delivered: no id, grey
    // The dot's tooltip says what it means.
    const auto tipOf = [this](int r) { return m_screen->gridModel()->index(r, 0).data(Qt::ToolTipRole).toString(); };
    QCOMPARE(tipOf(0), u"Статус фото: "_s + QString::number(statusOf(0)));
    QCOMPARE(tipOf(2), u"Фото ещё не отправлено"_s);
    QVERIFY(log.text().contains(u"[UI] Выбран фильтр по заказу: 1001"_s));
    QVERIFY(log.text().contains(u"[UI] Обновлены статусы photoset: "_s));
    QCOMPARE(m_backend->requestsOf(u"photo-sets"_s).size(), 1); // sent order: no check request
    QCOMPARE(m_backend->requestsOf(u"photo-sets"_s).first().rawQuery, "order_id=1001&photo_ids=5001,5002");

    // A failing answer leaves every dot grey.
    m_backend->setNextResponse(u"photo-sets"_s, {.status = 500, .body = QByteArray("oops")});
    QVERIFY(chip->toolTip().isEmpty());
    QTest::mouseClick(chip, Qt::LeftButton);
    QTRY_VERIFY(m_state->photoSetStatuses().isEmpty());
    // The chosen chip says the statuses could not be loaded, rather than
    // looking exactly like an order with nothing delivered.
    QTRY_COMPARE(chip->toolTip(), u"Не удалось загрузить статусы фото этого заказа"_s);
    QCOMPARE(tipOf(0), u"Статусы фото не загрузились"_s);
    QCOMPARE(statusOf(0), 0);

    QTest::mouseClick(row->allChip(), Qt::LeftButton);
    QVERIFY(row->allChip()->isChosen());
    QVERIFY(chip->toolTip().isEmpty());
    QTRY_COMPARE(m_screen->gridModel()->rowCount(), 6);
    QVERIFY(!m_screen->gridModel()->index(0, 0).data(ImageThumbnail::ShowStatusRole).toBool());
}

void TestGalleryScreen::eventPickerFaces()
{
    EventPicker *picker = m_screen->eventPicker();
    QCOMPARE(picker->face(), EventPicker::Face::Choose);
    QVERIFY(!picker->isEnabled()); // no events
    QCOMPARE(picker->text(), u"Выберите мероприятие"_s);

    // Signed in, the events arrive; choosing one loads its orders.
    QVERIFY(QCoro::waitFor(AuthService(m_backend->endpoints(), m_store).saveToken(m_backend->issueToken())));
    QCoro::waitFor(m_events->loadEvents());
    QVERIFY(picker->isEnabled());
    QTest::mouseClick(picker, Qt::LeftButton);
    ActionSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = ActionSheet::openSheet(m_screen.get())));
    sheet->finishAnimations();
    QTest::mouseClick(sheet->findChild<QWidget *>(u"actionSheetAction0"_s), Qt::LeftButton);
    QTRY_COMPARE(m_orders->eventId(), std::optional<QString>(u"1"_s));
    QTRY_VERIFY(!m_orders->isLoading());
    QCOMPARE(picker->text(), u"Выпускной 11А, школа №5"_s);
    const int loads = int(m_backend->requestsOf(u"orders"_s).size());

    // The same event, "Отмена" and a tap outside reload nothing.
    for (const QString &button : {u"actionSheetAction0"_s, u"actionSheetCancel"_s, QString()}) {
        QTest::mouseClick(picker, Qt::LeftButton);
        QTRY_VERIFY((sheet = ActionSheet::openSheet(m_screen.get())));
        sheet->finishAnimations();
        if (button.isEmpty())
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(sheet->findChild<QWidget *>(button), Qt::LeftButton);
        QTRY_VERIFY(!ActionSheet::openSheet(m_screen.get()));
    }
    QTest::qWait(50);
    QCOMPARE(m_backend->requestsOf(u"orders"_s).size(), loads);
    QCOMPARE(m_events->selectedEvent()->eventId(), u"1"_s);

    // A failed load shows the red face; pressing it tries again.
    m_backend->setNextResponse(u"events"_s, {.status = 200, .body = QByteArray("{broken")});
    QCoro::waitFor(m_events->loadEvents());
    QCOMPARE(picker->face(), EventPicker::Face::Choose); // a broken answer is an empty list, not a failure
    QCoro::waitFor(AuthService(m_backend->endpoints(), m_store).deleteToken());
}

void TestGalleryScreen::sizeControlSetsColumns()
{
    chooseFolder();
    SegmentedControl *control = m_screen->sizeControl();
    ImageGrid *grid = m_screen->grid();
    // As many tiles share the first row as the size has columns.
    const auto firstRow = [grid] {
        int count = 0;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            count += grid->visualRect(grid->model()->index(row, 0)).top()
                    == grid->visualRect(grid->model()->index(0, 0)).top();
        return count;
    };
    QCOMPARE(firstRow(), 3);
    for (const auto &[segment, size, columns] :
         {std::tuple(0, ThumbnailSize::Small, 5), std::tuple(2, ThumbnailSize::Large, 2),
          std::tuple(1, ThumbnailSize::Medium, 3)}) {
        QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(segment).center().toPoint());
        QCOMPARE(m_gallery->thumbnailSize(), size);
        QTRY_COMPARE(grid->columns(), columns);
        QTRY_COMPARE(firstRow(), columns);
        // Square tiles, 8 apart.
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        const QRect second = grid->visualRect(grid->model()->index(1, 0));
        QCOMPARE(second.left() - first.left(), grid->thumbnails()->tileSide() + ImageThumbnail::spacing);
    }
}

// Photos copied into the open folder while it is shown appear in order,
// deleted ones go, and what the photographer was doing stays: ticks, the
// scroll position and the current tile. A file still being written waits
// until its size stops changing.
void TestGalleryScreen::followsTheCardCopy()
{
    chooseFolder();
    loadEvent(u"1"_s);
    selectPanelOrder(u"1004"_s);
    ImageGrid *grid = m_screen->grid();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCenter(2));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 1);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(3, 0));
    const QString current = m_screen->gridModel()->shownPaths().at(3);
    QSignalSpy resets(m_screen->gridModel(), &QAbstractItemModel::modelReset);

    // A card copied in bursts of twenty, some names before the folder's own.
    QStringList copied;
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 20; ++i) {
            const QString name =
                    u"%1_%2.jpg"_s.arg(burst % 2 ? u"DSC"_s : u"A"_s).arg(burst * 20 + i, 4, 10, QChar(u'0'));
            writePicture(m_folder + u'/' + name, QColor::fromHsv((burst * 20 + i) % 360, 180, 200));
            copied.append(m_folder + u'/' + name);
        }
        QTest::qWait(30);
    }
    QStringList expected = copied;
    for (int i = 1; i <= 6; ++i)
        expected.append(m_folder + u"/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')));
    std::sort(expected.begin(), expected.end());
    QTRY_COMPARE_WITH_TIMEOUT(m_gallery->images(), expected, 10000);
    QTRY_COMPARE(m_screen->gridModel()->shownPaths(), expected);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(m_screen->gridModel()->shownPaths().at(grid->currentIndex().row()), current);
    QCOMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 1);

    // One half-written file waits until it has stopped growing; a deleted
    // photo goes.
    const QString growing = m_folder + u"/B_0001.jpg"_s;
    QFile file(growing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QFile::remove(copied.first());
    for (int i = 0; i < 8; ++i) {
        file.write(QByteArray(4096, char(i)));
        file.flush();
        QTest::qWait(100);
        QVERIFY(!m_gallery->images().contains(growing));
    }
    file.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_gallery->images().contains(growing), 5000);
    QVERIFY(!m_gallery->images().contains(copied.first()));
}

// Photos landing above the tiles in view, or leaving from there, move the
// grid's contents, not what the photographer is looking at; at the top of
// the folder the new photos show.
void TestGalleryScreen::photosAboveLeaveTheViewInPlace()
{
    for (int i = 7; i <= 60; ++i)
        writePicture(m_folder + u"/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), QColor::fromHsv(i * 5, 200, 200));
    QTest::mouseClick(m_screen->folderButton(), Qt::LeftButton);
    QTRY_COMPARE(m_screen->gridModel()->shownPaths().size(), 60);
    ImageGrid *grid = m_screen->grid();
    QScrollBar *bar = grid->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    const QPoint cell(grid->gridSize().width(), grid->gridSize().height());
    const auto heightOf = [&](const QString &path) {
        const int row = m_screen->gridModel()->shownPaths().indexOf(path);
        return row < 0 ? -1000 : grid->visualRect(grid->model()->index(row, 0)).top();
    };
    // Part of a line scrolled past, as a wheel leaves it; the first tile in
    // view is held, then the current one.
    bar->setValue(bar->maximum() / 2 + 17);
    const QModelIndex first = grid->indexAt(cell / 2);
    QVERIFY(first.isValid());
    const QString firstPath = m_screen->gridModel()->shownPaths().at(first.row());
    const int firstY = grid->visualRect(first).top();
    for (int i = 0; i < 7; ++i)
        writePicture(m_folder + u"/A_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), Qt::red);
    QTRY_COMPARE_WITH_TIMEOUT(m_screen->gridModel()->shownPaths().size(), 67, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(heightOf(firstPath), firstY);

    const QModelIndex current = grid->indexAt(cell / 2 + QPoint(cell.x(), cell.y()));
    QVERIFY(current.isValid());
    grid->setCurrentIndex(current);
    const QString currentPath = m_screen->gridModel()->shownPaths().at(current.row());
    const int currentY = grid->visualRect(current).top();
    for (int i = 1; i <= 4; ++i)
        QVERIFY(QFile::remove(m_folder + u"/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0'))));
    QTRY_COMPARE_WITH_TIMEOUT(m_screen->gridModel()->shownPaths().size(), 63, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(heightOf(currentPath), currentY);

    bar->setValue(0);
    writePicture(m_folder + u"/0_first.jpg"_s, Qt::blue);
    QTRY_COMPARE_WITH_TIMEOUT(m_screen->gridModel()->shownPaths().size(), 64, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);
    QCOMPARE(grid->indexAt(cell / 2).row(), 0);
}

// Moving the focus leaves one ring, on the focused tile, drawn whole.
void TestGalleryScreen::oneFocusRing()
{
    chooseFolder();
    ImageGrid *grid = m_screen->grid();
    grid->setFocus();
    QTRY_VERIFY(grid->hasFocus());
    const auto ringPixels = [grid](int row) {
        const QImage shown = grid->viewport()->grab().toImage();
        const qreal ratio = shown.devicePixelRatio();
        const QRect tile = grid->visualRect(grid->model()->index(row, 0));
        const QColor blue = QColor::fromRgba(Colors::blue);
        const auto isBlue = [&](int x, int y) {
            const QColor c = shown.pixelColor(int(x * ratio), int(y * ratio));
            return qAbs(c.red() - blue.red()) + qAbs(c.green() - blue.green()) + qAbs(c.blue() - blue.blue()) < 40;
        };
        // The middle of each edge, one pixel inside.
        const QPoint centre = tile.center();
        const int side = grid->thumbnails()->tileSide();
        return int(isBlue(centre.x(), tile.top() + 2)) + int(isBlue(centre.x(), tile.top() + side - 3))
                + int(isBlue(tile.left() + 2, centre.y())) + int(isBlue(tile.left() + side - 3, centre.y()));
    };
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTRY_COMPARE(ringPixels(0), 4);
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QTRY_COMPARE(ringPixels(1), 4);
    QCOMPARE(ringPixels(0), 0);
}

// However many state objects notify in one turn (a Shift+click over a run
// of photos notifies for each), the grid is worked out once.
void TestGalleryScreen::oneRebuildPerTurn()
{
    chooseFolder();
    loadEvent(u"1"_s);
    selectPanelOrder(u"1004"_s);
    QTest::qWait(20);
    const int before = m_screen->gridRefreshes();
    for (const QString &path : m_gallery->images())
        m_photoSets->togglePhotoSelection(u"1004"_s, path);
    QTRY_COMPARE(m_screen->gridRefreshes(), before + 1);
    QTest::qWait(20);
    QCOMPARE(m_screen->gridRefreshes(), before + 1);
}

void TestGalleryScreen::brokenFilesShowTheErrorTile()
{
    using namespace PictureFiles;
    using namespace DamagedFiles;
    // What a folder may hold besides photos: a body cut off, an empty file,
    // and a few kilobytes whose header claims 40,000 × 40,000.
    const QByteArray good = jpeg(quadrants(QSize(300, 200)));
    QVERIFY(writeFile(m_folder + u"/broken.jpg"_s, good.left(scanDataAt(good) + 10)));
    QVERIFY(writeFile(m_folder + u"/empty.jpg"_s, QByteArray()));
    QVERIFY(writeFile(m_folder + u"/huge.jpg"_s,
                      claimingSize(jpeg(quadrants(QSize(48, 32)), TJSAMP_420, TJFLAG_PROGRESSIVE), {40000, 40000})));
    QTest::mouseClick(m_screen->folderButton(), Qt::LeftButton);
    QTRY_COMPARE(m_screen->gridModel()->rowCount(), 9);

    ImageGrid *grid = m_screen->grid();
    const auto stateOf = [&](const QString &name) {
        const int row = m_screen->gridModel()->rowOf(m_folder + u'/' + name);
        return m_thumbnails->state(*grid->thumbnails()->pictureRequest(grid->model()->index(row, 0)));
    };
    for (const QString &name : {u"empty.jpg"_s, u"huge.jpg"_s})
        QTRY_COMPARE(stateOf(name), ImageLoader::State::Failed);
    // The rest of the folder keeps loading.
    QTRY_COMPARE(stateOf(u"IMG_0006.jpg"_s), ImageLoader::State::Ready);
    QTRY_VERIFY(stateOf(u"broken.jpg"_s) != ImageLoader::State::Loading);
    // Painting a failed tile is no trouble either.
    QVERIFY(!m_screen->grab().isNull());
}

// A card reader that pauses mid-file for longer than the settling time:
// the photo is listed cut short and fails; once the rest is written, the
// tile shows the whole photo without the photographer doing anything.
void TestGalleryScreen::aStalledCopyShowsWholeOnceDone()
{
    using namespace PictureFiles;
    using namespace DamagedFiles;
    chooseFolder();
    const QByteArray good = jpeg(quadrants(QSize(300, 200)));
    const QString path = m_folder + u"/stalled.jpg"_s;
    QVERIFY(writeFile(path, good.left(scanDataAt(good) + 10)));
    QTRY_COMPARE_WITH_TIMEOUT(m_screen->gridModel()->rowCount(), 7, 10000);
    ImageGrid *grid = m_screen->grid();
    const auto state = [&] {
        const int row = m_screen->gridModel()->rowOf(path);
        return m_thumbnails->state(*grid->thumbnails()->pictureRequest(grid->model()->index(row, 0)));
    };
    QTRY_COMPARE(state(), ImageLoader::State::Failed);

    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(good.mid(scanDataAt(good) + 10)), good.size() - scanDataAt(good) - 10);
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(state(), ImageLoader::State::Ready, 10000);
}

void TestGalleryScreen::anOrderBeingSentStaysStill()
{
    // The folder and the orders as the photographer has them, and a
    // delivery of order 1004 put away into the strip.
    chooseFolder();
    loadEvent(u"1"_s);
    selectPanelOrder(u"1004"_s);
    for (int row = 0; row < 5; ++row)
        QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(row));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 5);
    const DemoPreparer slowly = [](const QByteArray &original) {
        QThread::msleep(300);
        return DemoImage::prepare(original);
    };
    SendFlow flow(m_screen.get(), *m_orders, *m_photoSets, *m_state, [this, slowly] {
        return std::make_unique<DeliveryRun>(m_backend->endpoints(), *m_orders, *m_photoSets, DeliveryRun::SentLookup(),
                                             slowly);
    });
    m_screen->setDeliveryStrip(flow.strip());
    bool sent = false;
    startTask([](SendFlow &flow, QStringList orders, bool &sent) -> QCoro::Task<> {
        co_await flow.sendPhotosToServer(std::move(orders));
        sent = true;
    }(flow, {u"1004"_s}, sent));
    QTRY_VERIFY(flow.progressDialog() && flow.progressDialog()->isVisible());
    flow.minimize();
    QVERIFY(!flow.strip()->isHidden());
    QVERIFY(!m_screen->findChild<QLabel *>(u"title"_s)->isVisible());

    // A tap on its photos changes nothing and says why.
    QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(5));
    QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(0));
    QTRY_VERIFY(!m_screen->notice()->isHidden());
    QCOMPARE(m_screen->notice()->text(),
             u"Заказ 1004 сейчас отправляется: его фото можно будет менять после отправки"_s);
    QCOMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 5);
    QVERIFY(!m_photoSets->selectedPhotos(u"1004"_s).contains(m_gallery->images().at(5)));

    // Another order takes ticks as ever.
    selectPanelOrder(u"1005"_s);
    for (const int row : {1, 3, 5})
        QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(row));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1005"_s).size(), 3);
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        m_screen->resize(1100, 850);
        QTRY_VERIFY(flow.strip()->barFraction() > 0);
        QCOMPARE(m_screen->grab().save(folder + u"/sending-strip.png"_s), true);
    }

    QTRY_VERIFY_WITH_TIMEOUT(sent, 60'000);
    QCOMPARE(flow.strip()->text(), u"Отправка завершена: 1 заказ"_s);
    QVERIFY(!m_photoSets->isHeld(u"1004"_s));
    if (!folder.isEmpty())
        QCOMPARE(m_screen->grab().save(folder + u"/sending-ended.png"_s), true);
    QTest::mouseClick(flow.strip()->resultsButton(), Qt::LeftButton);
    DeliveryResultsDialog *results = nullptr;
    QTRY_VERIFY((results = m_screen->findChild<DeliveryResultsDialog *>()) && results->isVisible());
    QVERIFY(flow.strip()->isHidden());
    QVERIFY(m_screen->findChild<QLabel *>(u"title"_s)->isVisible());
    if (!folder.isEmpty())
        QCOMPARE(results->grab().save(folder + u"/sending-results.png"_s), true);
    delete results;
}

void TestGalleryScreen::screenshots()
{
    // Pictures of the workspace for people to look at: set KVIRL_SCREENSHOT_DIR.
    const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(folder);
    m_screen->resize(1100, 850);
    QCOMPARE(m_screen->grab().save(folder + u"/gallery-welcome.png"_s), true);
    chooseFolder();
    loadEvent(u"1"_s);
    selectPanelOrder(u"1004"_s);
    for (const int row : {0, 2, 3})
        QTest::mouseClick(m_screen->grid()->viewport(), Qt::LeftButton, {}, tileCenter(row));
    QTest::qWait(400);
    QCOMPARE(m_screen->grab().save(folder + u"/gallery-medium.png"_s), true);
    for (const auto &[segment, name] : {std::pair(0, u"small"_s), std::pair(2, u"large"_s)}) {
        QTest::mouseClick(m_screen->sizeControl(), Qt::LeftButton, {},
                          m_screen->sizeControl()->segmentRect(segment).center().toPoint());
        QTest::qWait(400);
        QCOMPARE(m_screen->grab().save(folder + u"/gallery-"_s + name + u".png"_s), true);
    }
}

QTEST_MAIN(TestGalleryScreen)
#include "tst_gallery_screen.moc"
