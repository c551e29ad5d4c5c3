// Photos that move, get renamed, are copied twice or changed in place, as a
// photographer's folders go: the gallery workspace with the photos'
// fingerprints, a real link file and the stand-in backend, offscreen.
#include "app/application.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "providers/event_provider.h"
#include "providers/gallery_provider.h"
#include "providers/gallery_state.h"
#include "providers/image_loader.h"
#include "providers/order_provider.h"
#include "providers/photo_identity_index.h"
#include "providers/photo_set_provider.h"
#include "screens/gallery/gallery_screen.h"
#include "screens/gallery/image_grid.h"
#include "screens/gallery/image_grid_model.h"
#include "screens/gallery/moved_folder_band.h"
#include "screens/send/order_picker_sheet.h"
#include "screens/send/send_flow.h"
#include "common/start_task.h"
#include "services/local_db_service.h"
#include "support/test_backend.h"
#include "widgets/image_thumbnail.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// Each picture its own colour, so each file its own bytes.
void writePicture(const QString &path, int shade)
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((shade * 23) % 360, 120 + shade % 100, 200));
    QVERIFY(image.save(path, "JPEG", 90));
}

} // namespace

class TestMovedPhotos : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Application::applyTheme(); }
    void init();
    void cleanup();

    void aMovedFolderTakesItsTicksAlong();
    void aRenamedFileAndNotMoving();
    void aSecondCopySendsNothingTwice();
    void aFileChangedInPlaceIsAPictureOfItsOwn();
    void screenshots();

private:
    QString makeFolder(const QString &name, int photos);
    void show(const QString &folder);
    void selectPanelOrder(const QString &orderId);
    void tick(const QString &orderId, const QStringList &paths);
    // Sends the order as the send button would; the results of the run.
    DeliveryResults deliver(const QString &orderId);
    QStringList linkedPaths();
    QStringList folderPaths(const QString &folder) const;

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pickerAnswer;
    std::unique_ptr<LocalDbService> m_db;
    std::unique_ptr<GalleryProvider> m_gallery;
    std::unique_ptr<OrderProvider> m_orders;
    std::unique_ptr<EventProvider> m_events;
    std::unique_ptr<PhotoSetProvider> m_photoSets;
    std::unique_ptr<GalleryState> m_state;
    std::unique_ptr<ImageLoader> m_thumbnails;
    std::unique_ptr<PhotoIdentityIndex> m_identity;
    std::unique_ptr<GalleryScreen> m_screen;
    TokenStore m_store{u"kvirl-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)};
};

void TestMovedPhotos::init()
{
    m_backend = std::make_unique<TestBackend>();
    m_dir = std::make_unique<QTemporaryDir>();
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
    m_identity = std::make_unique<PhotoIdentityIndex>(*m_gallery, *m_db);
    m_photoSets->followTwins(*m_identity);
    m_screen = std::make_unique<GalleryScreen>(GalleryScreen::Shared{*m_gallery, *m_orders, *m_events, *m_photoSets,
                                                                     *m_state, *m_thumbnails, m_identity.get()},
                                               nullptr, nullptr);
    m_screen->resize(1000, 800);
    m_screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
    m_orders->setEventId(u"1"_s);
    QTRY_VERIFY(!m_orders->isLoading());
}

void TestMovedPhotos::cleanup()
{
    m_screen.reset();
    m_identity.reset();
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

QString TestMovedPhotos::makeFolder(const QString &name, int photos)
{
    const QString folder = m_dir->filePath(name);
    QDir().mkpath(folder);
    for (int i = 1; i <= photos; ++i)
        writePicture(folder + u"/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), i);
    return folder;
}

QStringList TestMovedPhotos::folderPaths(const QString &folder) const
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({u"*.jpg"_s}, QDir::Files, QDir::Name))
        paths.append(folder + u'/' + name);
    return paths;
}

// Chosen in the gallery, and every photo of it fingerprinted.
void TestMovedPhotos::show(const QString &folder)
{
    m_pickerAnswer = folder;
    QCoro::waitFor(m_gallery->selectFolder());
    QTRY_COMPARE(m_gallery->selectedFolder(), std::optional(folder));
    QTRY_VERIFY(m_identity->isComplete());
}

void TestMovedPhotos::selectPanelOrder(const QString &orderId)
{
    for (const Order &order : m_orders->orders()) {
        if (order.id() == orderId)
            m_orders->selectOrder(order);
    }
    QTRY_COMPARE(m_screen->gridModel()->panelOrder()->id(), orderId);
}

void TestMovedPhotos::tick(const QString &orderId, const QStringList &paths)
{
    for (const QString &path : paths)
        m_photoSets->togglePhotoSelection(orderId, path);
}

DeliveryResults TestMovedPhotos::deliver(const QString &orderId)
{
    DeliveryRun run(m_backend->endpoints(), *m_orders, *m_photoSets, {}, DemoImage::prepare);
    QSignalSpy results(&run, &DeliveryRun::resultsReady);
    QCoro::waitFor(run.run({orderId}));
    return results.isEmpty() ? DeliveryResults() : results.first().first().value<DeliveryResults>();
}

QStringList TestMovedPhotos::linkedPaths()
{
    auto future = m_db->loadSelectedPhotosByOrder();
    future.waitForFinished();
    const auto orders = future.result();
    QStringList paths;
    for (const OrderPhotos &order : orders.value())
        paths += order.photoPaths.values();
    return paths;
}

// The card's folder renamed after the shoot: ticks, delivered marks and a
// journalled registration all point at paths that are gone. The band offers
// them, and carrying them over leaves nothing behind.
void TestMovedPhotos::aMovedFolderTakesItsTicksAlong()
{
    const QString card = makeFolder(u"DCIM/100CANON"_s, 6);
    show(card);
    QVERIFY(m_screen->movedFolderBand()->isHidden());
    const QStringList before = folderPaths(card);
    tick(u"1004"_s, before);
    QCOMPARE(deliver(u"1004"_s).size(), 1);
    QCOMPARE(m_photoSets->selectedUnuploadedPhotos(u"1004"_s), QStringList());
    tick(u"1005"_s, before.mid(0, 2));
    QVERIFY(QCoro::waitFor(m_photoSets->journalRegistration(u"1002"_s, {{before.at(3), u"o"_s, u"d"_s}})));

    const QString moved = m_dir->filePath(u"2026-12-17 Ёлка"_s);
    QVERIFY(QDir().rename(card, moved));
    show(moved);
    MovedFolderBand *band = m_screen->movedFolderBand();
    QTRY_VERIFY(band->isVisible());
    QCOMPARE(band->textLabel()->accessibleName(), MovedFolderBand::text(QDir::toNativeSeparators(card), 6, 3));
    QCOMPARE(band->textLabel()->accessibleName(),
             u"Отметки для этих фото остались в папке «%1»: 6 фото, 3 заказа"_s.arg(QDir::toNativeSeparators(card)));

    // A tap while they are carried over would be lost from view: refused.
    selectPanelOrder(u"1005"_s);
    QTest::mouseClick(band->moveButton(), Qt::LeftButton);
    Q_EMIT m_screen->grid()->tapped(5);
    QCOMPARE(m_screen->notice()->text(), u"Отметки переносятся, это займёт пару секунд"_s);
    QTRY_VERIFY(band->isHidden());
    const QStringList after = folderPaths(moved);
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).values(), after);
    for (const QString &path : after)
        QCOMPARE(m_photoSets->status(u"1004"_s, path), PhotoSetProvider::statusDelivered);
    QVERIFY(m_photoSets->photoIdForLink(u"1004"_s, after.first()));
    QCOMPARE(m_photoSets->selectedPhotos(u"1005"_s).values(), after.mid(0, 2));
    QCOMPARE(m_photoSets->maybeSentPhotos(u"1002"_s), QStringList{after.at(3)});
    for (const QString &path : linkedPaths())
        QVERIFY2(path.startsWith(moved), qPrintable(path));

    // The grid shows them ticked, and nothing of the order is left to send.
    selectPanelOrder(u"1004"_s);
    ImageGridModel *model = m_screen->gridModel();
    QCOMPARE(model->rowCount(), 6);
    for (int row = 0; row < model->rowCount(); ++row)
        QVERIFY(model->index(row).data(ImageThumbnail::SelectedRole).toBool());
    QCOMPARE(m_photoSets->selectedUnuploadedPhotos(u"1004"_s), QStringList());
    const int registered = int(m_backend->registeredPhotos().size());
    tick(u"1005"_s, after.mid(2, 3));
    QCOMPARE(deliver(u"1005"_s).size(), 1);
    QCOMPARE(m_backend->registeredPhotos().size(), registered + 5);
}

// A file renamed in its own folder is matched the same way; "Не переносить"
// holds for that pair of folders while the program runs.
void TestMovedPhotos::aRenamedFileAndNotMoving()
{
    const QString folder = makeFolder(u"shoot"_s, 4);
    show(folder);
    const QStringList paths = folderPaths(folder);
    tick(u"1004"_s, {paths.at(0)});
    const QString renamed = folder + u"/Ёлка_001.jpg"_s;
    QVERIFY(QFile::rename(paths.at(0), renamed));
    MovedFolderBand *band = m_screen->movedFolderBand();
    QTRY_VERIFY(band->isVisible());
    QCOMPARE(band->textLabel()->accessibleName(),
             u"Отметки для этих фото остались в папке «%1»: 1 фото, 1 заказ"_s.arg(QDir::toNativeSeparators(folder)));

    QTest::mouseClick(band->keepButton(), Qt::LeftButton);
    QTRY_VERIFY(band->isHidden());
    writePicture(folder + u"/IMG_0100.jpg"_s, 100); // listed anew
    QTRY_COMPARE(m_gallery->images().size(), 5);
    QTRY_VERIFY(m_identity->isComplete());
    show(folder);
    QVERIFY(band->isHidden());
    QCOMPARE(m_photoSets->selectedPhotos(u"1004"_s).values(), QStringList{paths.at(0)});
}

// The card copied twice: the first copy's photos went to the order, the
// second copy's show that, may be ticked, and never go to it again.
void TestMovedPhotos::aSecondCopySendsNothingTwice()
{
    const QString first = makeFolder(u"copy1"_s, 12);
    show(first);
    const QStringList firstPaths = folderPaths(first);
    tick(u"1004"_s, firstPaths.mid(0, 6));
    QCOMPARE(deliver(u"1004"_s).size(), 1);
    QVERIFY(QCoro::waitFor(m_photoSets->journalRegistration(u"1005"_s, {{firstPaths.at(7), u"o"_s, u"d"_s}})));

    const QString second = m_dir->filePath(u"copy2"_s);
    QDir().mkpath(second);
    for (const QString &path : firstPaths)
        QVERIFY(QFile::copy(path, second + u'/' + QFileInfo(path).fileName()));
    show(second);
    QVERIFY(m_screen->movedFolderBand()->isHidden());
    const QStringList secondPaths = folderPaths(second);

    selectPanelOrder(u"1004"_s);
    ImageGridModel *model = m_screen->gridModel();
    const QString from = u"уже отправлено из «%1»"_s.arg(QDir::toNativeSeparators(first));
    for (int row = 0; row < 12; ++row) {
        const QModelIndex index = model->index(model->rowOf(secondPaths.at(row)));
        QCOMPARE(index.data(ImageThumbnail::ShowStatusRole).toBool(), row < 6);
        QCOMPARE(index.data(ImageThumbnail::PhotoSetStatusRole).toLongLong(), row < 6 ? 1 : 0);
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), row < 6 ? from : QString());
        QVERIFY(!index.data(ImageThumbnail::SelectedRole).toBool());
    }

    // Ticking all twelve is allowed; the six it has already stay out of the
    // run, which says so.
    for (int row = 0; row < 12; ++row)
        Q_EMIT m_screen->grid()->tapped(model->rowOf(secondPaths.at(row)));
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).size(), 18);
    QCOMPARE(m_photoSets->photosSentElsewhere(u"1004"_s), secondPaths.mid(0, 6));
    const int registered = int(m_backend->registeredPhotos().size());
    const DeliveryResults results = deliver(u"1004"_s);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.report(u"1004"_s).sentElsewhere, 6);
    QCOMPARE(m_backend->registeredPhotos().size(), registered + 6);
    for (qsizetype i = 0; i < 12; ++i)
        QCOMPARE(m_photoSets->status(u"1004"_s, secondPaths.at(i)), i < 6 ? 0 : 1);
    QCOMPARE(m_photoSets->photosSentElsewhere(u"1004"_s), secondPaths.mid(0, 6));

    // A registration that went out for the first copy counts too.
    tick(u"1005"_s, {secondPaths.at(7)});
    QCOMPARE(m_photoSets->photosSentElsewhere(u"1005"_s), QStringList{secondPaths.at(7)});
}

// A photo edited in place is a picture of its own: its twin's state no
// longer reaches it, and it may be sent.
void TestMovedPhotos::aFileChangedInPlaceIsAPictureOfItsOwn()
{
    const QString first = makeFolder(u"copy1"_s, 6);
    show(first);
    const QStringList firstPaths = folderPaths(first);
    tick(u"1004"_s, firstPaths);
    QCOMPARE(deliver(u"1004"_s).size(), 1);
    const QString second = m_dir->filePath(u"copy2"_s);
    QDir().mkpath(second);
    for (const QString &path : firstPaths)
        QVERIFY(QFile::copy(path, second + u'/' + QFileInfo(path).fileName()));
    show(second);
    const QString edited = folderPaths(second).at(0);
    const QString kept = folderPaths(second).at(1);
    QTRY_VERIFY(m_identity->twins().contains(edited));
    const std::optional<QString> was = m_identity->fingerprint(edited);

    writePicture(edited, 200); // seen at the latest by the folder's next look, every few seconds
    QTRY_VERIFY_WITH_TIMEOUT(m_identity->fingerprint(edited) != was, 15000);
    QTRY_VERIFY(m_identity->isComplete());
    QVERIFY(!m_identity->twins().contains(edited));
    QVERIFY(m_identity->twins().contains(kept));
    tick(u"1004"_s, {edited, kept});
    QCOMPARE(m_photoSets->photosSentElsewhere(u"1004"_s), QStringList{kept});
    QCOMPARE(m_photoSets->selectedUnuploadedPhotos(u"1004"_s).size(), 2);
}

void TestMovedPhotos::screenshots()
{
    // Pictures of the band and of a second copy for people to look at: set
    // KVIRL_SCREENSHOT_DIR.
    const QString shots = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
    if (shots.isEmpty())
        QSKIP("KVIRL_SCREENSHOT_DIR is not set");
    QDir().mkpath(shots);
    m_screen->resize(1100, 850);
    const QString card = makeFolder(u"DCIM/100CANON"_s, 9);
    show(card);
    const QStringList before = folderPaths(card);
    tick(u"1004"_s, before.mid(0, 6));
    QCOMPARE(deliver(u"1004"_s).size(), 1);
    tick(u"1005"_s, before.mid(6, 2));
    const QString moved = m_dir->filePath(u"2026-12-17 Ёлка"_s);
    QVERIFY(QDir().rename(card, moved));
    show(moved);
    QTRY_VERIFY(m_screen->movedFolderBand()->isVisible());
    QCOMPARE(m_screen->grab().save(shots + u"/moved-folder-band.png"_s), true);
    QTest::mouseClick(m_screen->movedFolderBand()->moveButton(), Qt::LeftButton);
    QTRY_VERIFY(m_screen->movedFolderBand()->isHidden());
    selectPanelOrder(u"1004"_s);
    QTRY_COMPARE(m_photoSets->selectedPhotos(u"1004"_s).values(), folderPaths(moved).mid(0, 6));
    QCOMPARE(m_screen->grab().save(shots + u"/moved-folder-after.png"_s), true);

    const QString second = m_dir->filePath(u"Ёлка, вторая копия"_s);
    QDir().mkpath(second);
    for (const QString &path : folderPaths(moved))
        QVERIFY(QFile::copy(path, second + u'/' + QFileInfo(path).fileName()));
    show(second);
    const ImageGridModel *model = m_screen->gridModel();
    QTRY_VERIFY(model->index(0).data(ImageThumbnail::ShowStatusRole).toBool());
    QCOMPARE(m_screen->grab().save(shots + u"/second-copy-dots.png"_s), true);

    // The whole second copy ticked for the order: the picker counts apart
    // what it has already.
    for (const QString &path : folderPaths(second))
        m_photoSets->togglePhotoSelection(u"1004"_s, path);
    SendFlow flow(m_screen.get(), *m_orders, *m_photoSets, *m_state, [this] {
        return std::make_unique<DeliveryRun>(m_backend->endpoints(), *m_orders, *m_photoSets, DeliveryRun::SentLookup(),
                                             DemoImage::prepare);
    });
    startTask(flow.selectOrdersAndSend());
    QPointer<OrderPickerSheet> sheet;
    QTRY_VERIFY((sheet = m_screen->findChild<OrderPickerSheet *>()));
    sheet->finishAnimations();
    QTRY_VERIFY(m_screen->findChild<OrderPickerSheet *>()->list()->isVisible());
    QCOMPARE(m_screen->grab().save(shots + u"/second-copy-picker.png"_s), true);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(sheet.isNull());
}

QTEST_MAIN(TestMovedPhotos)
#include "tst_moved_photos.moc"
