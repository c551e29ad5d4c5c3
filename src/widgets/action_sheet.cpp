#include "widgets/action_sheet.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

// The panel reads as a dialog to assistive technology, named by the title.
class ActionSheetPanel : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// Carries the result of a sheet to `ask`. It lives in the coroutine's frame,
// so the result arrives even when the window takes the sheet down with it.
class ActionSheetRelay : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void finished(SheetResult result);
};

namespace {

constexpr int kWindowMargin = 16; // between the panel and the window's sides
constexpr int kMaxPanelWidth = 480;
constexpr int kBottomMargin = 8;
constexpr int kTopClearance = 48; // kept free above a sheet with more rows than fit
constexpr int kGap = 8;           // between the group and the cancel block
constexpr int kRowHeight = 56;
constexpr int kPadding = 16;
constexpr int kMarkSize = 14;
constexpr qreal kRadius = 14;
constexpr int kOpeningMs = 200;
constexpr qreal kBackdropAlpha = 0.4;

constexpr QRgb kGroupColor = 0xFFF9F9F9;
constexpr QRgb kCancelColor = 0xFFFFFFFF;
constexpr QRgb kHeaderColor = 0xFF8E8E93;
constexpr QRgb kActionColor = 0xFF007AFF;
constexpr QRgb kDestructiveColor = 0xFFFF3B30;
constexpr QRgb kSeparatorColor = 0xFFD1D1D6;
constexpr QRgb kHoverColor = 0xFFEBEBEE;
constexpr QRgb kPressedColor = 0xFFDADADF;

QFont sheetFont(QFont font, int pixelSize, QFont::Weight weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPainterPath roundedBlock(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, kRadius, kRadius);
    return path;
}

QAccessibleInterface *panelAccessible(const QString &className, QObject *object)
{
    if (className == "ActionSheetPanel"_L1 && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

// The rounded group behind the header and the action rows.
class RoundedBlock : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedBlock(rect()), QColor::fromRgba(kGroupColor));
    }
};

// One row of the sheet. It paints itself, so that its highlight follows the
// rounded corners of the block it sits in (also when the rows scroll) and its
// text stays centred with or without a check mark.
class SheetButton : public QPushButton
{
public:
    // `block` is the rounded shape the row is drawn in; none means the row is
    // a block of its own, filled with `fill`.
    SheetButton(const QString &label, QWidget *block, QWidget *parent)
        : QPushButton(parent)
        , m_label(label)
        , m_block(block ? block : this)
    {
        QString shown = label;
        setText(shown.replace(u'&', "&&"_L1)); // a label is no mnemonic
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // long labels elide, never widen the sheet
        setFixedHeight(kRowHeight);
    }

    void setLook(QRgb textColor, QFont::Weight weight, QColor fill, bool separatorAbove)
    {
        m_textColor = QColor::fromRgba(textColor);
        m_fill = fill;
        m_separatorAbove = separatorAbove;
        setFont(sheetFont(font(), 18, weight));
    }

protected:
    // The mark shows the current choice; choosing it again does not clear it.
    void nextCheckState() override { }

    void enterEvent(QEnterEvent *event) override
    {
        update();
        QPushButton::enterEvent(event);
    }

    void leaveEvent(QEvent *event) override
    {
        update();
        QPushButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath area;
        area.addRect(rect());
        area = area.intersected(roundedBlock(QRectF(m_block->rect()).translated(-mapTo(m_block, QPoint()))));
        if (m_fill.isValid())
            painter.fillPath(area, m_fill);
        if (isDown())
            painter.fillPath(area, QColor::fromRgba(kPressedColor));
        else if (underMouse())
            painter.fillPath(area, QColor::fromRgba(kHoverColor));
        if (m_separatorAbove)
            painter.fillRect(QRectF(0, 0, width(), 1.0 / devicePixelRatioF()), QColor::fromRgba(kSeparatorColor));
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(QColor::fromRgba(kActionColor), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), kRadius - 4, kRadius - 4);
        }

        const int markRoom = isCheckable() ? kMarkSize + kPadding / 2 : 0;
        const QRect textRect = rect().adjusted(kPadding + markRoom, 0, -kPadding - markRoom, 0);
        painter.setPen(m_textColor);
        painter.drawText(textRect, Qt::AlignCenter,
                         fontMetrics().elidedText(m_label, Qt::ElideRight, textRect.width()));
        if (isChecked()) {
            const QRectF box(width() - kPadding - kMarkSize, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
            QPainterPath mark(QPointF(box.left() + 0.05 * kMarkSize, box.top() + 0.55 * kMarkSize));
            mark.lineTo(box.left() + 0.36 * kMarkSize, box.top() + 0.85 * kMarkSize);
            mark.lineTo(box.left() + 0.95 * kMarkSize, box.top() + 0.15 * kMarkSize);
            painter.setPen(QPen(m_textColor, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(mark);
        }
    }

private:
    QString m_label;
    QWidget *m_block;
    QColor m_textColor;
    QColor m_fill;
    bool m_separatorAbove = false;
};

} // namespace

ActionSheet::ActionSheet(QWidget *window, QString title, QString message, QList<SheetAction> actions,
                         QString cancelLabel)
    : QWidget(window->window())
    , m_host(window->window())
{
    static const bool accessibleInstalled = (QAccessible::installFactory(panelAccessible), true);
    Q_UNUSED(accessibleInstalled);

    const auto sheets = m_host->findChildren<ActionSheet *>(Qt::FindDirectChildrenOnly);
    for (ActionSheet *other : sheets) {
        if (other != this)
            other->finish({});
    }

    setObjectName(u"actionSheet"_s);
    setAcceptDrops(true); // refuses drags, so none reaches the window behind
    m_focusBefore = m_host->focusWidget();
    buildPanel(title, message, actions, cancelLabel);
    layoutPanel();
    m_host->installEventFilter(this);
    show();
    raise();
    m_firstFocus->setFocus(Qt::OtherFocusReason);
    if (m_firstFocus != m_buttons.last())
        m_rows->ensureWidgetVisible(m_firstFocus, 0, kRowHeight / 2);
    // Focus stays in the sheet, whoever asks for it elsewhere in the window.
    m_focusGuard = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (!now || now == this || isAncestorOf(now) || now->window() != m_host)
            return;
        (old && isAncestorOf(old) ? old : m_firstFocus)->setFocus(Qt::OtherFocusReason);
    });
    animateIn();
}

ActionSheet::~ActionSheet()
{
    // Taken down with its window before anything was chosen.
    if (!m_finished) {
        m_finished = true;
        disconnect(m_focusGuard);
        Q_EMIT finished({});
    }
}

QCoro::Task<SheetResult> ActionSheet::ask(QWidget *window, QString title, QString message,
                                          QList<SheetAction> actions)
{
    ActionSheetRelay relay;
    auto *sheet = new ActionSheet(window, std::move(title), std::move(message), std::move(actions));
    connect(sheet, &ActionSheet::finished, &relay, &ActionSheetRelay::finished);
    const std::optional<SheetResult> result = co_await qCoro(&relay, &ActionSheetRelay::finished);
    co_return result.value_or(SheetResult{});
}

ActionSheet *ActionSheet::openSheet(QWidget *window)
{
    if (!window)
        return nullptr;
    const auto sheets = window->window()->findChildren<ActionSheet *>(Qt::FindDirectChildrenOnly);
    for (ActionSheet *sheet : sheets) {
        if (!sheet->m_finished)
            return sheet;
    }
    return nullptr;
}

void ActionSheet::finishAnimations()
{
    if (m_animation && m_animation->state() != QAbstractAnimation::Stopped)
        m_animation->setCurrentTime(m_animation->totalDuration());
}

void ActionSheet::buildPanel(const QString &title, const QString &message, const QList<SheetAction> &actions,
                             const QString &cancelLabel)
{
    m_panel = new ActionSheetPanel(this);
    m_panel->setObjectName(u"actionSheetPanel"_s);
    m_panel->setAccessibleName(title.isEmpty() ? message : title);
    if (!title.isEmpty())
        m_panel->setAccessibleDescription(message);
    m_group = new RoundedBlock(m_panel);

    if (!title.isEmpty() || !message.isEmpty()) {
        m_header = new QWidget(m_group);
        auto *layout = new QVBoxLayout(m_header);
        layout->setContentsMargins(kPadding, 14, kPadding, 14);
        layout->setSpacing(4);
        const auto addLabel = [&](const QString &text, QFont::Weight weight) {
            auto *label = new QLabel(text, m_header);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            label->setFont(sheetFont(font(), 13, weight));
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QColor::fromRgba(kHeaderColor));
            label->setPalette(palette);
            layout->addWidget(label);
        };
        if (!title.isEmpty())
            addLabel(title, QFont::DemiBold);
        if (!message.isEmpty())
            addLabel(message, QFont::Normal);
    }

    // Rows scroll when there are more than the window can hold.
    m_rows = new QScrollArea(m_group);
    m_rows->setFrameShape(QFrame::NoFrame);
    m_rows->setFocusPolicy(Qt::NoFocus);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setWidgetResizable(true);
    m_rows->viewport()->setAutoFillBackground(false);
    // A thin bar without arrows, kept clear of the rounded corners.
    m_rows->verticalScrollBar()->setStyleSheet(
        u"QScrollBar:vertical { background: transparent; width: 8px; margin: 6px 2px 10px 0; }"
        "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 0.22); border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    auto *rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (int i = 0; i < actions.size(); ++i) {
        const SheetAction &action = actions.at(i);
        auto *button = new SheetButton(action.label, m_group, rows);
        button->setObjectName(u"actionSheetAction%1"_s.arg(i));
        button->setLook(kActionColor, action.isDefault ? QFont::DemiBold : QFont::Normal, QColor(),
                        i > 0 || m_header);
        if (action.isChecked) {
            button->setCheckable(true);
            button->setChecked(true);
        }
        if (action.isDefault) {
            button->setAccessibleDescription(u"текущий выбор"_s);
            m_firstFocus = button;
        }
        connect(button, &QPushButton::clicked, this, [this, i] { finish({SheetResult::Kind::Action, i}); });
        rowsLayout->addWidget(button);
        m_buttons.append(button);
    }
    m_rows->setWidget(rows);
    rows->setAutoFillBackground(false);

    auto *cancel = new SheetButton(cancelLabel, nullptr, m_panel);
    cancel->setObjectName(u"actionSheetCancel"_s);
    cancel->setLook(kDestructiveColor, QFont::DemiBold, QColor::fromRgba(kCancelColor), false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish({SheetResult::Kind::Cancelled}); });
    m_buttons.append(cancel);
    if (!m_firstFocus)
        m_firstFocus = m_buttons.first();
}

void ActionSheet::animateIn()
{
    auto *slide = new QPropertyAnimation(m_panel, "pos");
    slide->setDuration(kOpeningMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    auto *fade = new QVariantAnimation;
    fade->setDuration(kOpeningMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_backdropOpacity = value.toReal();
        update();
    });
    auto *group = new QParallelAnimationGroup(this);
    group->addAnimation(slide);
    group->addAnimation(fade);
    m_slide = slide;
    m_animation = group;
    const QPoint resting = panelRestingPos();
    slide->setStartValue(QPoint(resting.x(), height()));
    slide->setEndValue(resting);
    group->start();
}

void ActionSheet::layoutPanel()
{
    setGeometry(m_host->rect());
    const int width = qMax(0, qMin(m_host->width() - 2 * kWindowMargin, kMaxPanelWidth));
    const int headerHeight = m_header ? m_header->heightForWidth(width) : 0;
    const int rowCount = int(m_buttons.size()) - 1;
    const int room = m_host->height() - kTopClearance - kBottomMargin - kRowHeight - kGap - headerHeight;
    const int rowsHeight = qMin(rowCount * kRowHeight, qMax(room, qMin(rowCount, 1) * kRowHeight));
    const int groupHeight = headerHeight + rowsHeight;
    const int gap = groupHeight > 0 ? kGap : 0;

    m_group->setVisible(groupHeight > 0);
    m_group->setGeometry(0, 0, width, groupHeight);
    if (m_header)
        m_header->setGeometry(0, 0, width, headerHeight);
    m_rows->setGeometry(0, headerHeight, width, rowsHeight);
    // The bar only when rows do not fit; a row's separator line must not
    // bring it up for a list that does.
    m_rows->setVerticalScrollBarPolicy(rowsHeight < rowCount * kRowHeight ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
    m_buttons.last()->setGeometry(0, groupHeight + gap, width, kRowHeight);
    m_panel->resize(width, groupHeight + gap + kRowHeight);

    const QPoint resting = panelRestingPos();
    if (m_slide && m_slide->state() == QAbstractAnimation::Running) {
        m_slide->setStartValue(QPoint(resting.x(), height()));
        m_slide->setEndValue(resting);
    } else {
        m_panel->move(resting);
    }
}

QPoint ActionSheet::panelRestingPos() const
{
    return {(width() - m_panel->width()) / 2, height() - kBottomMargin - m_panel->height()};
}

void ActionSheet::moveFocus(int step)
{
    const auto count = m_buttons.size();
    const auto current = m_buttons.indexOf(qobject_cast<QPushButton *>(focusWidget()));
    QPushButton *button = m_buttons.at(current < 0 ? 0 : (current + step + count) % count);
    window()->setAttribute(Qt::WA_KeyboardFocusChange); // shows the focus ring from now on
    button->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (button != m_buttons.last())
        m_rows->ensureWidgetVisible(button, 0, 0);
}

void ActionSheet::finish(SheetResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    disconnect(m_focusGuard);
    if (m_animation)
        m_animation->stop();
    if (m_host)
        m_host->removeEventFilter(this);
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    hide();
    Q_EMIT finished(result);
    deleteLater();
}

bool ActionSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && !m_finished) {
        switch (event->type()) {
        case QEvent::Resize:
            layoutPanel();
            break;
        case QEvent::ChildAdded: // whatever the window adds later stays below the sheet
            if (static_cast<QChildEvent *>(event)->child()->isWidgetType())
                raise();
            break;
        case QEvent::Hide: // closed or hidden; a minimised window comes back with its sheet
            if (!event->spontaneous())
                finish({});
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ActionSheet::event(QEvent *event)
{
    switch (event->type()) {
    // Input the sheet's own widgets leave unhandled would otherwise travel on
    // to the window behind, and its shortcuts would still fire.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        QWidget::event(event);
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool ActionSheet::focusNextPrevChild(bool next)
{
    moveFocus(next ? 1 : -1);
    return true;
}

void ActionSheet::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        finish({});
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        moveFocus(-1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        moveFocus(1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && m_buttons.contains(button))
            button->click();
        break;
    default:
        break;
    }
}

void ActionSheet::mousePressEvent(QMouseEvent *event)
{
    m_pressedOutside = !m_panel->geometry().contains(event->position().toPoint());
}

void ActionSheet::mouseReleaseEvent(QMouseEvent *event)
{
    const bool outside = m_pressedOutside && !m_panel->geometry().contains(event->position().toPoint());
    m_pressedOutside = false;
    if (outside)
        finish({});
}

void ActionSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropAlpha * m_backdropOpacity)));
}

#include "action_sheet.moc"
