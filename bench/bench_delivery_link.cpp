// A delivery over an uplink of a real size: one order of camera photos
// (8 of about 8 MB by default) sent at 5 Mbit/s. Run by `scripts/bench
// delivery_link`, which starts it inside a private network namespace whose
// loopback is shaped to that rate and serves nginx as a second bucket; on its
// own it refuses to measure.
//
// Rounds, each against a stand-in backend of its own (run as its own process,
// with a fresh bucket folder) and a delivery in a process of its own:
//  - the run's own lane count and then 10 lanes, with bucket uploads not
//    retried, so that what the queue alone does to the uploads shows;
//  - the run's own lane count with retries, nginx as the bucket (storing the
//    PUTs into the stand-in's bucket folder, where registration looks).
// Per round: failed photos (not registered), the wall time against its floor
// (the bytes that reached the bucket at the shaped rate), objects in the
// bucket that no registration names, and the longest stall of the UI thread
// (a 2 ms heartbeat timer). An idle process's heartbeat meanwhile and the
// load average tell how much of a stall the machine's other work caused. The
// headline wall-over-floor is the nginx round's, the delivery as the product
// makes it; orphans are added up over the rounds.
//
// Overrides for quick trials, from the environment: KVIRL_LINK_PHOTOS (at
// least 5), KVIRL_LINK_RATE_MBIT (the script shapes the link with it too),
// KVIRL_LINK_LANES (comma-separated counts, "default" for the run's own).
#include "bench_support.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString s_order = u"1002"_s;
constexpr int s_maxDistinct = 24;
// What a round may take beyond its expected floor, and what the whole run
// may take with the numbers (the benchmark must end within 12 min).
constexpr double s_roundSlack = 2.5;
constexpr double s_roundExtraS = 90;
constexpr double s_runBudgetS = 690;
constexpr double s_runSlack = 1.5;

using BenchSupport::print;

QProcess *s_backend = nullptr;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_delivery_link: could not measure: %s\n", qPrintable(why));
    if (s_backend)
        s_backend->kill(); // it must not outlive the benchmark
    std::exit(1);
}

Endpoints endpointsAt(const QString &base)
{
    return Endpoints{base + u"/api/my-party"_s,   base + u"/api/my-events"_s,    base + u"/functions/orders"_s,
                     base + u"/functions/otp"_s,  base + u"/functions/photos"_s, base + u"/functions/photo-sets"_s,
                     u"kvirl_test_bot"_s};
}

void waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            fail(u"timed out"_s);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// In a process of its own: one delivery of the photos in `folder`, with
// `lanes` photos in flight (0: the run's own count). The last line printed
// holds the figures.
int deliver(const QString &base, const QString &folder, int lanes, bool retries)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({u"*.jpg"_s}, QDir::Files, QDir::Name))
        paths << folder + u'/' + name;
    QTemporaryDir dir;
    const Endpoints endpoints = endpointsAt(base);
    LocalDbService db(dir.filePath(u"vornel_local.db"_s));
    for (const QString &path : paths)
        db.upsertLink(s_order, path, 0);
    PhotoSetProvider photoSets(db);
    QCoro::waitFor(photoSets.loadPhotoSets());
    OrderProvider orders{OrderService(endpoints)};
    orders.setEventId(u"1"_s);
    waitUntil([&] { return !orders.isLoading() && !orders.orders().isEmpty(); }, 60'000);
    GalleryProvider gallery{GalleryProvider::FolderPicker()};
    DeliveryRun run(endpoints, orders, photoSets, gallery, {}, DemoImage::prepare);
    if (lanes > 0)
        run.setMaxPhotosInFlight(lanes);
    run.setUploadRetries(retries);
    std::optional<DeliveryResults> results;
    QString alert;
    QObject::connect(&run, &DeliveryRun::resultsReady, [&results](const DeliveryResults &r) { results = r; });
    QObject::connect(&run, &DeliveryRun::alertRequested,
                     [&alert](const QString &, const QString &text, const QString &) { alert = text; });

    BenchSupport::Heartbeat heartbeat;

    QElapsedTimer wall;
    wall.start();
    heartbeat.start();
    QCoro::waitFor(run.run({s_order}));
    heartbeat.stop();
    const double wallS = wall.nsecsElapsed() / 1e9;
    if (!alert.isEmpty())
        fail(u"the run stopped with an alert: "_s + alert);
    const Json *result = results ? results->find(s_order) : nullptr;
    if (!result || !result->is_object())
        fail(u"the delivery gave no result for the order"_s);
    // A registration that did not succeed delivered none of its photos.
    const qint64 registered = result->value("success", false) ? result->value("uploaded", qint64(0)) : 0;
    std::printf("wall %.6f stall %.6f failed %lld\n", wallS, heartbeat.longestGapMs(),
                static_cast<long long>(paths.size() - registered));
    std::fflush(stdout);
    return 0;
}

struct Settings
{
    int photos = 8;
    double rateMbit = 5;
    QList<int> lanes{0, 10}; // 0: the run's own count
    QString nginxUrl;
    QString nginxData;
};

Settings settingsFromEnvironment()
{
    Settings settings;
    if (const QByteArray value = qgetenv("KVIRL_LINK_PHOTOS"); !value.isEmpty()) {
        bool ok = false;
        settings.photos = value.toInt(&ok);
        if (!ok || settings.photos < DeliveryRun::minimumPhotos || settings.photos > 2000)
            fail(u"KVIRL_LINK_PHOTOS must be a whole number from %1 to 2000"_s.arg(DeliveryRun::minimumPhotos));
    }
    if (const QByteArray value = qgetenv("KVIRL_LINK_RATE_MBIT"); !value.isEmpty()) {
        bool ok = false;
        settings.rateMbit = value.toDouble(&ok);
        if (!ok || settings.rateMbit <= 0 || settings.rateMbit > 10'000)
            fail(u"KVIRL_LINK_RATE_MBIT must be a positive number of Mbit/s"_s);
    }
    if (const QByteArray value = qgetenv("KVIRL_LINK_LANES"); !value.isEmpty()) {
        settings.lanes.clear();
        for (const QByteArray &item : value.split(',')) {
            bool ok = item.trimmed() == "default";
            const int lanes = ok ? 0 : item.trimmed().toInt(&ok);
            if (!ok || lanes < 0 || lanes > 100 || settings.lanes.contains(lanes))
                fail(u"KVIRL_LINK_LANES must list distinct counts from 1 to 100 or \"default\""_s);
            settings.lanes << lanes;
        }
    }
    settings.nginxUrl = qEnvironmentVariable("KVIRL_LINK_NGINX_URL");
    settings.nginxData = qEnvironmentVariable("KVIRL_LINK_NGINX_DATA");
    if (settings.nginxUrl.isEmpty() || settings.nginxData.isEmpty())
        fail(u"no shaped link: run it as `scripts/bench delivery_link`"_s);
    return settings;
}

struct Round
{
    QString name;   // as it appears in the figures' names
    int lanes = 0;  // 0: the run's own count
    bool retries = false;
    bool nginx = false;
};

struct RoundFigures
{
    double wallS = 0;
    double stallMs = 0;
    double idleStallMs = 0; // of an idle process meanwhile
    int failedPhotos = 0;
    qint64 bucketBytes = 0;
    int objects = 0;
    int orphans = 0;
};

// Starts the stand-in on `dataDir`, its console going to a file there; the
// base URL it serves.
QString startBackend(QProcess &backend, const QString &dataDir, const QString &console, const QString &bucketUrl)
{
    backend.setStandardOutputFile(console);
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{u"--port"_s, u"0"_s, u"--data"_s, dataDir};
    if (!bucketUrl.isEmpty())
        arguments << u"--bucket-url"_s << bucketUrl;
    s_backend = &backend;
    backend.start(QStringLiteral(KVIRL_DEMO_BACKEND), arguments);
    QString base;
    waitUntil([&] {
        QFile file(console);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const qsizetype at = text.indexOf("http://");
        if (at >= 0 && text.indexOf('\n', at) > at)
            base = QString::fromUtf8(text.mid(at, text.indexOf('\n', at) - at)).trimmed();
        if (backend.state() == QProcess::NotRunning)
            fail(u"the stand-in backend did not start"_s);
        return !base.isEmpty();
    }, 30'000);
    return base;
}

void stopBackend(QProcess &backend)
{
    backend.terminate();
    if (!backend.waitForFinished(10'000))
        backend.kill();
    s_backend = nullptr;
}

// The object keys that registrations named, from the stand-in's console.
QSet<QString> registeredKeys(const QString &console)
{
    QFile file(console);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"cannot read the stand-in's console"_s);
    static const QRegularExpression line(u"^Фото \\d+ заказа \\S+: (\\S+) (\\S+)$"_s,
                                         QRegularExpression::MultilineOption);
    QSet<QString> keys;
    for (auto it = line.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        keys << match.captured(1) << match.captured(2);
    }
    return keys;
}

RoundFigures runRound(const Round &round, const Settings &settings, const QString &folder,
                      const QString &logDir, double limitS)
{
    // The stand-in's console stays in here: it shows its sign-in code.
    QTemporaryDir scratch;
    const QString dataDir = round.nginx ? settings.nginxData : scratch.filePath(u"data"_s);
    const QString bucket = dataDir + u"/bucket"_s;
    if (QDir(bucket).exists() && !QDir(bucket).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        fail(u"the bucket folder is not empty before the round: "_s + bucket);
    const QString console = scratch.filePath(u"console.txt"_s);
    QProcess backend;
    const QString base = startBackend(backend, dataDir, console, round.nginx ? settings.nginxUrl : QString());

    QProcess child;
    const QString childLog = logDir + u"/delivery_"_s + round.name + u".log"_s;
    child.setStandardOutputFile(childLog);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::fprintf(stderr, "round %s: delivering (log %s) ...\n", qPrintable(round.name), qPrintable(childLog));
    child.start(QCoreApplication::applicationFilePath(),
                {u"--deliver"_s, base, folder, QString::number(round.lanes), round.retries ? u"1"_s : u"0"_s});
    RoundFigures figures;
    // This process does nothing else meanwhile, so the longest gap of its own
    // heartbeat is what the machine's load alone costs a UI thread: the
    // baseline for the delivery's stalls.
    BenchSupport::Heartbeat heartbeat;
    QElapsedTimer sinceStart;
    sinceStart.start();
    heartbeat.start();
    while (child.state() != QProcess::NotRunning) {
        if (sinceStart.elapsed() > limitS * 1000) {
            child.kill();
            child.waitForFinished(10'000);
            fail(u"round %1 took longer than %2 s"_s.arg(round.name).arg(limitS, 0, 'f', 0));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    heartbeat.stop();
    figures.idleStallMs = heartbeat.longestGapMs();
    // Registration answers come before the run ends, so the console is
    // complete once the stand-in is stopped.
    stopBackend(backend);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail(u"the delivery of round %1 failed (see %2)"_s.arg(round.name, childLog));

    QFile log(childLog);
    if (!log.open(QIODevice::ReadOnly))
        fail(u"cannot read "_s + childLog);
    const QByteArray out = log.readAll();
    const QByteArray last = out.mid(out.lastIndexOf("wall "));
    if (std::sscanf(last.constData(), "wall %lf stall %lf failed %d", &figures.wallS, &figures.stallMs,
                    &figures.failedPhotos) != 3)
        fail(u"unreadable figures in "_s + childLog);

    const QSet<QString> registered = registeredKeys(console);
    QDirIterator it(bucket, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo object(it.next());
        ++figures.objects;
        figures.bucketBytes += object.size();
        if (!registered.contains(QDir(bucket).relativeFilePath(object.filePath())))
            ++figures.orphans;
    }
    return figures;
}

// The machine's one-minute load average, -1 when it cannot be read.
double loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? file.readLine(64).split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == u"--deliver")
        return deliver(args[2], args[3], args[4].toInt(), args[5] == u"1");

    const Settings settings = settingsFromEnvironment();
    const double bytesPerS = settings.rateMbit * 1e6 / 8;

    const QString root = QDir::currentPath() + u"/build-bench/delivery-link-photos"_s;
    std::fprintf(stderr, "preparing %s ...\n", qPrintable(root));
    QString error;
    const QString folderName = u"order_%1"_s.arg(settings.photos);
    const QStringList paths = BenchSupport::linkedPhotos(root, folderName, settings.photos,
                                                         std::min(settings.photos, s_maxDistinct), &error);
    if (paths.isEmpty())
        fail(error);
    qint64 photoBytes = 0;
    for (const QString &path : paths)
        photoBytes += QFileInfo(path).size();

    QList<Round> rounds;
    for (const int lanes : settings.lanes)
        rounds << Round{lanes > 0 ? u"lanes%1"_s.arg(lanes) : u"lanes_default"_s, lanes, false, false};
    rounds << Round{u"nginx"_s, 0, true, true};

    // The originals alone at the shaped rate; demo copies and headers add a
    // little. A round that takes far longer has hung.
    const double expectedS = photoBytes / bytesPerS;
    const double roundLimitS = s_roundSlack * expectedS + s_roundExtraS;
    const double runBudgetS = std::max(s_runBudgetS, s_runSlack * expectedS * rounds.size() + s_roundExtraS);
    QElapsedTimer sinceStart;
    sinceStart.start();

    const QString logDir = root + u"/logs"_s;
    QDir().mkpath(logDir);
    print("link_rate_mbit", settings.rateMbit);
    print("link_photos", settings.photos);
    print("link_photo_mb", photoBytes / 1e6 / settings.photos);
    print("link_cores", QThread::idealThreadCount());
    // Other work on the machine shows in the stalls; this says how much.
    print("link_load_average_before", loadAverage());

    int totalOrphans = 0;
    double maxStallMs = 0;
    double maxIdleStallMs = 0;
    double headlineRatio = 0;
    for (const Round &round : std::as_const(rounds)) {
        const double remainingS = runBudgetS - sinceStart.elapsed() / 1000.0;
        if (remainingS <= 0)
            fail(u"the run took longer than %1 s"_s.arg(runBudgetS, 0, 'f', 0));
        const RoundFigures figures = runRound(round, settings, root + u'/' + folderName, logDir,
                                              std::min(roundLimitS, remainingS));
        const double floorS = figures.bucketBytes / bytesPerS;
        // Nothing in the bucket: no floor, and the ratio reads as infinite.
        const double ratio = floorS > 0 ? figures.wallS / floorS : std::numeric_limits<double>::infinity();
        const auto figure = [&round](const char *name, double value) {
            print((QByteArray(name) + '_' + round.name.toLatin1()).constData(), value);
        };
        figure("link_failed_photos", figures.failedPhotos);
        figure("link_wall_s", figures.wallS);
        figure("link_bucket_mb", figures.bucketBytes / 1e6);
        figure("link_floor_s", floorS);
        figure("link_wall_over_floor", ratio);
        figure("link_objects", figures.objects);
        figure("link_orphan_uploads", figures.orphans);
        figure("link_ui_stall_ms", figures.stallMs);
        figure("link_idle_stall_ms", figures.idleStallMs);
        totalOrphans += figures.orphans;
        maxStallMs = std::max(maxStallMs, figures.stallMs);
        maxIdleStallMs = std::max(maxIdleStallMs, figures.idleStallMs);
        if (round.nginx)
            headlineRatio = ratio;
    }

    print("link_wall_over_floor", headlineRatio);
    print("link_orphan_uploads", totalOrphans);
    print("max_ui_stall_ms", maxStallMs);
    print("max_idle_stall_ms", maxIdleStallMs);
    print("link_load_average", loadAverage());
    print("link_run_s", sinceStart.elapsed() / 1000.0);
    return 0;
}
