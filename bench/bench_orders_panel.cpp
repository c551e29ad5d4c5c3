// How the orders panel copes with a large event: 500 orders, measured from
// the moment the orders arrive to a painted panel, for a change of the
// selection, and for scrolling the whole list. The baseline is the same
// panel built the plain way, one widget tree per card, measured in the same
// run on the same machine.
#include "app/application.h"
#include "providers/order_provider.h"
#include "screens/orders/orders_panel.h"
#include "demo_backend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

constexpr int s_orderCount = 500;

QByteArray manyOrders()
{
    QByteArray json = "[";
    for (int i = 0; i < s_orderCount; ++i) {
        json += QStringLiteral(
                        R"({"order_id": %1, "event_id": 1, "description": "Заказ гостя %1, %2 фото, печать 10×15",)"
                        R"( "order_status_id": %3, "photo_not_sent_reason_id": %4, "photo_url": null}%5)")
                        .arg(10000 + i)
                        .arg(i % 40 + 1)
                        .arg(i % 3 == 0 ? 2 : 1)
                        .arg(i % 5 == 0 ? QStringLiteral("1") : QStringLiteral("null"))
                        .arg(i + 1 < s_orderCount ? QStringLiteral(",") : QString())
                        .toUtf8();
    }
    return json + "]";
}

// One card the plain way: a frame with labels, as a first version would.
QWidget *widgetCard(const Order &order, bool selected)
{
    auto *card = new QFrame;
    card->setStyleSheet(selected ? QStringLiteral("QFrame { border: 2px solid #0D3B66; border-radius: 12px; }")
                                 : QStringLiteral("QFrame { border: 1px solid #C6C6C8; border-radius: 12px; }"));
    auto *layout = new QVBoxLayout(card);
    auto *picture = new QLabel;
    picture->setFixedSize(200, 200);
    picture->setStyleSheet(QStringLiteral("background: #E5E5EA;"));
    layout->addWidget(picture);
    layout->addWidget(new QLabel(QStringLiteral("Заказ №") + order.id()));
    auto *description = new QLabel(order.description());
    description->setWordWrap(true);
    layout->addWidget(description);
    if (order.hasReason())
        layout->addWidget(new QLabel(order.notSentReasonText()));
    return card;
}

double scrollThrough(QAbstractScrollArea *area)
{
    QScrollBar *bar = area->verticalScrollBar();
    QElapsedTimer timer;
    timer.start();
    for (int value = 0; value <= bar->maximum(); value += area->viewport()->height() / 2) {
        bar->setValue(value);
        area->viewport()->repaint();
    }
    return timer.nsecsElapsed() / 1e6;
}

struct Figures
{
    double firstPaint = 0;
    double selectionChange = 0;
    double scroll = 0;
};

Figures measurePanel(DemoBackend &backend, OrderProvider &orders)
{
    const QByteArray body = manyOrders();
    QWidget window;
    window.resize(1280, 900);
    auto *layout = new QHBoxLayout(&window);
    layout->addStretch();
    auto *panel = new OrdersPanel(orders);
    panel->setFixedWidth(240);
    layout->addWidget(panel);
    window.show();
    QApplication::processEvents();

    Figures f;
    QElapsedTimer timer;
    timer.start();
    backend.setNextResponse(QStringLiteral("orders"), DemoOverride{.body = body});
    orders.setEventId(QStringLiteral("1"));
    while (orders.isLoading())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // From here the orders are in memory: what follows is the panel's work.
    backend.setNextResponse(QStringLiteral("orders"), DemoOverride{.body = body});
    timer.restart();
    orders.refreshOrders(); // same list again, to time the rebuild alone
    while (orders.isLoading())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window.repaint();
    f.firstPaint = timer.nsecsElapsed() / 1e6;

    timer.restart();
    for (int i = 0; i < 20; ++i)
        orders.selectOrder(orders.orders().at(i * 7));
    window.repaint();
    f.selectionChange = timer.nsecsElapsed() / 1e6 / 20;
    f.scroll = scrollThrough(panel->orderList());
    return f;
}

Figures measureWidgets(const QList<Order> &list)
{
    QScrollArea area;
    area.resize(240, 900);
    area.setWidgetResizable(true);
    area.show();
    QApplication::processEvents();

    const auto build = [&](int selectedRow) {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        for (int i = 0; i < list.size(); ++i)
            layout->addWidget(widgetCard(list.at(i), i == selectedRow));
        area.setWidget(content); // the old content goes
        area.repaint();
    };
    Figures f;
    QElapsedTimer timer;
    timer.start();
    build(-1);
    f.firstPaint = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (int i = 0; i < 3; ++i)
        build(i * 7); // a rebuilt screen per change, as a pure view would
    f.selectionChange = timer.nsecsElapsed() / 1e6 / 3;
    f.scroll = scrollThrough(&area);
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Application::applyTheme();
    QTemporaryDir dir;
    DemoBackend backend(dir.path());
    backend.listen();
    const QString base = backend.baseUrl();
    const Endpoints endpoints{base + QStringLiteral("/api/my-party"),
                              base + QStringLiteral("/api/my-events"),
                              base + QStringLiteral("/functions/orders"),
                              base + QStringLiteral("/functions/otp"),
                              base + QStringLiteral("/functions/photos"),
                              base + QStringLiteral("/functions/photo-sets"),
                              QStringLiteral("bench_bot")};
    OrderProvider orders{OrderService(endpoints)};
    const Figures painted = measurePanel(backend, orders);
    if (orders.orders().size() != s_orderCount) {
        std::fprintf(stderr, "the orders did not arrive\n");
        return 1;
    }
    const Figures widgets = measureWidgets(orders.orders());

    std::printf("orders panel with %d orders (ms; painted cards vs one widget tree per card)\n", s_orderCount);
    std::printf("  %-28s %10s %10s %8s\n", "", "painted", "widgets", "ratio");
    const auto row = [](const char *name, double a, double b) {
        std::printf("  %-28s %10.2f %10.2f %7.1fx\n", name, a, b, b / a);
    };
    row("orders arrive -> painted", painted.firstPaint, widgets.firstPaint);
    row("selection change", painted.selectionChange, widgets.selectionChange);
    row("scroll through the list", painted.scroll, widgets.scroll);
    return 0;
}
