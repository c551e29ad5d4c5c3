// Delivers the chosen photos of the given orders of event 1 from a link
// database to the backend at BASE_URL, as one uninterrupted run would, then
// waits for the photo ids to be saved. The delivery crash test kills it at a
// random moment and checks what the database says afterwards.
#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"
#include "delivery/demo_image.h"

#include <QGuiApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The demo copy draws its mark with the application's fonts; no display
    // is needed for that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: delivery_child DB_FILE BASE_URL ORDER...\n");
        return 2;
    }
    // From Qt's arguments: on Windows argv holds paths in the machine's code
    // page, which may lack their letters.
    const QStringList arguments = QCoreApplication::arguments();
    const QString base = arguments.at(2);
    const Endpoints endpoints{
            base + u"/api/my-party"_s,  base + u"/api/my-events"_s,    base + u"/functions/orders"_s,
            base + u"/functions/otp"_s, base + u"/functions/photos"_s, base + u"/functions/photo-sets"_s,
            u"kvirl_test_bot"_s};
    const QStringList picked = arguments.mid(3);

    LocalDbService db(arguments.at(1));
    PhotoSetProvider photoSets(db);
    QCoro::waitFor(photoSets.loadPhotoSets());
    OrderProvider orders{OrderService(endpoints)};
    orders.setEventId(u"1"_s);
    if (!waitUntil([&] { return !orders.isLoading() && !orders.orders().isEmpty(); })) {
        std::fprintf(stderr, "delivery_child: the orders did not load\n");
        return 1;
    }
    DeliveryRun run(endpoints, orders, photoSets, {}, DemoImage::prepare);
    std::optional<DeliveryResults> results;
    QObject::connect(&run, &DeliveryRun::resultsReady, [&results](const DeliveryResults &r) { results = r; });
    QObject::connect(&run, &DeliveryRun::alertRequested, [](const QString &, const QString &text, const QString &) {
        std::fprintf(stderr, "delivery_child: %s\n", qPrintable(text));
    });
    QCoro::waitFor(run.run(picked));
    if (!results)
        return 1;

    // The run records every answer before it ends: nothing is left to wait for.
    return 0;
}
