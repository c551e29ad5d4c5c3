#include "event_picker.h"

#include "common/start_task.h"
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "widgets/action_sheet.h"
#include "widgets/colors.h"
#include "widgets/icons.h"
#include "widgets/plain_tooltip.h"

#include <QPainter>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
const QColor s_red = QColor::fromRgba(Colors::red);
} // namespace

EventPicker::EventPicker(EventProvider &events, OrderProvider &orders, QWidget *parent)
    : QPushButton(parent)
    , m_events(events)
    , m_orders(orders)
{
    setObjectName(u"eventPicker"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_spinner.setInterval(40);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 24) % 360;
        update();
    });
    connect(this, &QPushButton::clicked, this, &EventPicker::press);
    connect(&m_events, &EventProvider::changed, this, &EventPicker::refresh);
    connect(&m_orders, &OrderProvider::changed, this, &EventPicker::refresh);
    refresh();
}

void EventPicker::refresh()
{
    if (m_events.isLoading()) {
        m_face = Face::Loading;
        setText(u"Загрузка мероприятий..."_s);
        setEnabled(false);
    } else if (m_events.error()) {
        m_face = Face::Failed;
        setText(u"Ошибка загрузки"_s);
        // The reason, for a look before trying again.
        setToolTip(plainToolTip(*m_events.error()));
        setEnabled(true);
    } else {
        setToolTip(QString());
        m_face = Face::Choose;
        setText(m_events.selectedEvent() ? m_events.selectedEvent()->name() : u"Выберите мероприятие"_s);
        setEnabled(!m_events.events().isEmpty());
    }
    setAccessibleName(m_face == Face::Failed ? u"Ошибка загрузки мероприятий, повторить"_s
                                             : u"Мероприятие: "_s + text());
    if (m_face == Face::Loading)
        m_spinner.start();
    else
        m_spinner.stop();
    updateGeometry();
    update();
}

void EventPicker::press()
{
    if (m_face == Face::Failed)
        startTask(m_events.loadEvents());
    else if (m_face == Face::Choose)
        startTask(showEventSheet());
}

QCoro::Task<> EventPicker::showEventSheet()
{
    QPointer self(this);
    const QList<Event> events = m_events.events();
    const std::optional<Event> current = m_events.selectedEvent();
    QList<SheetAction> actions;
    for (const Event &event : events)
        actions.append(SheetAction{event.name(), current && *current == event, false});

    const SheetResult result = co_await ActionSheet::ask(window(), u"Выберите мероприятие"_s, QString(), actions);
    if (!self || result.kind != SheetResult::Kind::Action)
        co_return; // "Отмена" keeps the current event, a tap outside chooses none
    const Event chosen = events.at(result.actionIndex);
    if (current && current->eventId() == chosen.eventId())
        co_return;
    m_events.selectEvent(chosen); // the orders follow
}

QSize EventPicker::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(std::min(320, 16 + 20 + 8 + metrics.horizontalAdvance(text()) + 8 + 16 + 16), 40);
}

void EventPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = QColor::fromRgba(Colors::groupedBackground);
    if (isDown())
        fill = fill.darker(108);
    else if (underMouse() && isEnabled())
        fill = fill.darker(104);
    p.setPen(hasFocus() ? QPen(QColor::fromRgba(Colors::blue), 2) : QPen(QColor::fromRgba(Colors::separator), 1));
    p.setBrush(fill);
    p.drawRoundedRect(frame, 10, 10);

    const QColor ink = m_face == Face::Failed        ? s_red
            : isEnabled() || m_face == Face::Loading ? Colors::accentColor
                                                     : Colors::greyColor;
    QRectF icon(12, (height() - 20) / 2.0, 20, 20);
    if (m_face == Face::Loading) {
        p.setPen(QPen(Colors::accentColor, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(icon.adjusted(3, 3, -3, -3), -m_spinnerAngle * 16, 270 * 16);
    } else {
        paintIcon(p, m_face == Face::Failed ? IconKind::Warning : IconKind::Calendar, icon, ink);
    }
    const QRectF trailing(width() - 12 - 18, (height() - 18) / 2.0, 18, 18);
    const QRectF label(icon.right() + 8, 0, trailing.left() - 8 - icon.right() - 8, height());
    p.setPen(ink);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, int(label.width())));
    if (m_face == Face::Failed)
        paintIcon(p, IconKind::Refresh, trailing, ink);
    else if (m_face == Face::Choose)
        paintIcon(p, IconKind::ChevronDown, trailing, ink);
}
