#include "orders_panel.h"

#include "providers/image_loader.h"
#include "providers/order_provider.h"
#include "screens/orders/order_list_model.h"
#include "common/start_task.h"
#include "widgets/action_sheet.h"
#include "widgets/alert_dialog.h"
#include "widgets/colors.h"
#include "widgets/icons.h"
#include "widgets/order_card.h"
#include "widgets/view_image_feeder.h"
#include "widgets/refresh_button.h"
#include "widgets/wheel_scroll.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

struct ReasonChoice
{
    int code;
    QString text;
};

QList<ReasonChoice> reasonChoices()
{
    return {{1, Order::reasonText(1)}, {2, Order::reasonText(2)}};
}

} // namespace

OrdersPanel::OrdersPanel(OrderProvider &orders, QWidget *parent) : QWidget(parent), m_orders(orders)
{
    setObjectName(u"ordersPanel"_s);
    setAccessibleName(u"Заказы"_s);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QWidget(this);
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(8);
    m_refreshButton = new RefreshButton(m_header);
    m_refreshButton->setObjectName(u"refreshButton"_s);
    header->addWidget(m_refreshButton);
    m_filterButton = new QPushButton(m_header);
    m_filterButton->setObjectName(u"filterButton"_s);
    m_filterButton->setFlat(true);
    m_filterButton->setCursor(Qt::PointingHandCursor);
    m_filterButton->setIconSize(QSize(18, 18));
    QFont filterFont = m_filterButton->font();
    filterFont.setPixelSize(14);
    m_filterButton->setFont(filterFont);
    header->addWidget(m_filterButton, 0, Qt::AlignLeft);
    layout->addWidget(m_header);
    layout->addSpacing(8);

    m_body = new QStackedWidget(this);
    m_list = new QListView(m_body);
    m_list->setObjectName(u"orderList"_s);
    m_list->setAccessibleName(u"Список заказов"_s);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_list->verticalScrollBar()->setStyleSheet(
            u"QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 2px 2px 0; }"
            "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 0.25); border-radius: 3px; min-height: 40px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // A notch of the wheel moves about one card.
    WheelScroll::install(m_list, WheelScroll::Direction::Vertical, [list = m_list] {
        const int card = list->model() && list->model()->rowCount() > 0 ? list->sizeHintForRow(0) : 0;
        return card > 0 ? card + list->spacing() : 120;
    });
    m_model = new OrderListModel(this);
    ImageLoader::Options pictureOptions;
    pictureOptions.cacheBytes = 32 * 1024 * 1024;
    m_pictures = new ImageLoader(pictureOptions, this);
    m_cards = new OrderCard(m_list, m_pictures);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_cards);
    m_feeder = new ViewImageFeeder(m_list, m_pictures, &OrderCard::pictureRequest);
    m_body->addWidget(m_list);

    m_emptyPage = new QWidget(m_body);
    auto *empty = new QVBoxLayout(m_emptyPage);
    empty->setContentsMargins(16, 16, 16, 16);
    empty->addStretch();
    auto *emptyIcon = new QLabel(m_emptyPage);
    emptyIcon->setPixmap(drawnIcon(IconKind::Document, Colors::greyColor, 48).pixmap(48, 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyIcon);
    empty->addSpacing(16);
    m_emptyText = new QLabel(m_emptyPage);
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setObjectName(u"emptyText"_s);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    QFont emptyFont = m_emptyText->font();
    emptyFont.setPixelSize(16);
    m_emptyText->setFont(emptyFont);
    QPalette emptyPalette = m_emptyText->palette();
    emptyPalette.setColor(QPalette::WindowText, Colors::greyColor);
    m_emptyText->setPalette(emptyPalette);
    empty->addWidget(m_emptyText);
    empty->addStretch();
    m_body->addWidget(m_emptyPage);
    layout->addWidget(m_body, 1);

    connect(m_refreshButton, &QPushButton::clicked, this, [this] { startTask(m_orders.refreshOrders()); });
    connect(m_filterButton, &QPushButton::clicked, this, [this] { startTask(showOrderStatusFilter()); });
    connect(m_cards, &OrderCard::cardTapped, this, &OrdersPanel::tapCard);
    connect(m_cards, &OrderCard::badgeTapped, this, &OrdersPanel::tapBadge);
    connect(&m_orders, &OrderProvider::changed, this, &OrdersPanel::refresh);
    refresh();
}

OrdersPanel::~OrdersPanel() = default;

void OrdersPanel::refresh()
{
    const bool hasEvent = m_orders.eventId().has_value();
    m_header->setVisible(hasEvent);
    m_refreshButton->setBusy(m_orders.isLoading());

    const std::optional<QString> &filter = m_orders.filterOrderStatus();
    const QString filterText = !filter                                ? u"Фильтр"_s
            : *filter == QLatin1StringView(OrderProvider::sentFilter) ? u"Отправлены"_s
                                                                      : u"Не отправлены"_s;
    if (m_filterButton->text() != filterText) {
        // Restyled only when the filter changes: a style sheet re-polishes.
        const QColor filterColour = filter ? Colors::blueColor : Colors::greyColor;
        m_filterButton->setText(filterText);
        m_filterButton->setAccessibleName(filterText);
        m_filterButton->setIcon(drawnIcon(IconKind::Sliders, filterColour, 18));
        m_filterButton->setStyleSheet(
                u"QPushButton { color: %1; border: none; padding: 4px 0; text-align: left; }"_s.arg(
                        filterColour.name()));
    }

    const QList<Order> orders = m_orders.orders();
    const std::optional<Order> &selected = m_orders.selectedOrder();
    m_cards->forgetLayouts();
    m_model->setOrders(orders, selected ? std::optional<QString>(selected->id()) : std::nullopt);
    if (orders.isEmpty()) {
        m_emptyText->setText(hasEvent ? u"Нет заказов для выбранного мероприятия"_s
                                      : u"Выберите мероприятие для загрузки заказов"_s);
        m_body->setCurrentWidget(m_emptyPage);
    } else {
        m_body->setCurrentWidget(m_list);
    }
}

QRect OrdersPanel::badgeRect(int row) const
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return {};
    const QRect item = m_list->visualRect(index);
    return m_cards->geometry(index, QRectF(item), m_list->font()).badge.toRect();
}

void OrdersPanel::tapCard(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Tapping the chosen card lets it go; any other card becomes the choice.
    if (m_model->isSelected(row))
        m_orders.selectOrder(std::nullopt);
    else
        m_orders.selectOrder(m_model->order(row));
}

void OrdersPanel::tapBadge(int row)
{
    if (row < 0 || row >= m_model->rowCount() || m_model->order(row).isSent())
        return;
    startTask(showReasonSelectionDialog(m_model->order(row)));
}

bool OrdersPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_list->currentIndex().row();
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            tapCard(row);
            return true;
        }
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) {
            tapBadge(row);
            return true;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Leave)
        m_list->viewport()->unsetCursor();
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> OrdersPanel::showOrderStatusFilter()
{
    QPointer self(this);
    const std::optional<QString> current = m_orders.filterOrderStatus();
    const QList<std::optional<QString>> values{std::nullopt, QString::fromLatin1(OrderProvider::sentFilter),
                                               QString::fromLatin1(OrderProvider::notSentFilter)};
    const QStringList labels{u"Все заказы"_s, u"Отправлены фото"_s, u"Не отправлены фото"_s};
    QList<SheetAction> actions;
    for (int i = 0; i < labels.size(); ++i)
        actions.append(SheetAction{labels.at(i), values.at(i) == current, false});

    const SheetResult result = co_await ActionSheet::ask(window(), u"Фильтр по статусу"_s, QString(), actions);
    if (!self)
        co_return;
    // Cancel keeps the filter; a tap outside the sheet gives no value, the
    // same as "all orders".
    std::optional<QString> chosen;
    if (result.kind == SheetResult::Kind::Action)
        chosen = values.value(result.actionIndex);
    else if (result.kind == SheetResult::Kind::Cancelled)
        chosen = current;
    if (chosen != m_orders.filterOrderStatus())
        m_orders.setFilterOrderStatus(chosen);
}

QCoro::Task<> OrdersPanel::showReasonSelectionDialog(Order order)
{
    QPointer self(this);
    const QString message =
            order.hasReason() ? u"Текущая: "_s + order.notSentReasonText() : u"Фото не были отправлены"_s;
    const QList<ReasonChoice> choices = reasonChoices();
    QList<SheetAction> actions;
    for (const ReasonChoice &choice : choices)
        actions.append(SheetAction{choice.text, false, order.notSentReasonId() == choice.code});

    const SheetResult result =
            co_await ActionSheet::ask(window(), u"Причина неотправки заказа №"_s + order.id(), message, actions);
    if (!self || result.kind != SheetResult::Kind::Action)
        co_return;
    co_await updateOrderReason(order, choices.at(result.actionIndex).code);
}

QCoro::Task<> OrdersPanel::updateOrderReason(Order order, int reasonCode)
{
    QPointer self(this);
    const Status done = co_await m_orders.updateOrderReason(order, reasonCode);
    if (!self)
        co_return;
    if (!done) {
        co_await AlertDialog::show(window(), u"Ошибка"_s, u"Не удалось обновить причину: "_s + done.error());
        co_return;
    }
    co_await AlertDialog::show(window(), u"Успешно"_s, u"Причина установлена"_s);
}
