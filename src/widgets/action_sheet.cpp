#include "widgets/action_sheet.h"

#include "widgets/overlay_input.h"
#include "widgets/action_sheet_row.h"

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
using namespace SheetStyle;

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

QAccessibleInterface *panelAccessible(const QString &className, QObject *object)
{
    if (className == "ActionSheetPanel"_L1 && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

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
    m_group = new SheetBlock(m_panel);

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
        auto *button = new ActionSheetRow(action.label, m_group, rows);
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

    auto *cancel = new ActionSheetRow(cancelLabel, nullptr, m_panel);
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
    if (!isOverlayInput(event->type()))
        return QWidget::event(event);
    QWidget::event(event);
    event->accept();
    return true;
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
