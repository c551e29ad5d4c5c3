// A delivery over an uplink of a real size: one order of camera photos
// (8 of about 8 MB by default) sent at 5 Mbit/s. Run by `scripts/bench
// delivery_link`, which starts it inside a private network namespace whose
// loopback is shaped to that rate and serves nginx as a second bucket; on its
// own it refuses to measure.
//
// Rounds, each against a stand-in backend of its own (run as its own process,
// with a fresh bucket folder) and a delivery in a process of its own
// (LinkChild), each setting the link's rate before it starts:
//  - the run's own lane count and then 10 lanes, with bucket uploads not
//    retried, so that what the queue alone does to the uploads shows;
//  - the run's own lane count with retries, nginx as the bucket (storing the
//    PUTs into the stand-in's bucket folder, where registration looks);
//  - at 2 Mbit/s, how long the bar stands still once the upload status
//    shows: from the first progress whose status says the photos are being
//    uploaded to the first whose bytes sent are above nought;
//  - the stand-in holding the request for upload slots 90 s, the stop
//    pressed 3 s in: from requestStop() to the results;
//  - the photographer working while the order goes out (LinkWork): taps on
//    tiles of another order and scrolls through a folder of 400 photos, in
//    the delivering process.
// Per delivering round: failed photos (not registered), the wall time against
// its floor (the bytes that reached the bucket at the shaped rate), objects
// in the bucket that no registration names, and the longest stall of the UI
// thread (a 2 ms heartbeat timer). An idle process's heartbeat meanwhile and
// the load average tell how much of a stall the machine's other work caused.
// The headline wall-over-floor is the nginx round's, the delivery as the
// product makes it; orphans are added up over the rounds.
//
// Overrides for quick trials, from the environment: KVIRL_LINK_PHOTOS (at
// least 5), KVIRL_LINK_RATE_MBIT (the script shapes the link with it too),
// KVIRL_LINK_LANES (comma-separated counts, "default" for the run's own),
// KVIRL_LINK_ROUNDS (comma-separated: lanes, nginx, first, stop, work).
#include "bench_support.h"
#include "delivery/delivery_run.h"
#include "link_child.h"
#include "link_support.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_maxDistinct = 24;
// The folder the working round's gallery shows; its order is its first
// photos.
constexpr int s_galleryPhotos = 400;
constexpr double s_firstProgressRateMbit = 2;
// What a delivering round may take beyond its expected floor; the rounds
// that stop early have limits of their own (the stop round's hold is 90 s).
constexpr double s_roundSlack = 2.5;
constexpr double s_roundExtraS = 90;
constexpr double s_firstRoundLimitS = 180;
constexpr double s_stopRoundLimitS = 150;
constexpr double s_workRoundExtraS = 180;
// The whole run must end within 15 minutes with the default numbers; a
// trial with more photos or a slower link gets more.
constexpr double s_runBudgetS = 900;
constexpr double s_runSlack = 1.5;
constexpr double s_runExtraS = 240;

using BenchSupport::print;
using LinkBench::fail;

struct Settings
{
    int photos = 8;
    double rateMbit = 5;
    QList<int> lanes{0, 10}; // 0: the run's own count
    QStringList rounds{u"lanes"_s, u"nginx"_s, u"first"_s, u"stop"_s, u"work"_s};
    QString nginxUrl;
    QString nginxData;
    QString linkScript;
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
    if (const QString value = qEnvironmentVariable("KVIRL_LINK_ROUNDS"); !value.isEmpty()) {
        const QStringList known = settings.rounds;
        settings.rounds = value.split(u',', Qt::SkipEmptyParts);
        for (QString &round : settings.rounds) {
            round = round.trimmed();
            if (!known.contains(round))
                fail(u"KVIRL_LINK_ROUNDS names rounds of: "_s + known.join(u", "_s));
        }
    }
    settings.nginxUrl = qEnvironmentVariable("KVIRL_LINK_NGINX_URL");
    settings.nginxData = qEnvironmentVariable("KVIRL_LINK_NGINX_DATA");
    settings.linkScript = qEnvironmentVariable("KVIRL_LINK_SCRIPT");
    if (settings.nginxUrl.isEmpty() || settings.nginxData.isEmpty() || settings.linkScript.isEmpty())
        fail(u"no shaped link: run it as `scripts/bench delivery_link`"_s);
    return settings;
}

struct Round
{
    QString name; // as it appears in the figures' names
    QString mode; // LinkChild's
    double rateMbit = 0;
    QString folder;
    int lanes = 0; // 0: the run's own count
    bool retries = true;
    bool nginx = false;
    double limitS = 0;
};

struct RoundFigures
{
    LinkBench::Figures child;
    double idleStallMs = 0; // of an idle process meanwhile
    qint64 bucketBytes = 0;
    int objects = 0;
    int orphans = 0;
};

// The link shaped to `rateMbit` by the script that made it.
void shapeLink(const Settings &settings, double rateMbit)
{
    QProcess tc;
    tc.setProcessChannelMode(QProcess::ForwardedChannels);
    tc.start(u"bash"_s, {settings.linkScript, u"--rate"_s, QString::number(rateMbit)});
    if (!tc.waitForFinished(30'000) || tc.exitStatus() != QProcess::NormalExit || tc.exitCode() != 0)
        fail(u"cannot shape the link to %1 Mbit/s"_s.arg(rateMbit));
}

// Starts the stand-in on `dataDir`, its console going to a file there; the
// base URL it serves.
QString startBackend(QProcess &backend, const QString &dataDir, const QString &console, const QString &bucketUrl)
{
    backend.setStandardOutputFile(console);
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{u"--port"_s, u"0"_s, u"--data"_s, dataDir};
    if (!bucketUrl.isEmpty())
        arguments << u"--bucket-url"_s << bucketUrl;
    LinkBench::backendToKill() = &backend;
    backend.start(QStringLiteral(KVIRL_DEMO_BACKEND), arguments);
    QString base;
    LinkBench::waitUntil(
            [&] {
                base = BenchSupport::standInAddress(console);
                if (backend.state() == QProcess::NotRunning)
                    fail(u"the stand-in backend did not start"_s);
                return !base.isEmpty();
            },
            30'000, u"the stand-in backend"_s);
    return base;
}

void stopBackend(QProcess &backend)
{
    backend.terminate();
    if (!backend.waitForFinished(10'000))
        backend.kill();
    LinkBench::backendToKill() = nullptr;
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

RoundFigures runRound(const Round &round, const Settings &settings, const QString &logDir, double limitS)
{
    shapeLink(settings, round.rateMbit);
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
    std::fprintf(stderr, "round %s at %g Mbit/s (log %s) ...\n", qPrintable(round.name), round.rateMbit,
                 qPrintable(childLog));
    const LinkChild::Args args{round.mode, base, round.folder, settings.photos, round.lanes, round.retries};
    child.start(QCoreApplication::applicationFilePath(), LinkChild::arguments(args));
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
        fail(u"round %1 failed (see %2)"_s.arg(round.name, childLog));

    QFile log(childLog);
    if (!log.open(QIODevice::ReadOnly))
        fail(u"cannot read "_s + childLog);
    const std::optional<LinkBench::Figures> childFigures = LinkBench::readFigures(log.readAll());
    if (!childFigures)
        fail(u"unreadable figures in "_s + childLog);
    figures.child = *childFigures;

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

// A figure of the round's process; the round could not measure without it.
double childFigure(const RoundFigures &figures, const Round &round, const QString &name)
{
    const auto it = figures.child.constFind(name);
    if (it == figures.child.cend())
        fail(u"round %1 gave no %2"_s.arg(round.name, name));
    return *it;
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
    QApplication app(argc, argv);
    if (const std::optional<LinkChild::Args> child = LinkChild::parse(app.arguments()))
        return LinkChild::run(*child);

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
    const QString orderFolder = root + u'/' + folderName;
    // The gallery's first photos are the order's, made from the same
    // distinct photos, so its delivery weighs the same.
    const QString galleryName = u"gallery_%1"_s.arg(std::max(settings.photos, s_galleryPhotos));
    if (settings.rounds.contains(u"work"_s)
        && BenchSupport::linkedPhotos(root, galleryName, std::max(settings.photos, s_galleryPhotos),
                                      std::min(settings.photos, s_maxDistinct), &error)
                   .isEmpty())
        fail(error);

    // The originals alone at the shaped rate; demo copies and headers add a
    // little. A round that takes far longer has hung.
    const double expectedS = photoBytes / bytesPerS;
    const double roundLimitS = s_roundSlack * expectedS + s_roundExtraS;
    QList<Round> rounds;
    if (settings.rounds.contains(u"lanes"_s)) {
        for (const int lanes : settings.lanes)
            rounds << Round{lanes > 0 ? u"lanes%1"_s.arg(lanes) : u"lanes_default"_s,
                            u"deliver"_s,
                            settings.rateMbit,
                            orderFolder,
                            lanes,
                            false,
                            false,
                            roundLimitS};
    }
    if (settings.rounds.contains(u"nginx"_s))
        rounds << Round{u"nginx"_s, u"deliver"_s, settings.rateMbit, orderFolder, 0, true, true, roundLimitS};
    if (settings.rounds.contains(u"first"_s))
        rounds << Round{u"first"_s, u"first"_s, s_firstProgressRateMbit, orderFolder, 0,
                        true,       false,      s_firstRoundLimitS};
    if (settings.rounds.contains(u"stop"_s))
        rounds << Round{u"stop"_s, u"stop"_s, settings.rateMbit, orderFolder, 0, true, false, s_stopRoundLimitS};
    if (settings.rounds.contains(u"work"_s))
        rounds << Round{u"work"_s,
                        u"work"_s,
                        settings.rateMbit,
                        root + u'/' + galleryName,
                        0,
                        true,
                        false,
                        roundLimitS + s_workRoundExtraS};
    const auto delivering = std::count_if(rounds.cbegin(), rounds.cend(), [](const Round &round) {
        return round.mode == u"deliver" || round.mode == u"work";
    });
    const double runBudgetS = std::max(s_runBudgetS, s_runSlack * expectedS * double(delivering) + s_runExtraS);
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
    std::optional<double> headlineRatio;
    for (const Round &round : std::as_const(rounds)) {
        const double remainingS = runBudgetS - sinceStart.elapsed() / 1000.0;
        if (remainingS <= 0)
            fail(u"the run took longer than %1 s"_s.arg(runBudgetS, 0, 'f', 0));
        const RoundFigures figures = runRound(round, settings, logDir, std::min(round.limitS, remainingS));
        if (round.mode != u"first")
            totalOrphans += figures.orphans;
        const double stallMs = childFigure(figures, round, u"stall"_s);
        const double roundBytesPerS = round.rateMbit * 1e6 / 8;
        const double floorS = figures.bucketBytes / roundBytesPerS;
        // Nothing in the bucket: no floor, and the ratio reads as infinite.
        const auto overFloor = [floorS](double wallS) {
            return floorS > 0 ? wallS / floorS : std::numeric_limits<double>::infinity();
        };
        if (round.mode == u"work") {
            print("work_tap_ui_ms", childFigure(figures, round, u"tap_ui_ms"_s));
            // Where the worst tap's time went: the UI thread's processor
            // time, and its wait for a core the machine's other work held;
            // then the most processor time any tap took.
            print("work_tap_ui_worst_cpu_ms", childFigure(figures, round, u"tap_ui_worst_cpu_ms"_s));
            print("work_tap_ui_worst_core_wait_ms", childFigure(figures, round, u"tap_ui_worst_core_wait_ms"_s));
            print("work_tap_ui_cpu_ms", childFigure(figures, round, u"tap_ui_cpu_ms"_s));
            print("work_tap_ui_median_ms", childFigure(figures, round, u"tap_ui_median_ms"_s));
            print("work_tap_before_sending_ui_ms", childFigure(figures, round, u"tap_idle_ui_ms"_s));
            print("work_tap_before_sending_ui_cpu_ms", childFigure(figures, round, u"tap_idle_ui_cpu_ms"_s));
            print("work_taps_while_sending", childFigure(figures, round, u"taps_while_sending"_s));
            print("work_max_ui_stall_ms", stallMs);
            // The most processor time the UI thread spent between two beats:
            // far below the stall, the thread waited rather than worked.
            print("work_max_ui_busy_ms", childFigure(figures, round, u"busy"_s));
            print("work_idle_stall_ms", figures.idleStallMs);
            print("work_failed_photos", childFigure(figures, round, u"failed"_s));
            print("work_wall_s", childFigure(figures, round, u"wall"_s));
            print("work_floor_s", floorS);
            print("work_wall_over_floor", overFloor(childFigure(figures, round, u"wall"_s)));
            print("work_orphan_uploads", figures.orphans);
            continue;
        }
        const auto figure = [&round](const char *name, double value) {
            print((QByteArray(name) + '_' + round.name.toLatin1()).constData(), value);
        };
        maxStallMs = std::max(maxStallMs, stallMs);
        maxIdleStallMs = std::max(maxIdleStallMs, figures.idleStallMs);
        if (round.mode == u"first") {
            print("link_first_progress_s", childFigure(figures, round, u"first_progress"_s));
            // How much of that the first photo's reading and demo copy took.
            print("link_first_photo_ready_s", childFigure(figures, round, u"first_prepared"_s));
            figure("link_ui_stall_ms", stallMs);
            figure("link_idle_stall_ms", figures.idleStallMs);
            // Stopped once the bar moved: what was written to the socket by
            // then may still reach the bucket, never to be registered. Not an
            // orphan of a delivery that ran its course, so not in the total.
            figure("link_stopped_objects", figures.objects);
            continue;
        }
        if (round.mode == u"stop") {
            print("link_stop_to_results_s", childFigure(figures, round, u"stop_to_results"_s));
            figure("link_objects", figures.objects);
            figure("link_ui_stall_ms", stallMs);
            figure("link_idle_stall_ms", figures.idleStallMs);
            continue;
        }
        const double wallS = childFigure(figures, round, u"wall"_s);
        figure("link_failed_photos", childFigure(figures, round, u"failed"_s));
        figure("link_wall_s", wallS);
        figure("link_bucket_mb", figures.bucketBytes / 1e6);
        figure("link_floor_s", floorS);
        figure("link_wall_over_floor", overFloor(wallS));
        figure("link_objects", figures.objects);
        figure("link_orphan_uploads", figures.orphans);
        figure("link_ui_stall_ms", stallMs);
        figure("link_idle_stall_ms", figures.idleStallMs);
        if (round.nginx)
            headlineRatio = overFloor(wallS);
    }

    if (headlineRatio)
        print("link_wall_over_floor", *headlineRatio);
    print("link_orphan_uploads", totalOrphans);
    print("max_ui_stall_ms", maxStallMs);
    print("max_idle_stall_ms", maxIdleStallMs);
    print("link_load_average", loadAverage());
    print("link_run_s", sinceStart.elapsed() / 1000.0);
    return 0;
}
