/*
 * Tests the window's starting geometry and what start-up and close do with the kept choices. The
 * frame cases pass screen rectangles through initialWindowFrame and compare each edge with
 * qFuzzyCompare, so fractional results such as 102.4 are checked exactly enough. The start-up
 * cases build an Application on a database file inside a temporary directory, block on start()
 * with QCoro::waitFor, then inspect the main screen and the photo-set provider. The close case
 * reads the same file through its own SQLite connection once the window has hidden.
 */
#include "app/application.h"
#include "app/window_frame.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"
#include "screens/main_screen.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

class TestWindowFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frame_data()
    {
        QTest::addColumn<QRectF>("screen");
        QTest::addColumn<QRectF>("expected");
        // Each expected rect is the screen shrunk to 80% and centred: 1920x1080 leaves a 10%
        // margin of 192 and 108 around a 1536x864 frame.
        QTest::newRow("1920x1080") << QRectF(0, 0, 1920, 1080) << QRectF(192, 108, 1536, 864);
        // 1024 * 0.1 = 102.4 and 1024 * 0.8 = 819.2, so the frame must not be rounded to whole
        // pixels.
        QTest::newRow("1280x1024 keeps fractions") << QRectF(0, 0, 1280, 1024) << QRectF(128, 102.4, 1024, 819.2);
        // The screen's own offset is added: 1920 + 2560 * 0.1 = 2176.
        QTest::newRow("second screen") << QRectF(1920, 0, 2560, 1440) << QRectF(2176, 144, 2048, 1152);
    }
    void frame()
    {
        QFETCH(QRectF, screen);
        QFETCH(QRectF, expected);
        const QRectF frame = initialWindowFrame(screen);
        // The message prints the frame actually computed, so a failing row shows all four numbers
        // at once.
        QVERIFY2(qFuzzyCompare(frame.x(), expected.x()) && qFuzzyCompare(frame.y(), expected.y())
                         && qFuzzyCompare(frame.width(), expected.width())
                         && qFuzzyCompare(frame.height(), expected.height()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(frame.x())
                                    .arg(frame.y())
                                    .arg(frame.width())
                                    .arg(frame.height())));
    }

    void panelWidth()
    {
        // The boundary of the panel width: 1201 takes the wider panel of 240, while 1200 and
        // anything below take 180.
        QCOMPARE(MainScreen::panelWidthFor(1201), 240);
        QCOMPARE(MainScreen::panelWidthFor(1200), 180);
        QCOMPARE(MainScreen::panelWidthFor(1024), 180);
    }

    void startShowsTheWindow()
    {
        QTemporaryDir dir;
        // A fresh temporary directory means the database starts empty on every run.
        Application application(Endpoints::defaults(), dir.filePath(QStringLiteral("vornel_local.db")));
        const Status started = QCoro::waitFor(application.start());
        QVERIFY2(started, qPrintable(started.error()));
        QWidget *window = application.mainScreen();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("квирл"));
        QCOMPARE(window->minimumSize(), QSize(1024, 768));
        // No upper bound is set: the maximum stays at the widget default.
        QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        // The minimum size wins over a frame that would be smaller (the
        // offscreen screen is small).
        const QRect expected = initialWindowFrame(QRectF(window->screen()->geometry())).toRect();
        QCOMPARE(window->geometry().topLeft(), expected.topLeft());
        // expandedTo takes the larger of each dimension, so a frame of 800x600 would become
        // 1024x768 while the top-left keeps the computed position.
        QCOMPARE(window->size(), expected.size().expandedTo(QSize(1024, 768)));

        window->resize(800, 600); // refused below the minimum
        QCOMPARE(window->size(), QSize(1024, 768));
    }

    // The choices kept from earlier runs are read once the window shows,
    // and none of them is lost on the way.
    void startReadsTheKeptChoices()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vornel_local.db"));
        {
            // The block ends before the Application opens the file, so this service is gone by
            // then.
            LocalDbService earlierRun(file);
            // Two links of one order are written b before a; the selection is expected back in
            // that order, not sorted.
            earlierRun.upsertLink(QStringLiteral("1006"), QStringLiteral("/p/b.jpg"), 0);
            earlierRun.upsertLink(QStringLiteral("1006"), QStringLiteral("/p/a.jpg"), 0);
            // Only this last write is waited on through result() and its Status checked.
            const Status written =
                    earlierRun.upsertLink(QStringLiteral("1008"), QStringLiteral("/p/c.jpg"), 1, QStringLiteral("ph_9"))
                            .result();
            QVERIFY2(written, qPrintable(written.error()));
        }
        Application application(Endpoints::defaults(), file);
        const Status started = QCoro::waitFor(application.start());
        QVERIFY2(started, qPrintable(started.error()));
        const PhotoSetProvider &photoSets = *application.photoSetProvider();
        // The statuses are read last.
        QTRY_COMPARE(photoSets.status(QStringLiteral("1008"), QStringLiteral("/p/c.jpg")), 1);
        // Order 1006 was written twice but is listed once.
        QCOMPARE(photoSets.orderIds(), (QStringList{QStringLiteral("1006"), QStringLiteral("1008")}));
        QCOMPARE(photoSets.selectedPhotos(QStringLiteral("1006")).values(),
                 (QStringList{QStringLiteral("/p/b.jpg"), QStringLiteral("/p/a.jpg")}));
        QCOMPARE(photoSets.photoIdForLink(QStringLiteral("1008"), QStringLiteral("/p/c.jpg")),
                 std::optional<QString>(QStringLiteral("ph_9")));
    }

    // Ticks are written through without waiting; closing the window holds
    // the close back until they are in the file.
    void closingWaitsForTheChoices()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vornel_local.db"));
        Application application(Endpoints::defaults(), file);
        const Status started = QCoro::waitFor(application.start());
        QVERIFY2(started, qPrintable(started.error()));
        // Waits until the provider has loaded from the fresh file before the 300 toggles.
        QTRY_VERIFY(application.photoSetProvider()->orderIds().isEmpty());
        for (int i = 0; i < 300; ++i)
            application.photoSetProvider()->togglePhotoSelection(QStringLiteral("1006"),
                                                                 QStringLiteral("/p/%1.jpg").arg(i));
        QWidget *window = application.mainScreen();
        window->close();
        QVERIFY(window->isVisible()); // held back until the writes are in
        QTRY_VERIFY(!window->isVisible());
        // A separately named connection reads the file, apart from any connection the application
        // holds.
        QSqlDatabase peek = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("close_peek"));
        peek.setDatabaseName(file);
        QVERIFY(peek.open());
        QSqlQuery count(peek);
        QVERIFY(count.exec(QStringLiteral("SELECT count(*) FROM photo_order_links")) && count.next());
        QCOMPARE(count.value(0).toInt(), 300);
        // The query is finished and the handle dropped before removeDatabase, because Qt warns
        // when a connection still in use is removed.
        count.finish();
        peek.close();
        peek = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("close_peek"));
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_window_frame.moc"
