#include "screens/send/order_picker_sheet.h"

#include "models/order.h"
#include "screens/send/order_picker_counter.h"
#include "screens/send/order_picker_delegate.h"
#include "widgets/action_sheet_row.h"
#include "widgets/colors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;
using namespace SheetStyle;

namespace {

constexpr int s_maxWidth = 560;
constexpr int s_buttonHeight = 44;

QString buttonStyle(bool emphasised)
{
    if (emphasised) {
        return u"QPushButton { color: white; background: #0D3B66; border: none; border-radius: 10px;"
               " padding: 0 16px; font-weight: 600; }"
               "QPushButton:hover { background: #164C80; } QPushButton:pressed { background: #0A2E50; }"
               "QPushButton:disabled { background: #D1D1D6; color: #8E8E93; }"
               "QPushButton:focus { border: 2px solid #007AFF; }"_s;
    }
    return u"QPushButton { color: #0D3B66; background: white; border: 1px solid #E5E5EA; border-radius: 10px;"
           " padding: 0 16px; font-weight: 600; }"
           "QPushButton:hover { background: #F2F2F7; } QPushButton:pressed { background: #E5E5EA; }"
           "QPushButton:focus { border: 2px solid #007AFF; }"_s;
}

QPushButton *sheetButton(const QString &text, bool emphasised, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(s_buttonHeight);
    button->setFont(sheetFont(button->font(), 16, QFont::DemiBold));
    button->setStyleSheet(buttonStyle(emphasised));
    return button;
}

} // namespace

// Carries the ticked ids to `pick`. It lives in the coroutine's frame, so the
// answer arrives even when the window takes the sheet down with it.
class OrderPickerRelay : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void finished(const QStringList &orderIds);
};

QList<OrderPickerSheet::Row> OrderPickerSheet::rowsFor(const QList<Order> &offered,
                                                       const std::function<QStringList(const QString &)> &photosOf,
                                                       const QHash<QString, bool> &orderHasSentPhotos,
                                                       const std::function<qsizetype(const QString &)> &maybeSentOf,
                                                       const std::function<QStringList(const QString &)> &sentElsewhereOf)
{
    QList<Row> rows;
    rows.reserve(offered.size());
    for (const Order &order : offered) {
        Row row;
        row.orderId = order.id();
        row.description = order.description();
        const QStringList marked = photosOf(order.id());
        const QStringList elsewhere = sentElsewhereOf ? sentElsewhereOf(order.id()) : QStringList();
        const QSet<QString> sent(elsewhere.cbegin(), elsewhere.cend());
        QStringList photos;
        photos.reserve(marked.size());
        for (const QString &path : marked) {
            if (!sent.contains(path))
                photos.append(path);
        }
        row.sentElsewhereCount = marked.size() - photos.size();
        const auto mark = orderHasSentPhotos.constFind(order.id());
        const bool markedSent = mark != orderHasSentPhotos.constEnd() && *mark;
        row.alreadySent = mark != orderHasSentPhotos.constEnd() ? *mark : order.isSent();
        row.setPhotoCount(photos.size());
        row.uncountedPhotos = std::move(photos);
        row.initiallyTicked = !markedSent && row.isChoosable();
        row.maybeSentCount = maybeSentOf ? qMax<qsizetype>(0, maybeSentOf(order.id())) : 0;
        rows.append(row);
    }
    return rows;
}

void OrderPickerSheet::markSending(Row &row)
{
    row.sending = true;
    row.hasPhotos = false;
    row.enabled = false;
    row.initiallyTicked = false;
    row.maybeSentCount = 0;
    row.sentElsewhereCount = 0;
    row.uncountedPhotos.clear();
}

OrderPickerSheet::OrderPickerSheet(QWidget *window, QList<Row> rows, Resolver resolve) : BottomSheet(window)
{
    setObjectName(u"orderPickerSheet"_s);
    m_model = new OrderPickerModel(std::move(rows), this);
    buildPanel();
    m_band = new OrderPickerBand(std::move(resolve), m_model, m_delegate, m_list, this);
    connect(m_band, &OrderPickerBand::rowsResized, this, [this] { relayout(); });
    m_counter = new OrderPickerCounter(m_model, this);
    openPanel(m_panel, m_model->rowCount() > 0 ? static_cast<QWidget *>(m_list) : m_cancel);
}

OrderPickerSheet::~OrderPickerSheet()
{
    // Taken down with its window before anything was chosen.
    if (finishWithWindow())
        Q_EMIT finished({});
}

QCoro::Task<QStringList> OrderPickerSheet::pick(QWidget *window, QList<Row> rows, Resolver resolve)
{
    OrderPickerRelay relay;
    auto *sheet = new OrderPickerSheet(window, std::move(rows), std::move(resolve));
    connect(sheet, &OrderPickerSheet::finished, &relay, &OrderPickerRelay::finished);
    const std::optional<QStringList> ids = co_await qCoro(&relay, &OrderPickerRelay::finished);
    co_return ids.value_or(QStringList());
}

const QStringList &OrderPickerSheet::tickedIds() const
{
    return m_model->tickedIds();
}

QRect OrderPickerSheet::markRect(int row) const
{
    const QRect item = m_list->visualRect(m_model->index(row));
    return OrderPickerDelegate::markArea(QRectF(item)).toRect();
}

void OrderPickerSheet::dismiss()
{
    finish({});
}

void OrderPickerSheet::buildPanel()
{
    const QString title = u"Выберите заказы для загрузки"_s;
    m_panel = new SheetBlock(this);
    m_panel->setObjectName(u"orderPickerPanel"_s);
    m_panel->setAccessibleName(title);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(kPadding, 18, kPadding, kPadding);
    layout->setSpacing(12);

    auto *titleLabel = new QLabel(title, m_panel);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(u"orderPickerTitle"_s);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(sheetFont(font(), 17, QFont::DemiBold));
    QPalette palette = titleLabel->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(Colors::text));
    titleLabel->setPalette(palette);
    layout->addWidget(titleLabel);
    m_title = titleLabel;

    m_list = new QListView(m_panel);
    m_list->setObjectName(u"orderPickerList"_s);
    m_list->setAccessibleName(u"Заказы для загрузки"_s);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows with maybe-sent photos or photos sent from another path are
    // taller; without any, every row has the same height and the view need
    // not ask each one.
    m_list->setUniformItemSizes(!m_model->hasTallRows());
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    styleThinScrollBar(m_list->verticalScrollBar(), u"2px 0 2px 2px");
    m_delegate = new OrderPickerDelegate(m_model, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->installEventFilter(this);
    if (m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0));
    m_list->setVisible(m_model->rowCount() > 0);
    layout->addWidget(m_list, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kGap);
    m_cancel = sheetButton(u"Отмена"_s, false, m_panel);
    m_cancel->setObjectName(u"orderPickerCancel"_s);
    m_next = sheetButton(u"Далее"_s, true, m_panel);
    m_next->setObjectName(u"orderPickerNext"_s);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_next, 1);
    layout->addLayout(buttons);

    connect(m_delegate, &OrderPickerDelegate::markTapped, m_model, &OrderPickerModel::tapMark);
    connect(m_delegate, &OrderPickerDelegate::rowTapped, m_model, &OrderPickerModel::tapRow);
    connect(m_model, &OrderPickerModel::tickedChanged, this, &OrderPickerSheet::updateNextButton);
    connect(m_model, &OrderPickerModel::resolvingChanged, this, &OrderPickerSheet::updateNextButton);
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish({}); });
    connect(m_next, &QPushButton::clicked, this, [this] { finish(m_model->tickedIds()); });
    updateNextButton();
}

void OrderPickerSheet::updateNextButton()
{
    // While an answer about maybe-sent photos is being recorded, the run
    // would start from counts that are about to change.
    m_next->setEnabled(!m_model->tickedIds().isEmpty() && !m_model->isAnyResolving());
}

void OrderPickerSheet::layoutPanel()
{
    const int width = qMax(0, qMin(this->width() - 2 * kWindowMargin, s_maxWidth));
    const QMargins margins = m_panel->layout()->contentsMargins();
    const int spacing = m_panel->layout()->spacing();
    const int fixed = margins.top() + m_title->heightForWidth(width - margins.left() - margins.right()) + spacing
            + s_buttonHeight + margins.bottom();
    const int rows = m_model->rowCount();
    int listHeight = 0;
    if (rows > 0) {
        const int room = height() - kTopClearance - kBottomMargin - fixed - spacing;
        listHeight =
                OrderPickerDelegate::listHeight(*m_model, qMax(room, qMin(rows, 2) * OrderPickerDelegate::rowHeight));
        listHeight += spacing;
    }
    m_list->setFixedHeight(qMax(0, listHeight - spacing));
    m_panel->resize(width, fixed + listHeight);
}

void OrderPickerSheet::finish(QStringList orderIds)
{
    if (finishOverlay())
        Q_EMIT finished(orderIds);
}

void OrderPickerSheet::closing()
{
    m_band->stop();
    m_counter->stop();
    BottomSheet::closing();
}

bool OrderPickerSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The focused row toggles as its tick mark would: the keyboard reaches
    // an order counted as sent, as the mark does.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        window()->setAttribute(Qt::WA_KeyboardFocusChange); // shows the focused row from now on
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!m_band->press())
                m_model->tapMark(m_list->currentIndex().row());
            return true;
        }
    }
    return BottomSheet::eventFilter(watched, event);
}

QList<QWidget *> OrderPickerSheet::focusChain() const
{
    return {m_list, m_cancel, m_next};
}

bool OrderPickerSheet::focusNextPrevChild(bool next)
{
    // The focused row's band buttons sit in the chain right after the list.
    if (!isFinished() && focusWidget() == m_list && m_band->focusStep(next)) {
        window()->setAttribute(Qt::WA_KeyboardFocusChange); // shows the focus ring from now on
        return true;
    }
    return BottomSheet::focusNextPrevChild(next);
}

void OrderPickerSheet::focusMoving(QWidget *target, bool forward)
{
    if (target == m_list && !forward)
        m_band->enteredBackwards();
}

void OrderPickerSheet::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled())
            button->click();
        break;
    default:
        BottomSheet::keyPressEvent(event);
        break;
    }
}

#include "order_picker_sheet.moc"
