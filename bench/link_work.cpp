#include "link_work.h"

#include "app/application.h"
#include "bench_support.h"
#include "common/start_task.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "link_child.h"
#include "providers/event_provider.h"
#include "providers/gallery_provider.h"
#include "providers/gallery_state.h"
#include "providers/image_loader.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/gallery/gallery_screen.h"
#include "screens/gallery/image_grid.h"
#include "screens/send/send_flow.h"
#include "screens/send/send_progress_dialog.h"
#include "services/local_db_service.h"
#include "widgets/image_thumbnail.h"

#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <ctime>

using namespace Qt::StringLiterals;
using LinkBench::fail;

namespace {

// The order the tiles are tapped into: not the one being sent.
const QString s_otherOrder = u"1003"_s;
constexpr int s_taps = 200;
constexpr int s_tapsBetweenScrolls = 20;
constexpr int s_idleTaps = 20;
// A quick photographer's pace.
constexpr int s_tapGapMs = 150;

// The program's gallery workspace on the stand-in, showing `folder`.
struct Workspace
{
    Workspace(const Endpoints &endpoints, const QString &dataDir, const QString &folder)
        : db(dataDir + u"/vornel_local.db"_s)
        , gallery([folder]() -> QCoro::Task<Result<std::optional<QString>>> {
            co_return std::optional<QString>(folder);
        })
        , orders(OrderService(endpoints))
        , events(endpoints, TokenStore(u"kvirl-bench"_s))
        , photoSets(db)
        , state(endpoints, orders, photoSets)
        , thumbnails(Application::thumbnailLoaderOptions())
        , screen(GalleryScreen::Shared{gallery, orders, events, photoSets, state, thumbnails}, nullptr, nullptr)
    {
    }

    LocalDbService db;
    GalleryProvider gallery;
    OrderProvider orders;
    EventProvider events;
    PhotoSetProvider photoSets;
    GalleryState state;
    ImageLoader thumbnails;
    GalleryScreen screen;
};

// The rows of the tiles in view.
QList<int> visibleRows(ImageGrid *grid)
{
    QList<int> rows;
    const QRect view = grid->viewport()->rect();
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        if (grid->visualRect(grid->model()->index(row, 0)).intersects(view))
            rows << row;
        else if (!rows.isEmpty())
            break;
    }
    if (rows.isEmpty())
        fail(u"no tile in view"_s);
    return rows;
}

bool screenSettled(const Workspace &w)
{
    ImageGrid *grid = w.screen.grid();
    const QList<int> rows = visibleRows(grid);
    return std::all_of(rows.cbegin(), rows.cend(), [&](int row) {
        const std::optional<ImageRequest> request = grid->thumbnails()->pictureRequest(grid->model()->index(row, 0));
        return request && w.thumbnails.state(*request) == ImageLoader::State::Ready;
    });
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// How long this thread has waited for a core so far, by the scheduler's
// count; -1 where it keeps none.
double runQueueWaitMs()
{
    QFile file(u"/proc/thread-self/schedstat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() < 2 ? -1 : fields.at(1).toDouble() / 1e6;
}

// The UI thread's time for one tap, and the processor time it spent on it:
// far apart, the thread waited for a core the machine's other work held.
struct Tap
{
    double ms = 0;
    double cpuMs = 0;
    double coreWaitMs = 0;
};

// One tap, timed as bench_thumbnails times it: the tap's own work, the
// deferred toggle, then the tile painted anew, here and now rather than
// whenever the window is drawn. With KVIRL_BENCH_DEBUG, a slow tap says
// where its time went.
Tap tap(ImageGrid *grid, int row)
{
    const QModelIndex index = grid->model()->index(row, 0);
    const bool before = index.data(ImageThumbnail::SelectedRole).toBool();
    const double waitStart = runQueueWaitMs();
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    Q_EMIT grid->tapped(row);
    const qint64 tappedNs = timer.nsecsElapsed();
    QCoreApplication::processEvents();
    const qint64 handledNs = timer.nsecsElapsed();
    grid->viewport()->repaint(grid->visualRect(index));
    const qint64 paintedNs = timer.nsecsElapsed();
    const Tap tap{double(paintedNs) / 1e6, threadCpuMs() - cpuStart, runQueueWaitMs() - waitStart};
    if (index.data(ImageThumbnail::SelectedRole).toBool() == before)
        fail(u"a tap did not toggle its photo"_s);
    if (tap.ms > 5 && qEnvironmentVariableIsSet("KVIRL_BENCH_DEBUG"))
        std::fprintf(stderr,
                     "slow tap: %.2f ms (%.2f ms of CPU, %.2f ms waiting for a core): tap %.2f, events %.2f, "
                     "paint %.2f\n",
                     tap.ms, tap.cpuMs, tap.coreWaitMs, double(tappedNs) / 1e6, double(handledNs - tappedNs) / 1e6,
                     double(paintedNs - handledNs) / 1e6);
    return tap;
}

double worst(const QList<Tap> &taps, double Tap::*part)
{
    double most = 0;
    for (const Tap &tap : taps)
        most = std::max(most, tap.*part);
    return most;
}

// The tap that took longest.
Tap slowest(const QList<Tap> &taps)
{
    return *std::max_element(taps.cbegin(), taps.cend(), [](const Tap &a, const Tap &b) { return a.ms < b.ms; });
}

// Half a screen further down, a step every frame; from the bottom, back to
// the top.
void scroll(ImageGrid *grid)
{
    QScrollBar *bar = grid->verticalScrollBar();
    if (bar->value() >= bar->maximum()) {
        bar->setValue(0);
        return;
    }
    constexpr int frames = 8;
    const int step = std::max(1, grid->viewport()->height() / 2 / frames);
    for (int i = 0; i < frames; ++i) {
        LinkBench::pause(16);
        bar->setValue(bar->value() + step);
    }
}

double median(const QList<Tap> &taps)
{
    QList<double> values;
    for (const Tap &tap : taps)
        values << tap.ms;
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

namespace LinkWork {

LinkBench::Figures run(const LinkChild::Args &args)
{
    Application::prepareProcess();
    const Endpoints endpoints = LinkBench::endpointsAt(args.base);
    const QStringList orderPaths = LinkChild::orderPhotos(args.folder, args.photos);
    QTemporaryDir dir;
    Workspace w(endpoints, dir.path(), args.folder);
    const auto open = [&w]() -> QCoro::Task<Status> { co_return co_await w.db.init(); };
    if (const Status opened = QCoro::waitFor(open()); !opened)
        fail(u"cannot open the database: "_s + opened.error());
    for (const QString &path : orderPaths)
        w.db.upsertLink(LinkChild::orderId, path, 0);
    QCoro::waitFor(w.photoSets.loadPhotoSets());
    w.orders.setEventId(u"1"_s);
    LinkBench::waitUntil([&w] { return !w.orders.isLoading() && !w.orders.orders().isEmpty(); }, 60'000,
                         u"the orders"_s);
    const QList<Order> orders = w.orders.orders();
    const auto other =
            std::find_if(orders.cbegin(), orders.cend(), [](const Order &o) { return o.id() == s_otherOrder; });
    if (other == orders.cend())
        fail(u"the stand-in has no order "_s + s_otherOrder);

    SendFlow flow(&w.screen, w.orders, w.photoSets, w.state, [&w, &endpoints, &args] {
        auto run = std::make_unique<DeliveryRun>(
                endpoints, w.orders, w.photoSets,
                [&w](const QString &orderId) { return w.state.orderHasSentPhotos().value(orderId, false); },
                &DemoImage::prepare);
        if (args.lanes > 0)
            run->setMaxPhotosInFlight(args.lanes);
        run->setUploadRetries(args.retries);
        return run;
    });
    w.screen.setDeliveryStrip(flow.strip());
    w.screen.resize(1536, 864);
    w.screen.show();

    // The folder open and its first screen settled, the other order chosen
    // in the panel: the photographer at work before sending.
    QCoro::waitFor(w.gallery.selectFolder());
    ImageGrid *grid = w.screen.grid();
    LinkBench::waitUntil([grid] { return grid->model()->rowCount() > 0; }, 60'000, u"the grid"_s);
    w.orders.selectOrder(*other);
    LinkBench::waitUntil([&w] { return screenSettled(w); }, 120'000, u"the first screen"_s);

    QList<Tap> idleTaps;
    const QList<int> firstRows = visibleRows(grid);
    for (int i = 0; i < s_idleTaps; ++i) {
        LinkBench::pause(s_tapGapMs);
        idleTaps << tap(grid, firstRows.at(i % firstRows.size()));
    }

    std::optional<DeliveryResults> results;
    double wallS = 0;
    bool ended = false;
    QObject::connect(&flow, &SendFlow::runEnded, [&ended] { ended = true; });
    BenchSupport::Heartbeat heartbeat;
    QElapsedTimer wall;
    wall.start();
    heartbeat.start();
    startTask(flow.sendPhotosToServer({LinkChild::orderId}));
    DeliveryRun *run = flow.currentRun();
    if (!run)
        fail(u"the send flow started no run"_s);
    QObject::connect(run, &DeliveryRun::resultsReady, [&](const DeliveryResults &r) {
        results = r;
        wallS = double(wall.nsecsElapsed()) / 1e9;
    });
    QObject::connect(run, &DeliveryRun::alertRequested, [](const QString &, const QString &text, const QString &) {
        fail(u"the run stopped with an alert: "_s + text);
    });
    // Put out of the way, as one does to work on.
    LinkBench::waitUntil([&flow] { return flow.progressDialog() && flow.progressDialog()->isVisible(); }, 10'000,
                         u"the progress dialog"_s);
    flow.progressDialog()->minimizeButton()->click();

    QList<Tap> taps;
    int whileSending = 0;
    while (taps.size() < s_taps) {
        const QList<int> rows = visibleRows(grid);
        for (int i = 0; i < s_tapsBetweenScrolls && taps.size() < s_taps; ++i) {
            LinkBench::pause(s_tapGapMs);
            const bool sending = !results;
            taps << tap(grid, rows.at(i % rows.size()));
            whileSending += sending && !results;
        }
        scroll(grid);
    }
    LinkBench::waitUntil([&ended] { return ended; }, 30 * 60'000, u"the delivery's end"_s);
    heartbeat.stop();
    if (!results)
        fail(u"the delivery gave no results"_s);
    const Json *result = results->find(LinkChild::orderId);
    if (!result || !result->is_object())
        fail(u"the delivery gave no result for the order"_s);
    const qint64 registered = result->value("success", false) ? result->value("uploaded", qint64(0)) : 0;
    return {{u"tap_ui_ms"_s, worst(taps, &Tap::ms)},
            {u"tap_ui_worst_cpu_ms"_s, slowest(taps).cpuMs},
            {u"tap_ui_worst_core_wait_ms"_s, slowest(taps).coreWaitMs},
            {u"tap_ui_cpu_ms"_s, worst(taps, &Tap::cpuMs)},
            {u"tap_ui_median_ms"_s, median(taps)},
            {u"tap_idle_ui_ms"_s, worst(idleTaps, &Tap::ms)},
            {u"tap_idle_ui_cpu_ms"_s, worst(idleTaps, &Tap::cpuMs)},
            {u"taps_while_sending"_s, double(whileSending)},
            {u"stall"_s, heartbeat.longestGapMs()},
            {u"busy"_s, heartbeat.busiestGapMs()},
            {u"wall"_s, wallS},
            {u"failed"_s, double(orderPaths.size() - registered)}};
}

} // namespace LinkWork
