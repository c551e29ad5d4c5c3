/*
 * Builds and runs a modal action sheet on top of BottomSheet. The constructor dismisses any other
 * sheet open over the same host, builds the panel and opens it rising from the bottom. The panel
 * holds an optional header and scrolling action rows inside a SheetBlock, with a separate cancel
 * row below. A row click, the cancel button and a dismissal all go through finish, which emits
 * finished only when finishOverlay returns true. The destructor emits an empty result when the
 * window takes the sheet down first. `ask` wraps the sheet in a coroutine through a relay that
 * lives in its frame, and layoutPanel sizes the group, rows and cancel block from the sheet's
 * height.
 */
#include "widgets/action_sheet.h"

#include "widgets/action_sheet_row.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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
    // ActionSheet::finished is forwarded here, and `ask` awaits this signal rather than the
    // sheet's own, so the awaited object never dies before the sheet does.
    void finished(SheetResult result);
};

namespace {

// Gives every ActionSheetPanel widget the Dialog role; returning null for other classes leaves
// them to other factories and Qt's defaults.
QAccessibleInterface *panelAccessible(const QString &className, QObject *object)
{
    if (className == "ActionSheetPanel"_L1 && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

} // namespace

ActionSheet::ActionSheet(QWidget *window, QString title, QString message, QList<SheetAction> actions,
                         QString cancelLabel)
    : BottomSheet(window)
{
    // The function-local static runs installFactory once per process, however many sheets are
    // built; the comma expression only gives the static a value.
    static const bool accessibleInstalled = (QAccessible::installFactory(panelAccessible), true);
    Q_UNUSED(accessibleInstalled);

    // The new sheet can already be among the host's direct children, hence the `other != this`
    // check; every other sheet there is dismissed so sheets never stack.
    const auto sheets = host()->findChildren<ActionSheet *>(Qt::FindDirectChildrenOnly);
    for (ActionSheet *other : sheets) {
        if (other != this)
            other->dismiss();
    }

    setObjectName(u"actionSheet"_s);
    // buildPanel must come first: openPanel hands m_panel and m_firstFocus to the base class, and
    // both are null until the panel is built.
    buildPanel(title, message, actions, cancelLabel);
    openPanel(m_panel, m_firstFocus);
    // A default action far down a long list is scrolled into view with half a row (28 px) of
    // margin above and below. The cancel button lies outside the scroll area, so it is skipped.
    if (m_firstFocus != m_buttons.last())
        m_rows->ensureWidgetVisible(m_firstFocus, 0, kRowHeight / 2);
}

ActionSheet::~ActionSheet()
{
    // Taken down with its window before anything was chosen.
    if (finishWithWindow())
        Q_EMIT finished({});
}

// The cancel label falls back to the constructor's default. The relay is a local of this coroutine
// frame, so it outlives the sheet; a sheet destroyed with its window still reaches it through the
// destructor's emission.
QCoro::Task<SheetResult> ActionSheet::ask(QWidget *window, QString title, QString message, QList<SheetAction> actions)
{
    ActionSheetRelay relay;
    auto *sheet = new ActionSheet(window, std::move(title), std::move(message), std::move(actions));
    connect(sheet, &ActionSheet::finished, &relay, &ActionSheetRelay::finished);
    const std::optional<SheetResult> result = co_await qCoro(&relay, &ActionSheetRelay::finished);
    // An empty optional falls back to SheetResult{}, which is Kind::Dismissed with actionIndex -1.
    co_return result.value_or(SheetResult{});
}

ActionSheet *ActionSheet::openSheet(QWidget *window)
{
    return openOver<ActionSheet>(window);
}

void ActionSheet::dismiss()
{
    // The default SheetResult is Kind::Dismissed with actionIndex -1.
    finish({});
}

void ActionSheet::buildPanel(const QString &title, const QString &message, const QList<SheetAction> &actions,
                             const QString &cancelLabel)
{
    // The ActionSheetPanel class is what the accessibility factory matches, giving the panel the
    // Dialog role.
    m_panel = new ActionSheetPanel(this);
    m_panel->setObjectName(u"actionSheetPanel"_s);
    // Without a title the message names the dialog; with a title the message becomes its
    // description instead, so it is not announced twice.
    m_panel->setAccessibleName(title.isEmpty() ? message : title);
    if (!title.isEmpty())
        m_panel->setAccessibleDescription(message);
    // The rows draw their highlights clipped to this rounded block; the cancel row is not inside
    // it.
    m_group = new SheetBlock(m_panel);

    // A header exists only when a title or a message is given. layoutPanel reads m_header to
    // reserve its height and uses 0 when it is null.
    if (!title.isEmpty() || !message.isEmpty()) {
        m_header = new QWidget(m_group);
        auto *layout = new QVBoxLayout(m_header);
        layout->setContentsMargins(kPadding, 14, kPadding, 14);
        layout->setSpacing(4);
        const auto addLabel = [&](const QString &text, QFont::Weight weight) {
            auto *label = new QLabel(text, m_header);
            // Plain text, so markup in a label is shown as typed.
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
    styleThinScrollBar(m_rows->verticalScrollBar(), u"6px 2px 10px 0");
    auto *rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    // Capturing i ties each click to its position in `actions`, so actionIndex matches the
    // caller's list. Every row but the first gets a separator above it; the first gets one too
    // when a header sits above it.
    for (int i = 0; i < actions.size(); ++i) {
        const SheetAction &action = actions.at(i);
        // m_group is passed as the block so the row clips its fill to the group's rounded shape,
        // while its parent is the scrolled content widget.
        auto *button = new ActionSheetRow(action.label, m_group, rows);
        button->setObjectName(u"actionSheetAction%1"_s.arg(i));
        button->setLook(kActionColor, action.isDefault ? QFont::DemiBold : QFont::Normal, QColor(), i > 0 || m_header);
        // ActionSheetRow's nextCheckState does nothing, so clicking a checked row leaves its mark
        // in place.
        if (action.isChecked) {
            button->setCheckable(true);
            button->setChecked(true);
        }
        // With several default actions, the last one gets the first focus.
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

    // A null block makes the cancel row its own rounded block, filled with kCancelColor. Its
    // parent is m_panel, not the group, so it can sit below the gap. Being appended last, it is
    // always m_buttons.last(), which layoutPanel, focusMoving and the constructor rely on.
    auto *cancel = new ActionSheetRow(cancelLabel, nullptr, m_panel);
    cancel->setObjectName(u"actionSheetCancel"_s);
    cancel->setLook(kDestructiveColor, QFont::DemiBold, QColor::fromRgba(kCancelColor), false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish({SheetResult::Kind::Cancelled}); });
    m_buttons.append(cancel);
    // With no default action, focus starts on the first action, or on the cancel button when
    // `actions` is empty.
    if (!m_firstFocus)
        m_firstFocus = m_buttons.first();
}

void ActionSheet::layoutPanel()
{
    // The window width less both margins, capped at 480 and never negative: 400 wide gives 368,
    // and 1200 wide gives 480.
    const int width = qMax(0, qMin(this->width() - 2 * kWindowMargin, kMaxPanelWidth));
    const int headerHeight = m_header ? m_header->heightForWidth(width) : 0;
    // The count leaves out the cancel button.
    const int rowCount = int(m_buttons.size()) - 1;
    // This is the height left for rows after the top clearance, bottom margin, cancel row, gap and
    // header.
    const int room = height() - kTopClearance - kBottomMargin - kRowHeight - kGap - headerHeight;
    // All rows fit when they can; otherwise the rows take `room`, but never less than one row when
    // there is any. For example, 10 rows with a sheet height of 600 and no header give room 480,
    // so the rows get min(560, 480) = 480 and scroll.
    const int rowsHeight = qMin(rowCount * kRowHeight, qMax(room, qMin(rowCount, 1) * kRowHeight));
    const int groupHeight = headerHeight + rowsHeight;
    // With no header and no actions the group is empty. It is hidden, and the cancel row moves to
    // the top of the panel with no gap.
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
    // The cancel row sits below the group and gap. The panel height computed next is what
    // BottomSheet uses to rest it at the bottom of the window.
    m_buttons.last()->setGeometry(0, groupHeight + gap, width, kRowHeight);
    m_panel->resize(width, groupHeight + gap + kRowHeight);
}

QList<QWidget *> ActionSheet::focusChain() const
{
    // The buttons in m_buttons order, which is the actions followed by cancel.
    return {m_buttons.cbegin(), m_buttons.cend()};
}

void ActionSheet::focusMoving(QWidget *target, bool)
{
    // Only action rows scroll into view; the cancel button is outside the scroll area.
    if (target != m_buttons.last())
        m_rows->ensureWidgetVisible(target, 0, 0);
}

void ActionSheet::finish(SheetResult result)
{
    // Emission depends on finishOverlay returning true, so a call it refuses emits nothing.
    if (finishOverlay())
        Q_EMIT finished(result);
}

void ActionSheet::keyPressEvent(QKeyEvent *event)
{
    // Up and Left cycle focus backward, Down and Right cycle it forward, Return and Enter click
    // the focused button, and any other key goes to BottomSheet.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        cycleFocus(false);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        cycleFocus(true);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // qobject_cast yields null when the focus widget is not a button. The contains check keeps
        // Enter to the sheet's own buttons.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && m_buttons.contains(button))
            button->click();
        break;
    default:
        BottomSheet::keyPressEvent(event);
        break;
    }
}

#include "action_sheet.moc"
