#include "link_child.h"

#include "bench_support.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "delivery/order_registration.h"
#include "link_support.h"
#include "link_work.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using LinkBench::fail;

namespace {

const QString s_uploading = u"Загрузка фото для заказа "_s;

// The order's photos linked in a fresh database, the orders of the event
// loaded from the stand-in: what a delivery of the order needs.
struct OrderWorld
{
    OrderWorld(const LinkChild::Args &args, const QTemporaryDir &dir)
        : paths(LinkChild::orderPhotos(args.folder, args.photos))
        , endpoints(LinkBench::endpointsAt(args.base))
        , db(dir.filePath(u"vornel_local.db"_s))
        , photoSets(db)
        , orders(OrderService(endpoints))
    {
        for (const QString &path : std::as_const(paths))
            db.upsertLink(LinkChild::orderId, path, 0);
        QCoro::waitFor(photoSets.loadPhotoSets());
        orders.setEventId(u"1"_s);
        LinkBench::waitUntil([this] { return !orders.isLoading() && !orders.orders().isEmpty(); }, 60'000,
                             u"the orders"_s);
    }

    std::unique_ptr<DeliveryRun> makeRun(const LinkChild::Args &args, DemoPreparer prepare = DemoImage::prepare)
    {
        auto run = std::make_unique<DeliveryRun>(endpoints, orders, photoSets, DeliveryRun::SentLookup(),
                                                 std::move(prepare));
        if (args.lanes > 0)
            run->setMaxPhotosInFlight(args.lanes);
        run->setUploadRetries(args.retries);
        QObject::connect(run.get(), &DeliveryRun::alertRequested,
                         [](const QString &, const QString &text, const QString &) {
                             fail(u"the run stopped with an alert: "_s + text);
                         });
        return run;
    }

    QStringList paths;
    Endpoints endpoints;
    LocalDbService db;
    PhotoSetProvider photoSets;
    OrderProvider orders;
};

double secondsOf(qint64 ns)
{
    return double(ns) / 1e9;
}

// One delivery of the order to its end.
LinkBench::Figures deliver(const LinkChild::Args &args)
{
    QTemporaryDir dir;
    OrderWorld world(args, dir);
    const std::unique_ptr<DeliveryRun> run = world.makeRun(args);
    std::optional<DeliveryResults> results;
    QObject::connect(run.get(), &DeliveryRun::resultsReady, [&results](const DeliveryResults &r) { results = r; });

    BenchSupport::Heartbeat heartbeat;
    QElapsedTimer wall;
    wall.start();
    heartbeat.start();
    QCoro::waitFor(run->run({LinkChild::orderId}));
    heartbeat.stop();
    const double wallS = secondsOf(wall.nsecsElapsed());
    const Json *result = results ? results->find(LinkChild::orderId) : nullptr;
    if (!result || !result->is_object())
        fail(u"the delivery gave no result for the order"_s);
    // A registration that did not succeed delivered none of its photos.
    const qint64 registered = result->value("success", false) ? result->value("uploaded", qint64(0)) : 0;
    return {{u"wall"_s, wallS},
            {u"stall"_s, heartbeat.longestGapMs()},
            {u"failed"_s, double(world.paths.size() - registered)}};
}

// A delivery until its bar first moves. The wait is counted from the status
// that says the photos are being uploaded: from then on the photographer
// watches the bar. How much of the wait the first photo's reading and demo
// copy took is counted as well (the preparer's return, on its worker).
LinkBench::Figures firstProgress(const LinkChild::Args &args)
{
    QTemporaryDir dir;
    OrderWorld world(args, dir);
    QElapsedTimer clock;
    clock.start(); // before the preparer takes its copy
    auto preparedNs = std::make_shared<std::atomic<qint64>>(-1);
    const DemoPreparer prepare = [clock, preparedNs](const QByteArray &original) {
        Result<QByteArray> demo = DemoImage::prepare(original);
        qint64 none = -1;
        preparedNs->compare_exchange_strong(none, clock.nsecsElapsed());
        return demo;
    };
    const std::unique_ptr<DeliveryRun> run = world.makeRun(args, prepare);
    std::optional<qint64> uploadingNs;
    std::optional<qint64> movedNs;
    QObject::connect(run.get(), &DeliveryRun::progressChanged, [&](const SendProgress &progress) {
        if (!uploadingNs && progress.status.startsWith(s_uploading))
            uploadingNs = clock.nsecsElapsed();
        if (!movedNs && (progress.bytesSent > 0 || progress.progress > 0)) {
            movedNs = clock.nsecsElapsed();
            // Not from within the run's own signal.
            QMetaObject::invokeMethod(run.get(), &DeliveryRun::requestStop, Qt::QueuedConnection);
        }
    });

    BenchSupport::Heartbeat heartbeat;
    heartbeat.start();
    QCoro::waitFor(run->run({LinkChild::orderId}));
    heartbeat.stop();
    if (!uploadingNs || !movedNs)
        fail(u"the run ended before its bar moved"_s);
    if (*movedNs < *uploadingNs)
        fail(u"the bar moved before the upload status showed"_s);
    return {{u"first_progress"_s, secondsOf(*movedNs - *uploadingNs)},
            {u"first_prepared"_s, secondsOf(preparedNs->load() - *uploadingNs)},
            {u"uploading_at"_s, secondsOf(*uploadingNs)},
            {u"stall"_s, heartbeat.longestGapMs()}};
}

// Tells the stand-in to hold its next answer for upload slots.
void holdSlots(const QString &base, int ms)
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(QUrl(base + u"/_control/next/slots"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setTransferTimeout(10'000);
    std::unique_ptr<QNetworkReply> reply(
            network.post(request, QByteArray("{\"delayMs\":" + QByteArray::number(ms) + "}")));
    LinkBench::waitUntil([&reply] { return reply->isFinished(); }, 20'000, u"the stand-in's control"_s);
    if (reply->error() != QNetworkReply::NoError)
        fail(u"the stand-in refused to hold the slots: "_s + reply->errorString());
}

// A delivery whose request for slots the stand-in holds 90 s, stopped 3 s
// in: from requestStop() to the results.
LinkBench::Figures stopWhileHeld(const LinkChild::Args &args)
{
    QTemporaryDir dir;
    OrderWorld world(args, dir);
    holdSlots(args.base, 90'000);
    const std::unique_ptr<DeliveryRun> run = world.makeRun(args);
    QElapsedTimer sinceStop;
    std::optional<double> stopToResults;
    std::optional<DeliveryResults> results;
    QObject::connect(run.get(), &DeliveryRun::resultsReady, [&](const DeliveryResults &r) {
        stopToResults = secondsOf(sinceStop.nsecsElapsed());
        results = r;
    });
    QTimer::singleShot(3000, run.get(), [&] {
        if (!run->isRunning())
            fail(u"the run was over before the stop"_s);
        sinceStop.start();
        run->requestStop();
    });
    BenchSupport::Heartbeat heartbeat;
    heartbeat.start();
    QCoro::waitFor(run->run({LinkChild::orderId}));
    heartbeat.stop();
    if (!stopToResults || !sinceStop.isValid())
        fail(u"the stopped run gave no results"_s);
    const Json *result = results->find(LinkChild::orderId);
    if (!result || result->value("success", true)
        || QString::fromStdString(result->value("error", std::string())) != OrderRegistration::stoppedError())
        fail(u"the stopped order did not end as stopped"_s);
    return {{u"stop_to_results"_s, *stopToResults}, {u"stall"_s, heartbeat.longestGapMs()}};
}

} // namespace

namespace LinkChild {

QStringList arguments(const Args &args)
{
    return {u"--round"_s,
            args.mode,
            args.base,
            args.folder,
            QString::number(args.photos),
            QString::number(args.lanes),
            args.retries ? u"1"_s : u"0"_s};
}

std::optional<Args> parse(const QStringList &arguments)
{
    if (arguments.size() != 8 || arguments.at(1) != u"--round")
        return std::nullopt;
    Args args{arguments.at(2),         arguments.at(3),         arguments.at(4),
              arguments.at(5).toInt(), arguments.at(6).toInt(), arguments.at(7) == u"1"};
    if (args.photos <= 0)
        return std::nullopt;
    return args;
}

QStringList orderPhotos(const QString &folder, int count)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({u"*.jpg"_s}, QDir::Files, QDir::Name).mid(0, count))
        paths << folder + u'/' + name;
    if (paths.size() < count)
        fail(u"%1 holds fewer than %2 photos"_s.arg(folder).arg(count));
    return paths;
}

int run(const Args &args)
{
    LinkBench::Figures figures;
    if (args.mode == u"deliver")
        figures = deliver(args);
    else if (args.mode == u"first")
        figures = firstProgress(args);
    else if (args.mode == u"stop")
        figures = stopWhileHeld(args);
    else if (args.mode == u"work")
        figures = LinkWork::run(args);
    else
        fail(u"unknown round "_s + args.mode);
    LinkBench::printFigures(figures);
    return 0;
}

} // namespace LinkChild
