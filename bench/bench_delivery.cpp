// How long a delivery of one order of camera photos takes, against its floor.
// 100 generated 24 MP JPEGs (hard links to a few dozen distinct photos, kept
// between runs under build-bench/) go in one order to the stand-in backend,
// run as its own process on loopback. The floor is what cannot be avoided:
// the demo copies' preparation time spread over the cores, plus the same
// bytes (originals and demo copies) uploaded by curl to the same bucket.
// Also measured: the longest stall of the UI thread during the run (a 2 ms
// heartbeat timer), and the peak memory of a delivery of 100 photos and of
// 300, each in a process of its own so the figures are separate.
//
// The demo copy here is the test stand-in (Qt's reader at a reduced scale,
// then JPEG 70), not the product's watermarking copy.
#include "bench_support.h"
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "sample_photos.h"
#include "services/local_db_service.h"
#include "delivery/demo_image.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_distinct = 24;
const QString s_order = u"1002"_s;

using BenchSupport::peakRssMb;
using BenchSupport::print;

QProcess *s_backend = nullptr;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_delivery: could not measure: %s\n", qPrintable(why));
    if (s_backend)
        s_backend->kill(); // it must not outlive the benchmark
    std::exit(1);
}

// `count` hard links to the distinct photos.
QStringList photosOf(const QString &root, int count)
{
    QString error;
    const QStringList paths = BenchSupport::linkedPhotos(root, u"links"_s, count, s_distinct, &error);
    if (paths.isEmpty())
        fail(error);
    return paths;
}

Endpoints endpointsAt(const QString &base)
{
    return Endpoints{base + u"/api/my-party"_s,  base + u"/api/my-events"_s,    base + u"/functions/orders"_s,
                     base + u"/functions/otp"_s, base + u"/functions/photos"_s, base + u"/functions/photo-sets"_s,
                     u"kvirl_test_bot"_s};
}

void waitUntil(const std::function<bool()> &done, int limitMs = 600'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            fail(u"timed out"_s);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// In a process of its own: one delivery of `count` photos; prints its wall
// time, its longest UI stall and its peak memory.
int deliver(const QString &base, const QString &root, int count)
{
    const QStringList paths = photosOf(root, count);
    QTemporaryDir dir;
    const Endpoints endpoints = endpointsAt(base);
    LocalDbService db(dir.filePath(u"vornel_local.db"_s));
    for (const QString &path : paths)
        db.upsertLink(s_order, path, 0);
    PhotoSetProvider photoSets(db);
    QCoro::waitFor(photoSets.loadPhotoSets());
    OrderProvider orders{OrderService(endpoints)};
    orders.setEventId(u"1"_s);
    waitUntil([&] { return !orders.isLoading() && !orders.orders().isEmpty(); }, 30'000);
    DeliveryRun run(endpoints, orders, photoSets, {}, DemoImage::prepare);
    std::optional<DeliveryResults> results;
    QObject::connect(&run, &DeliveryRun::resultsReady, [&results](const DeliveryResults &r) { results = r; });

    BenchSupport::Heartbeat heartbeat;

    QElapsedTimer wall;
    wall.start();
    heartbeat.start();
    QCoro::waitFor(run.run({s_order}));
    heartbeat.stop();
    const double wallS = wall.nsecsElapsed() / 1e9;
    if (!results || results->size() != 1)
        fail(u"the delivery gave no results"_s);
    const Json &result = *results->find(results->entries().first().orderId);
    if (!result.value("success", false) || result.value("uploaded", 0) != count)
        fail(u"the delivery did not register every photo: "_s + QString::fromUtf8(JsonValue::compact(result)));
    std::printf("wall %.6f stall %.6f rss %.3f\n", wallS, heartbeat.longestGapMs(), peakRssMb());
    return 0;
}

struct ChildFigures
{
    double wallS = 0;
    double stallMs = 0;
    double rssMb = 0;
};

ChildFigures runChild(const QString &base, const QString &root, int count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {u"--deliver"_s, base, root, QString::number(count)});
    if (!child.waitForFinished(900'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail(u"the delivery of %1 photos failed (exit status %2, code %3)"_s.arg(count)
                     .arg(int(child.exitStatus()))
                     .arg(child.exitCode()));
    ChildFigures figures;
    // The figures are the last line, after the run's own log.
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray last = out.mid(out.lastIndexOf("wall "));
    if (std::sscanf(last.constData(), "wall %lf stall %lf rss %lf", &figures.wallS, &figures.stallMs, &figures.rssMb)
        != 3)
        fail(u"unreadable figures: "_s + QString::fromUtf8(out));
    return figures;
}

// The floor: demo copies made one after another, spread over the cores, and
// curl putting the same bytes into the bucket.
double floorSeconds(const QString &base, const QStringList &paths, const QString &scratch)
{
    QStringList demoFiles;
    qint64 prepareNs = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QFile file(paths[i]);
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read "_s + paths[i]);
        const QByteArray bytes = file.readAll();
        QElapsedTimer timer;
        timer.start();
        const Result<QByteArray> demo = DemoImage::prepare(bytes);
        prepareNs += timer.nsecsElapsed();
        if (!demo)
            fail(u"no demo copy of "_s + paths[i]);
        QFile out(scratch + u"/demo_%1.jpg"_s.arg(i));
        if (!out.open(QIODevice::WriteOnly) || out.write(*demo) != demo->size())
            fail(u"cannot write a demo copy"_s);
        demoFiles << out.fileName();
    }
    const double prepareS = prepareNs / 1e9 / QThread::idealThreadCount();

    QProcess slotsRequest;
    slotsRequest.start(u"curl"_s, {u"-s"_s, base + u"/functions/photos?count="_s + QString::number(paths.size())});
    if (!slotsRequest.waitForFinished(60'000))
        fail(u"curl could not get upload slots"_s);
    const QJsonArray uploadSlots = QJsonDocument::fromJson(slotsRequest.readAllStandardOutput()).array();
    if (uploadSlots.size() != paths.size())
        fail(u"wrong number of upload slots"_s);
    QFile config(scratch + u"/curl.config"_s);
    if (!config.open(QIODevice::WriteOnly))
        fail(u"cannot write the curl config"_s);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QJsonObject slot = uploadSlots[i].toObject();
        for (const auto &[file, half] : {std::pair(paths[i], u"original"_s), std::pair(demoFiles[i], u"demo"_s)}) {
            config.write("upload-file = \"" + file.toUtf8() + "\"\nurl = \""
                         + slot[half].toObject()[u"url"_s].toString().toUtf8() + "\"\noutput = /dev/null\n");
        }
    }
    config.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(u"curl"_s,
               {u"-s"_s, u"-f"_s, u"-H"_s, u"Expect:"_s, u"--parallel"_s, u"--parallel-max"_s,
                QString::number(QThread::idealThreadCount() + 2), u"-K"_s, config.fileName()});
    if (!curl.waitForFinished(900'000) || curl.exitCode() != 0)
        fail(u"curl could not upload"_s);
    const double uploadS = timer.nsecsElapsed() / 1e9;
    print("floor_prepare_s", prepareS);
    print("floor_upload_s", uploadS);
    return prepareS + uploadS;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == u"--deliver")
        return deliver(args[2], args[3], args[4].toInt());

    const QString root = QDir::currentPath() + u"/build-bench/delivery-photos"_s;
    std::fprintf(stderr, "preparing %s ...\n", qPrintable(root));
    const QStringList paths = photosOf(root, 300);

    QTemporaryDir data;
    QProcess backend;
    s_backend = &backend;
    // Its console goes to a file: a pipe nobody reads while a child delivers
    // would fill up and stop the backend mid-run.
    const QString console = data.filePath(u"console.txt"_s);
    backend.setStandardOutputFile(console);
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    backend.start(QStringLiteral(KVIRL_DEMO_BACKEND), {u"--port"_s, u"0"_s, u"--data"_s, data.filePath(u"data"_s)});
    QString base;
    waitUntil(
            [&] {
                base = BenchSupport::standInAddress(console);
                if (backend.state() == QProcess::NotRunning)
                    fail(u"the stand-in backend did not start"_s);
                return !base.isEmpty();
            },
            30'000);

    const ChildFigures hundred = runChild(base, root, 100);
    QTemporaryDir scratch;
    const double floorS = floorSeconds(base, paths.mid(0, 100), scratch.path());
    const ChildFigures threeHundred = runChild(base, root, 300);
    backend.terminate();
    backend.waitForFinished(10'000);
    s_backend = nullptr;

    print("delivery_wall_s", hundred.wallS);
    print("floor_s", floorS);
    print("wall_over_floor", hundred.wallS / floorS);
    print("max_ui_stall_ms", std::max(hundred.stallMs, threeHundred.stallMs));
    print("peak_rss_mb_100", hundred.rssMb);
    print("peak_rss_mb_300", threeHundred.rssMb);
    print("rss_300_over_100", threeHundred.rssMb / hundred.rssMb);
    print("delivery_wall_s_300", threeHundred.wallS);
    return 0;
}
