#include "order_filter_row.h"

#include "common/start_task.h"
#include "providers/order_provider.h"
#include "providers/gallery_state.h"
#include "widgets/colors.h"
#include "widgets/icons.h"
#include "widgets/wheel_scroll.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

FilterChip::FilterChip(Kind kind, const QString &text, int width, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_width(width)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    setCheckable(false);
    setAccessibleName(kind == Kind::All ? u"Все заказы"_s : u"Заказ "_s + text);
}

void FilterChip::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    setAccessibleDescription(chosen ? u"выбран"_s : QString());
    update();
}

void FilterChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 20));
        p.drawRoundedRect(box.translated(0, 1), 8, 8);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus()) {
        p.setPen(QPen(Colors::blueColor, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 8, 8);
    }
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(m_chosen ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    const QColor ink = !m_chosen ? Colors::greyColor : m_kind == Kind::All ? Colors::accentColor : Colors::blueColor;
    p.setPen(ink);
    if (m_kind == Kind::All) {
        const QRectF icon(box.left() + 10, box.center().y() - 9, 18, 18);
        paintIcon(p, IconKind::PhotoStack, icon, ink);
        p.drawText(box.adjusted(icon.width() + 14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    const QRectF label = box.adjusted(4, 0, -4, -8);
    p.drawText(label, Qt::AlignCenter, QFontMetricsF(f).elidedText(text(), Qt::ElideRight, label.width()));
    p.setPen(Qt::NoPen);
    p.setBrush(m_chosen ? Colors::blueColor : QColor::fromRgba(Colors::separator));
    p.drawEllipse(QPointF(box.center().x(), box.bottom() - 6), 2.5, 2.5);
}

OrderFilterRow::OrderFilterRow(const OrderProvider &orders, GalleryState &state, QWidget *parent)
    : QWidget(parent)
    , m_orders(orders)
    , m_state(state)
{
    setObjectName(u"orderFilterRow"_s);
    setAccessibleName(u"Фильтр по заказам"_s);
    setFixedHeight(48);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_all = new FilterChip(FilterChip::Kind::All, u"Все"_s, 100, this);
    layout->addWidget(m_all);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip = new QWidget;
    m_strip->setAutoFillBackground(false);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(4);
    m_stripLayout->addStretch();
    m_scroll->setWidget(m_strip);
    layout->addWidget(m_scroll, 1);
    // The strip has no scroll bar: an ordinary vertical wheel moves it
    // sideways, two chips a notch.
    WheelScroll::install(m_scroll, WheelScroll::Direction::Sideways, [] { return 2 * 84; });

    connect(m_all, &QAbstractButton::clicked, this, [this] { m_state.chooseAllOrders(); });
    connect(&m_orders, &OrderProvider::changed, this, &OrderFilterRow::rebuild);
    connect(&m_state, &GalleryState::changed, this, &OrderFilterRow::markChosen);
    rebuild();
}

void OrderFilterRow::rebuild()
{
    const QList<Order> orders = m_orders.orders();
    setVisible(!orders.isEmpty());
    QStringList ids;
    for (const Order &order : orders)
        ids.append(order.id());
    if (ids != m_ids) {
        qDeleteAll(m_chips);
        m_chips.clear();
        m_ids = ids;
        for (const QString &id : std::as_const(m_ids)) {
            auto *chip = new FilterChip(FilterChip::Kind::Order, u"№"_s + id, 80, m_strip);
            // Also the chip already chosen: it fetches the statuses anew.
            connect(chip, &QAbstractButton::clicked, this, [this, id] { startTask(m_state.chooseOrder(id)); });
            m_stripLayout->insertWidget(m_stripLayout->count() - 1, chip);
            m_chips.append(chip);
        }
    }
    markChosen();
}

void OrderFilterRow::markChosen()
{
    const std::optional<QString> &chosen = m_state.selectedOrderId();
    m_all->setChosen(!chosen);
    for (int i = 0; i < m_chips.size(); ++i) {
        const bool isChosen = chosen && m_ids.at(i) == *chosen;
        m_chips.at(i)->setChosen(isChosen);
        // Grey dots after a failed request look like photos never delivered:
        // the chosen chip says which it is.
        m_chips.at(i)->setToolTip(
                isChosen && m_state.statusesFailed() ? u"Не удалось загрузить статусы фото этого заказа"_s : QString());
    }
}

void OrderFilterRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(Colors::separator), 1));
    p.setBrush(QColor::fromRgba(Colors::groupedBackground));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}
