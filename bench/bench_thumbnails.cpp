// How the gallery grid copes with a photographer's folder: 2,000 camera
// JPEGs (6000 × 4000, about 7 MB each, with the EXIF thumbnail cameras
// write) and 10,000, in a 1536 × 864 window. Measured in one run: from the
// folder being chosen to the first screen of embedded previews and to the
// first screen fully decoded, at each thumbnail size; the floor for that
// screen (the same files decoded by TurboJPEG alone at the same scale,
// divided by the cores, the best that whole files on the cores allow, and
// TurboJPEG alone actually run on a thread per core),
// and the processor time the UI thread spent meanwhile; the longest stall of
// the UI thread while scrolling through the whole grid; the UI thread's time
// for a tap (the worst and the median of twenty taps a person's pace apart,
// and of a screenful tapped the moment it settled); the time to stretch a
// camera's thumbnail over a large tile as its first look, beside Qt's smooth
// transformation; peak memory. On a 4K screen at twice the density
// (dpr2), the first screen of medium tiles against its floor, and how often
// a still screen's pictures were decoded again. In the folder of 10,000
// (10k), from choosing it to the first screen of embedded previews, and the
// longest stall of the UI thread from then on through a drag of the scroll
// bar down the whole grid and back. A card copied into the open folder
// (cardcopy): 200 photos in bursts, from the first file to the last new tile
// shown, and the longest stall of the UI thread meanwhile. A section name
// (screens, looks, cardcopy, scroll, tap, dpr2 or 10k) runs that part alone;
// dpr2 always runs in a process of its own.
// The folders are hard links to a few dozen distinct photos, kept between
// runs under build-bench/.
#include "app/application.h"
#include "common/start_task.h"
#include "imaging/enlarge.h"
#include "providers/event_provider.h"
#include "providers/gallery_provider.h"
#include "providers/image_loader.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "imaging/thumbnail_decoder.h"
#include "sample_photos.h"
#include "bench_support.h"
#include "common/thread_priority.h"
#include "screens/gallery/gallery_screen.h"
#include "providers/gallery_state.h"
#include "screens/gallery/image_grid.h"
#include "screens/gallery/image_grid_model.h"
#include "services/local_db_service.h"
#include "widgets/image_thumbnail.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <turbojpeg.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_distinct = 24;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_thumbnails: could not measure: %s\n", qPrintable(why));
    std::exit(1);
}

// A folder of `count` hard links to the distinct photos.
QString folderOf(const QString &root, int count)
{
    QString error;
    if (BenchSupport::linkedPhotos(root, u"links_%1"_s.arg(count), count, s_distinct, &error).isEmpty())
        fail(error);
    return root + u"/links_%1"_s.arg(count);
}

void waitUntil(const std::function<bool()> &done, int limitMs = 120'000)
{
    if (!BenchSupport::sleepUntil(done, limitMs))
        fail(u"timed out"_s);
}

// The same decode TurboJPEG does for a tile, and nothing else.
// Each file's time, decoded one after another on the calling thread.
QList<double> turboJpegOnThisThread(const QStringList &paths, QSize box)
{
    QList<double> seconds;
    tjhandle handle = tjInitDecompress();
    for (const QString &path : paths) {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read "_s + path);
        const QByteArray bytes = file.readAll();
        int width = 0, height = 0, subsampling = 0, colours = 0;
        tjDecompressHeader3(handle, reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), &width, &height,
                            &subsampling, &colours);
        const QSize scaled = ThumbnailDecoder::coverSize(QSize(width, height), box);
        // The smallest scaling factor that still covers the box.
        int factors = 0;
        tjscalingfactor *all = tjGetScalingFactors(&factors);
        tjscalingfactor best{1, 1};
        for (int i = 0; i < factors; ++i) {
            const int w = TJSCALED(width, all[i]);
            const int h = TJSCALED(height, all[i]);
            if (w >= scaled.width() && h >= scaled.height() && w * h < TJSCALED(width, best) * TJSCALED(height, best))
                best = all[i];
        }
        const int w = TJSCALED(width, best);
        const int h = TJSCALED(height, best);
        QImage out(w, h, QImage::Format_RGB32);
        tjDecompress2(handle, reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), out.bits(), w,
                      int(out.bytesPerLine()), h, TJPF_BGRX, TJFLAG_FASTDCT);
        seconds.append(timer.nsecsElapsed() / 1e9);
    }
    tjDestroy(handle);
    return seconds;
}

// The same on a thread of its own at the priority of the loader's workers,
// so that a busy machine slows the floor as much as what it is compared with.
QList<double> turboJpegAlone(const QStringList &paths, QSize box)
{
    QList<double> seconds;
    std::thread worker([&] {
        yieldToTheUiThread();
        seconds = turboJpegOnThisThread(paths, box);
    });
    worker.join();
    return seconds;
}

// The calling thread's processor time so far.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The same files decoded the same way on a thread per core, each thread
// taking the next file when done: TurboJPEG alone on the cores as they run
// now, a floor that also shows how well this machine runs threads side by
// side. The wall time until the last is done.
double turboJpegOnTheCores(const QStringList &paths, QSize box, int cores)
{
    std::atomic<int> next = 0;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < cores; ++i) {
        threads.emplace_back([&] {
            yieldToTheUiThread();
            for (int at = next++; at < paths.size(); at = next++)
                turboJpegOnThisThread({paths[at]}, box);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return timer.nsecsElapsed() / 1e9;
}

// The processor time so far of the process's threads named `name`, those
// still running: with KVIRL_BENCH_DEBUG, where the time of a screen went.
double threadsCpuMs(const QByteArray &name)
{
    double total = 0;
    const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
        QFile schedstat(u"/proc/self/task/%1/schedstat"_s.arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !schedstat.open(QIODevice::ReadOnly))
            continue;
        total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// When the last of the files is done if each goes whole to the core that is
// free first, longest first: no schedule of whole files does much better, and
// a screen of two large tiles can finish no sooner than the slower one.
double bestSchedule(QList<double> seconds, int cores)
{
    std::sort(seconds.begin(), seconds.end(), std::greater<>());
    std::vector<double> busy(size_t(std::max(1, cores)), 0.0);
    for (const double s : seconds)
        *std::min_element(busy.begin(), busy.end()) += s;
    return *std::max_element(busy.begin(), busy.end());
}

struct Workspace
{
    explicit Workspace(const QString &dataDir, QString folder, QSize window = QSize(1536, 864),
                       ImageLoader::Options options = Application::thumbnailLoaderOptions())
        : db(dataDir + u"/vornel_local.db"_s)
        , gallery([folder]() -> QCoro::Task<Result<std::optional<QString>>> {
            co_return std::optional<QString>(folder);
        })
        , orders(OrderService(Endpoints{}))
        , events(Endpoints{}, TokenStore(u"kvirl-bench"_s))
        , photoSets(db)
        , state(Endpoints{}, orders, photoSets)
        , thumbnails(std::move(options))
        , screen(GalleryScreen::Shared{gallery, orders, events, photoSets, state, thumbnails}, nullptr, nullptr)
    {
        // The program opens its database as it starts.
        const auto open = [this]() -> QCoro::Task<Status> { co_return co_await db.init(); };
        if (const Status opened = QCoro::waitFor(open()); !opened)
            fail(u"cannot open the database: "_s + opened.error());
        screen.resize(window);
        screen.show();
    }
    LocalDbService db;
    GalleryProvider gallery;
    OrderProvider orders;
    EventProvider events;
    PhotoSetProvider photoSets;
    GalleryState state;
    ImageLoader thumbnails;
    GalleryScreen screen;

    // The requests of the tiles in view, not the ones fetched ahead.
    QList<ImageRequest> onScreen() const
    {
        QList<ImageRequest> shown;
        ImageGrid *grid = screen.grid();
        const QRect view = grid->viewport()->rect();
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QModelIndex index = grid->model()->index(row, 0);
            if (!grid->visualRect(index).intersects(view)) {
                if (!shown.isEmpty())
                    break;
                continue;
            }
            shown.append(*grid->thumbnails()->pictureRequest(index));
        }
        return shown;
    }
};

// With KVIRL_BENCH_DEBUG set, names every event that kept the UI thread
// longer than 20 ms, and adds up the UI thread's time by event for each
// screen.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_debug)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const int type = event->type();
        // The receiver may be gone after its event (a deferred delete).
        const char *className = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const bool mine = QThread::currentThread() == thread();
        m_depth += mine;
        const bool result = QApplication::notify(receiver, event);
        m_depth -= mine;
        if (mine && m_depth == 0)
            m_cpuByEvent[QByteArray::number(type) + ' ' + className] += threadCpuMs() - cpuStart;
        if (const qint64 ms = timer.elapsed(); ms > 20) {
            const double cpuMs = threadCpuMs() - cpuStart;
            std::fprintf(stderr, "slow event %d to %s (%s): %lld ms, %.1f ms of CPU\n", type, className,
                         qPrintable(objectName), ms, cpuMs);
        }
        return result;
    }

    void resetCpuByEvent() { m_cpuByEvent.clear(); }
    // The UI thread's processor time by event since the last call.
    void printCpuByEvent()
    {
        QList<std::pair<double, QByteArray>> sorted;
        for (auto it = m_cpuByEvent.cbegin(); it != m_cpuByEvent.cend(); ++it)
            sorted.append({it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (const auto &[ms, what] : sorted)
            if (ms >= 0.5)
                std::fprintf(stderr, "    %.1f ms: event %s\n", ms, what.constData());
        m_cpuByEvent.clear();
    }

private:
    bool m_debug = qEnvironmentVariableIsSet("KVIRL_BENCH_DEBUG");
    int m_depth = 0;
    QHash<QByteArray, double> m_cpuByEvent;
};

// The first screen of a folder at one tile size, in rounds (the machine's
// speed wanders between runs by a quarter and more, so each round has its
// own floor right after it, and the medians of five are printed, the figures
// named with `name`; the first round also opens the window, so a median of
// three was the worse of the other two). Counts the files decoded more than once meanwhile: with
// `stillMs`, each round also holds the screen still that long once it is
// complete, repainting it as a window does.
struct ScreenRun
{
    QString folder;
    qsizetype count = 0;
    ThumbnailSize size = ThumbnailSize::Medium;
    QString name;
    QSize window{1536, 864};
    int rounds = 5;
    int stillMs = 0;
};

qsizetype measureScreens(const ScreenRun &run, int cores)
{
    using BenchSupport::print;
    QList<double> previews, fulls, floors, scheduleds, overFloor, overScheduled, overCores, uiCpu;
    qsizetype tiles = 0;
    qsizetype failed = 0;
    qsizetype redecodes = 0;
    for (int round = 0; round < run.rounds; ++round) {
        QTemporaryDir data;
        // Every decode counted by file and box: a second one of the same is
        // a picture the cache let go of.
        QMutex decodedMutex;
        QHash<QPair<QString, QSize>, int> decoded;
        ImageLoader::Options options = Application::thumbnailLoaderOptions();
        QElapsedTimer sinceStart;
        sinceStart.start();
        const bool debug = qEnvironmentVariableIsSet("KVIRL_BENCH_DEBUG");
        options.fileDecoder = [&, decode = options.fileDecoder](const QString &path, QSize box) {
            {
                QMutexLocker lock(&decodedMutex);
                ++decoded[qMakePair(path, box)];
            }
            const double started = sinceStart.nsecsElapsed() / 1e9;
            QImage image = decode(path, box);
            if (debug)
                std::fprintf(stderr, "  decoded %s at %dx%d: %.3f to %.3f s\n", qPrintable(QFileInfo(path).fileName()),
                             box.width(), box.height(), started, sinceStart.nsecsElapsed() / 1e9);
            return image;
        };
        if (debug && options.previewDecoder) {
            options.previewDecoder = [&, look = options.previewDecoder](const QString &path) {
                const double started = sinceStart.nsecsElapsed() / 1e9;
                QImage image = look(path);
                std::fprintf(stderr, "  first look %s: %.3f to %.3f s\n", qPrintable(QFileInfo(path).fileName()),
                             started, sinceStart.nsecsElapsed() / 1e9);
                return image;
            };
        }
        Workspace w(data.path(), run.folder, run.window, options);
        w.gallery.setThumbnailSize(run.size);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        sinceStart.restart();
        const double cpuStart = threadCpuMs();
        if (debug)
            static_cast<TimedApplication *>(qApp)->resetCpuByEvent();
        const double poolStart = debug ? threadsCpuMs("Thread (pooled)") : 0;
        const double loaderStart = debug ? threadsCpuMs("image-loader") : 0;
        QCoro::waitFor(w.gallery.selectFolder());
        if (debug)
            std::fprintf(stderr, "  folder chosen: %.3f s, UI %.1f ms\n", sinceStart.nsecsElapsed() / 1e9,
                         threadCpuMs() - cpuStart);
        waitUntil([&] { return w.screen.grid()->model()->rowCount() == run.count; });
        if (debug)
            std::fprintf(stderr, "  rows in: %.3f s, UI %.1f ms\n", sinceStart.nsecsElapsed() / 1e9,
                         threadCpuMs() - cpuStart);
        waitUntil([&] { return w.screen.grid()->model()->rowCount() == run.count && !w.onScreen().isEmpty(); });
        if (debug)
            std::fprintf(stderr, "  tiles on screen: %.3f s, UI %.1f ms\n", sinceStart.nsecsElapsed() / 1e9,
                         threadCpuMs() - cpuStart);
        // Asked anew each time: a layout settling (a scroll bar appearing)
        // changes the tiles' size and with it what they ask for.
        const auto allShow = [&](const std::function<bool(const ImageRequest &)> &shows) {
            const QList<ImageRequest> screenful = w.onScreen();
            return !screenful.isEmpty() && std::all_of(screenful.cbegin(), screenful.cend(), shows);
        };
        waitUntil([&] { return allShow([&](const ImageRequest &r) { return !w.thumbnails.image(r).isNull(); }); });
        previews << timer.nsecsElapsed() / 1e9;
        waitUntil([&] {
            return allShow([&](const ImageRequest &r) {
                const ImageLoader::State state = w.thumbnails.state(r);
                return state == ImageLoader::State::Ready || state == ImageLoader::State::Failed;
            });
        });
        const double full = timer.nsecsElapsed() / 1e9;
        uiCpu << threadCpuMs() - cpuStart;
        if (debug) {
            std::fprintf(stderr, "  pooled threads %.1f ms, loader %.1f ms of CPU\n",
                         threadsCpuMs("Thread (pooled)") - poolStart, threadsCpuMs("image-loader") - loaderStart);
            static_cast<TimedApplication *>(qApp)->printCpuByEvent();
        }
        const QList<ImageRequest> screenful = w.onScreen();
        if (run.stillMs > 0) {
            // Still: the screens around it are fetched ahead meanwhile, and
            // the window repaints now and then (a clock, a cursor blinking).
            QTimer repaint;
            QObject::connect(&repaint, &QTimer::timeout, [&] { w.screen.grid()->viewport()->update(); });
            repaint.start(100);
            QElapsedTimer still;
            still.start();
            waitUntil([&] { return still.elapsed() >= run.stillMs; });
            if (w.onScreen() != screenful)
                fail(u"the screen moved while still"_s);
        }
        {
            QMutexLocker lock(&decodedMutex);
            for (const int times : std::as_const(decoded))
                redecodes += times - 1;
        }
        QStringList paths;
        for (const ImageRequest &r : screenful)
            paths.append(r.source);
        const QList<double> alone = turboJpegAlone(paths, screenful.first().box);
        const double floor = std::accumulate(alone.cbegin(), alone.cend(), 0.0) / cores;
        const double scheduled = bestSchedule(alone, cores);
        const double onTheCores = turboJpegOnTheCores(paths, screenful.first().box, cores);
        if (qEnvironmentVariableIsSet("KVIRL_BENCH_DEBUG"))
            std::fprintf(stderr,
                         "%s round %d: previews %.3f s, full %.3f s, floor %.3f s, on the cores %.3f s, UI %.1f ms\n",
                         qPrintable(run.name), round, previews.last(), full, floor, onTheCores, uiCpu.last());
        fulls << full;
        floors << floor;
        scheduleds << scheduled;
        overFloor << full / floor;
        overScheduled << full / scheduled;
        overCores << full / onTheCores;
        tiles = screenful.size();
        failed = std::count_if(screenful.cbegin(), screenful.cend(), [&](const ImageRequest &r) {
            return w.thumbnails.state(r) == ImageLoader::State::Failed;
        });
    }
    const auto figure = [&](const char *what, const char *unit = "") {
        const QByteArray text = (QLatin1StringView(what) + u'_' + run.name + QLatin1StringView(unit)).toUtf8();
        return text;
    };
    print(figure("preview_screen", "_s"), median(previews));
    print(figure("full_screen", "_s"), median(fulls));
    print(figure("floor_screen", "_s"), median(floors));
    print(figure("full_over_floor"), median(overFloor));
    print(figure("floor_whole_files", "_s"), median(scheduleds));
    print(figure("full_over_whole_files"), median(overScheduled));
    print(figure("full_over_turbojpeg_on_the_cores"), median(overCores));
    print(figure("ui_cpu_screen", "_ms"), median(uiCpu));
    print(figure("tiles_on_screen"), double(tiles));
    print(figure("tiles_failed"), double(failed));
    return redecodes;
}

// A screen of 3840 × 2160 device pixels at twice the density, for the
// offscreen platform: the file is named to it by the environment before the
// application starts.
QString hiDpiPlatform(const QTemporaryDir &dir)
{
    const QString config = dir.filePath(u"screen.json"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(R"({"screens": [{"name": "4k", "x": 0, "y": 0, "width": 1920, "height": 1080,
                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}]})")
                < 0)
        fail(u"cannot write "_s + config);
    return u"offscreen:configfile="_s + config;
}

} // namespace

using BenchSupport::print;

int main(int argc, char *argv[])
{
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // The high-density section runs in a process of its own: a screen's
    // density is fixed before the application starts.
    QTemporaryDir platformDir;
    if (only == u"dpr2")
        qputenv("QT_QPA_PLATFORM", hiDpiPlatform(platformDir).toLocal8Bit());
    TimedApplication app(argc, argv);
    // As the program sets itself up, memory keeping included.
    Application::prepareProcess();
    const QString root = QDir::currentPath() + u"/build-bench/thumbnail-photos"_s;
    std::fprintf(stderr, "preparing %s ...\n", qPrintable(root));
    const QString folder2k = folderOf(root, 2000);
    const QString folder10k = folderOf(root, 10000);
    const int cores = QThread::idealThreadCount();
    print("cores", cores);

    const std::array<std::pair<ThumbnailSize, const char *>, 3> sizes{
            {{ThumbnailSize::Small, "small"}, {ThumbnailSize::Medium, "medium"}, {ThumbnailSize::Large, "large"}}};
    for (const auto &[size, name] : sizes) {
        if (!only.isEmpty() && only != u"screens")
            break;
        measureScreens({folder2k, 2000, size, QString::fromLatin1(name)}, cores);
    }

    // On a 4K screen at twice the density, the window filling it: tiles
    // decoded at device pixels, and a still screen never decoded twice, with
    // medium tiles and with the largest.
    if (only == u"dpr2") {
        if (!qFuzzyCompare(app.devicePixelRatio(), 2.0))
            fail(u"the screen's device pixel ratio is %1, not 2"_s.arg(app.devicePixelRatio()));
        const QSize window(1920, 1080);
        qsizetype redecodes =
                measureScreens({folder2k, 2000, ThumbnailSize::Medium, u"medium_dpr2"_s, window, 5, 1500}, cores);
        redecodes += measureScreens({folder2k, 2000, ThumbnailSize::Large, u"large_dpr2"_s, window, 1, 1500}, cores);
        print("redecodes_while_still_dpr2", double(redecodes));
    }

    // A camera's thumbnail stretched over a large tile as its first look, by
    // the loader's own enlarging and by Qt's smooth transformation.
    if (only.isEmpty() || only == u"looks") {
        QImage thumbnail(160, 107, QImage::Format_RGB32);
        for (int y = 0; y < thumbnail.height(); ++y)
            for (int x = 0; x < thumbnail.width(); ++x)
                thumbnail.setPixel(x, y, qRgb(x, (x * y) % 256, y * 2));
        const QSize tile(1104, 736);
        QList<double> ours, qt;
        for (int i = 0; i < 21; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QImage a = enlarged(thumbnail, tile);
            ours << timer.nsecsElapsed() / 1e6;
            timer.restart();
            const QImage b = thumbnail.scaled(tile, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            qt << timer.nsecsElapsed() / 1e6;
            if (a.size() != tile || b.size() != tile)
                fail(u"a first look came out at the wrong size"_s);
        }
        print("first_look_large_ms", median(ours));
        print("first_look_large_qt_smooth_ms", median(qt));
        print("first_look_large_over_qt", median(ours) / median(qt));
    }

    // A card copied into the open folder: 200 photos (hard links) in bursts
    // of 20 every 100 ms, from the first file to the last new tile shown,
    // with a heartbeat that notes the longest gap the UI thread left.
    if (only.isEmpty() || only == u"cardcopy") {
        QTemporaryDir data;
        const QString card = data.filePath(u"card"_s);
        QDir().mkpath(card);
        const QStringList sources = QDir(folder2k).entryList({u"*.jpg"_s}, QDir::Files, QDir::Name).mid(0, 200);
        if (sources.size() < 200)
            fail(u"the folder of 2,000 holds too few photos"_s);
        Workspace w(data.path(), card);
        QCoro::waitFor(w.gallery.selectFolder());
        QCoreApplication::processEvents();
        QElapsedTimer beat;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
        int linked = 0;
        const auto copyBurst = [&] {
            for (int i = 0; i < 20 && linked < sources.size(); ++i, ++linked) {
                const QByteArray from = QFile::encodeName(folder2k + u'/' + sources.at(linked));
                const QByteArray to = QFile::encodeName(card + u"/CARD_"_s + sources.at(linked));
                if (::link(from.constData(), to.constData()) != 0)
                    fail(u"cannot link a photo into the card folder"_s);
            }
        };
        QTimer copier;
        copier.setInterval(100);
        QObject::connect(&copier, &QTimer::timeout, copyBurst);
        QElapsedTimer timer;
        timer.start();
        beat.start();
        heartbeat.start();
        copier.start();
        copyBurst();
        waitUntil([&] {
            if (w.screen.grid()->model()->rowCount() != 200)
                return false;
            const QList<ImageRequest> screenful = w.onScreen();
            return !screenful.isEmpty()
                    && std::all_of(screenful.cbegin(), screenful.cend(),
                                   [&](const ImageRequest &r) { return !w.thumbnails.image(r).isNull(); });
        });
        const double seconds = timer.nsecsElapsed() / 1e9;
        heartbeat.stop();
        copier.stop();
        print("card_copy_200_s", seconds);
        print("card_copy_max_ui_stall_ms", double(longest));
    }

    // A scroll through the whole grid, a screen every frame, with a
    // heartbeat that notes the longest gap the UI thread left.
    if (only.isEmpty() || only == u"scroll") {
        QTemporaryDir data;
        Workspace w(data.path(), folder2k);
        QCoro::waitFor(w.gallery.selectFolder());
        waitUntil([&] { return w.screen.grid()->model()->rowCount() == 2000; });
        QScrollBar *bar = w.screen.grid()->verticalScrollBar();
        QElapsedTimer beat;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setInterval(2);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
        beat.start();
        heartbeat.start();
        QElapsedTimer frame;
        frame.start();
        while (bar->value() < bar->maximum()) {
            if (frame.elapsed() >= 16) {
                frame.restart();
                bar->setValue(bar->value() + w.screen.grid()->viewport()->height() / 2);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        heartbeat.stop();
        print("max_ui_stall_ms", double(longest));
    }

    // One tap in the 10,000-photo folder with an order chosen.
    if (only.isEmpty() || only == u"tap") {
        QTemporaryDir data;
        Workspace w(data.path(), folder10k);
        QCoro::waitFor(w.gallery.selectFolder());
        waitUntil([&] { return w.screen.grid()->model()->rowCount() == 10000; });
        // An order to tap photos into, as the panel would choose it.
        const auto order = Order::fromApiJson(Json::parse(R"({"order_id": 1, "event_id": 1, "order_status_id": 1})"));
        w.orders.selectOrder(*order);
        // The screen settled first, so the taps measure the taps and not the
        // pictures still arriving.
        waitUntil([&] {
            const QList<ImageRequest> screenful = w.onScreen();
            return !screenful.isEmpty()
                    && std::all_of(screenful.cbegin(), screenful.cend(), [&](const ImageRequest &r) {
                           return w.thumbnails.state(r) == ImageLoader::State::Ready;
                       });
        });
        QCoreApplication::processEvents();
        ImageGrid *grid = w.screen.grid();
        const int visible = int(w.onScreen().size());
        struct Taps
        {
            QList<double> wall, cpu;
        };
        // Taps on the tiles in view in turn, marking then unmarking.
        int tapped = 0;
        const auto tapTiles = [&](int count) {
            Taps taps;
            for (int i = 0; i < count; ++i, ++tapped) {
                const int row = tapped % visible;
                const bool marks = (tapped / visible) % 2 == 0;
                const QModelIndex index = grid->model()->index(row, 0);
                QElapsedTimer timer;
                timer.start();
                const double cpuStart = threadCpuMs();
                Q_EMIT grid->tapped(row);
                // The tap's own work, the deferred toggle, then the tile
                // painted anew, here and now rather than whenever the window
                // is drawn.
                QCoreApplication::processEvents();
                grid->viewport()->repaint(grid->visualRect(index));
                taps.wall << timer.nsecsElapsed() / 1e6;
                taps.cpu << threadCpuMs() - cpuStart;
                if (qEnvironmentVariableIsSet("KVIRL_BENCH_DEBUG"))
                    std::fprintf(stderr, "tap %d: %.2f ms, %.2f ms of CPU\n", tapped, taps.wall.last(),
                                 taps.cpu.last());
                if (index.data(ImageThumbnail::SelectedRole).toBool() != marks)
                    fail(u"a tap did not toggle its photo"_s);
            }
            return taps;
        };
        // The first taps come the moment the screen has settled, before the
        // grid has had a moment's stillness to paint ahead what they show.
        const Taps atOnce = tapTiles(visible);
        // Then as a person taps: after a look at the screen, a tap a little
        // after another.
        QList<double> wall, cpu;
        for (int i = 0; i < 20; ++i) {
            QEventLoop pause;
            QTimer::singleShot(i == 0 ? 500 : 250, &pause, &QEventLoop::quit);
            pause.exec();
            const Taps one = tapTiles(1);
            wall << one.wall;
            cpu << one.cpu;
        }
        print("tap_ui_ms", *std::max_element(wall.cbegin(), wall.cend()));
        print("tap_ui_median_ms", median(wall));
        print("tap_ui_cpu_median_ms", median(cpu));
        print("tap_at_once_ui_ms", *std::max_element(atOnce.wall.cbegin(), atOnce.wall.cend()));
        print("tap_at_once_ui_cpu_median_ms", median(atOnce.cpu));
    }
    // A folder of 10,000 photos: from choosing it to the first screen of
    // embedded previews, then a drag of the scroll bar from top to bottom and
    // back, a step every frame, with the longest the UI thread was held from
    // the choice on.
    if (only.isEmpty() || only == u"10k") {
        QList<double> firstPreviews;
        double longestStall = 0;
        double busiest = 0;
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir data;
            Workspace w(data.path(), folder10k);
            QCoreApplication::processEvents();
            BenchSupport::Heartbeat heartbeat;
            heartbeat.start();
            QElapsedTimer timer;
            timer.start();
            startTask(w.gallery.selectFolder());
            waitUntil([&] {
                if (w.screen.grid()->model()->rowCount() != 10000)
                    return false;
                const QList<ImageRequest> screenful = w.onScreen();
                return !screenful.isEmpty()
                        && std::all_of(screenful.cbegin(), screenful.cend(),
                                       [&](const ImageRequest &r) { return !w.thumbnails.image(r).isNull(); });
            });
            firstPreviews << timer.nsecsElapsed() / 1e9;
            QScrollBar *bar = w.screen.grid()->verticalScrollBar();
            const int steps = 150;
            for (int i = 1; i <= 2 * steps; ++i) {
                QEventLoop frame;
                QTimer::singleShot(16, &frame, &QEventLoop::quit);
                frame.exec();
                const int at = i <= steps ? i : 2 * steps - i;
                bar->setValue(int(qint64(bar->maximum()) * at / steps));
            }
            QEventLoop settle;
            QTimer::singleShot(100, &settle, &QEventLoop::quit);
            settle.exec();
            heartbeat.stop();
            longestStall = std::max(longestStall, heartbeat.longestGapMs());
            busiest = std::max(busiest, heartbeat.busiestGapMs());
        }
        print("first_previews_10k_s", median(firstPreviews));
        print("max_ui_stall_10k_ms", longestStall);
        print("max_ui_busy_10k_ms", busiest);
    }

    if (only.isEmpty()) {
        // The high-density section, in a process of its own; its figures
        // come out with these.
        QProcess dpr2;
        dpr2.setProcessChannelMode(QProcess::ForwardedChannels);
        dpr2.start(QCoreApplication::applicationFilePath(), {u"dpr2"_s, u"within"_s});
        if (!dpr2.waitForFinished(-1) || dpr2.exitStatus() != QProcess::NormalExit || dpr2.exitCode() != 0)
            fail(u"the high-density section could not measure"_s);
    }
    // A process started from this one counts this one's peak as its own
    // (Linux keeps it across exec), so the part run within says nothing.
    if (only != u"dpr2")
        print("peak_rss_mb", BenchSupport::peakRssMb());
    else if (argc < 3)
        print("peak_rss_dpr2_mb", BenchSupport::peakRssMb());
    return 0;
}
