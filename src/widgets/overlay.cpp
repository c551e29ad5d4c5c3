#include "widgets/overlay.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>

namespace {

// Input that the overlay's own widgets leave unhandled would otherwise travel
// on to the window behind it, and the window's shortcuts would still fire.
bool isOverlayInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

InWindowOverlay::InWindowOverlay(QWidget *window) : QWidget(window->window()), m_host(window->window())
{
    setAcceptDrops(true); // refuses drags, so none reaches the window behind
}

void InWindowOverlay::openOverlay(QWidget *firstFocus)
{
    // Asked here, not on construction: an overlay this one replaces has
    // handed the focus back by now.
    m_focusBefore = m_host->focusWidget();
    m_firstFocus = firstFocus;
    relayout();
    m_host->installEventFilter(this);
    show();
    raise();
    firstFocus->setFocus(Qt::OtherFocusReason);
    m_focusGuard = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (!now || now == this || isAncestorOf(now) || now->window() != m_host)
            return;
        QWidget *back = old && isAncestorOf(old) ? old : m_firstFocus.data();
        if (back)
            back->setFocus(Qt::OtherFocusReason);
    });
}

void InWindowOverlay::relayout()
{
    if (!m_host)
        return;
    setGeometry(m_host->rect());
    layoutOverlay();
}

bool InWindowOverlay::finishOverlay()
{
    if (m_finished)
        return false;
    m_finished = true;
    disconnect(m_focusGuard);
    closing();
    if (m_host)
        m_host->removeEventFilter(this);
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    hide();
    deleteLater();
    return true;
}

bool InWindowOverlay::finishWithWindow()
{
    if (m_finished)
        return false;
    m_finished = true;
    disconnect(m_focusGuard);
    return true;
}

bool InWindowOverlay::cycleFocus(bool forward)
{
    QList<QWidget *> chain = focusChain();
    chain.removeIf([](const QWidget *widget) { return !widget->isVisible() || !widget->isEnabled(); });
    if (chain.isEmpty())
        return false;
    const auto count = chain.size();
    const auto at = chain.indexOf(focusWidget());
    const auto to = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    QWidget *target = chain.at(to);
    window()->setAttribute(Qt::WA_KeyboardFocusChange); // shows the focus ring from now on
    focusMoving(target, forward);
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool InWindowOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && !m_finished) {
        switch (event->type()) {
        case QEvent::Resize:
            relayout();
            break;
        case QEvent::ChildAdded: // whatever the window adds later stays below
            if (static_cast<QChildEvent *>(event)->child()->isWidgetType())
                raise();
            break;
        case QEvent::Hide: // closed or hidden; a minimised window comes back with its overlay
            if (!event->spontaneous())
                dismiss();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool InWindowOverlay::event(QEvent *event)
{
    if (!isOverlayInput(event->type()))
        return QWidget::event(event);
    QWidget::event(event);
    event->accept();
    return true;
}

bool InWindowOverlay::focusNextPrevChild(bool next)
{
    // Closing hides the overlay with the focus still inside: the window
    // takes over the usual way.
    if (!m_finished && cycleFocus(next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

void InWindowOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        dismiss();
    else
        QWidget::keyPressEvent(event);
}
