/*
 * Shows a list of pictures as a full-window overlay with a pager, previous and next buttons, a
 * counter and a close button. open first replaces any preview still active on the same window. The
 * constructor saves the window's state and focus, makes the window full screen and watches it
 * through an event filter. finish undoes all of that exactly once, whether it is reached by
 * closing or by the window being hidden, and then deletes the overlay later.
 */
#include "widgets/image_preview.h"

#include "widgets/overlay_input.h"
#include "widgets/preview_button.h"
#include "widgets/preview_page.h"
#include "widgets/preview_pager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_edge = 16;
// One key press of + or - zooms as much as a notch of the wheel.
constexpr qreal s_keyZoom = 1.25;

} // namespace

ImagePreviewScreen *ImagePreviewScreen::open(QWidget *window, QStringList imagePaths, int initialIndex)
{
    // With no window or an empty list, nothing opens and the caller gets null.
    if (!window || imagePaths.isEmpty())
        return nullptr;
    QWidget *host = window->window();
    Qt::WindowStates stateBefore = host->windowState();
    // The old preview is finished without restoring the window, so the window stays full screen
    // through the switch.
    if (ImagePreviewScreen *open = openPreview(host)) {
        // The window is full screen for the one that is open: what it was
        // before that comes back when the new one closes.
        stateBefore = open->m_stateBefore;
        open->finish(false);
    }
    return new ImagePreviewScreen(host, std::move(imagePaths), initialIndex, stateBefore);
}

ImagePreviewScreen *ImagePreviewScreen::openPreview(QWidget *window)
{
    if (!window)
        return nullptr;
    // Only direct children of the top-level window are searched. A finished preview can still be
    // among them until its deferred deletion runs, so it is skipped.
    const auto previews = window->window()->findChildren<ImagePreviewScreen *>(Qt::FindDirectChildrenOnly);
    for (ImagePreviewScreen *preview : previews) {
        if (!preview->m_finished)
            return preview;
    }
    return nullptr;
}

ImagePreviewScreen::ImagePreviewScreen(QWidget *host, QStringList imagePaths, int initialIndex,
                                       Qt::WindowStates stateBefore)
    : QWidget(host)
    , m_host(host)
    , m_imagePaths(std::move(imagePaths))
    , m_stateBefore(stateBefore)
{
    setObjectName(u"imagePreview"_s);
    setAccessibleName(u"Просмотр фото"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true); // refuses drags, so none reaches the window behind
    setFocusPolicy(Qt::StrongFocus);

    m_pager = new PreviewPager(m_imagePaths, initialIndex, this);
    m_pager->setObjectName(u"previewPager"_s);
    m_currentIndex = m_pager->currentIndex();
    connect(m_pager, &PreviewPager::currentIndexChanged, this, &ImagePreviewScreen::onPageChanged);

    m_previous = new PreviewButton(PreviewButton::Glyph::Previous, 32, u"Назад"_s, this);
    m_previous->setObjectName(u"previewPrevious"_s);
    connect(m_previous, &PreviewButton::clicked, m_pager, &PreviewPager::previous);
    m_next = new PreviewButton(PreviewButton::Glyph::Next, 32, u"Вперёд"_s, this);
    m_next->setObjectName(u"previewNext"_s);
    connect(m_next, &PreviewButton::clicked, m_pager, &PreviewPager::next);
    m_close = new PreviewButton(PreviewButton::Glyph::Close, 24, u"Закрыть"_s, this);
    m_close->setObjectName(u"previewClose"_s);
    connect(m_close, &PreviewButton::clicked, this, &QWidget::close);

    m_counter = new QLabel(this);
    m_counter->setObjectName(u"previewCounter"_s);
    m_counter->setTextFormat(Qt::PlainText);
    QFont counterFont = font();
    counterFont.setPixelSize(16);
    counterFont.setWeight(QFont::DemiBold);
    m_counter->setFont(counterFont);
    m_counter->setStyleSheet(
        u"QLabel { color: white; background: rgba(0, 0, 0, 128); border-radius: 16px; padding: 7px 16px; }"_s);

    // The focus is kept before this overlay takes it, so finish can give it back.
    m_focusBefore = m_host->focusWidget();
    // Run once here so the counter has its text and size, and the buttons their visibility, before
    // the first layout.
    onPageChanged(m_currentIndex);
    layoutOverlay();
    m_host->installEventFilter(this);
    // Other state flags are kept and the minimised flag is dropped, so a maximised window becomes
    // maximised and full screen. finish later puts back exactly the saved state.
    m_host->setWindowState((m_stateBefore & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    // Keyboard focus stays in the preview, whoever asks for it elsewhere in
    // the window.
    m_focusGuard = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Focus moving into another window is left alone. Only host widgets outside the preview
        // are refused.
        if (now && now != this && !isAncestorOf(now) && now->window() == m_host)
            setFocus(Qt::OtherFocusReason);
    });
}

ImagePreviewScreen::~ImagePreviewScreen()
{
    // Taken down with its window: the window's state goes with it.
    if (!m_finished) {
        // Here the host's filter, window state and earlier focus are not touched. Only the focus
        // guard is dropped and closed emitted.
        m_finished = true;
        disconnect(m_focusGuard);
        Q_EMIT closed();
    }
}

void ImagePreviewScreen::finishAnimations()
{
    m_pager->finishAnimation();
}

void ImagePreviewScreen::onPageChanged(int index)
{
    m_currentIndex = index;
    const int total = int(m_imagePaths.size());
    m_counter->setText(u"%1 / %2"_s.arg(index + 1).arg(total));
    m_counter->setAccessibleName(u"Фото %1 из %2"_s.arg(index + 1).arg(total));
    m_counter->adjustSize();
    // Previous hides on the first photo and next on the last. With a single photo both are hidden.
    const bool several = total > 1;
    for (auto [button, present] : {std::pair{m_previous, several && index > 0},
                                   std::pair{m_next, several && index < total - 1}}) {
        // A button that leaves with the focus hands it to the preview, so
        // the arrow keys keep working.
        if (!present && button->hasFocus())
            setFocus(Qt::OtherFocusReason);
        button->setVisible(present);
    }
}

void ImagePreviewScreen::layoutOverlay()
{
    if (!m_host)
        return;
    // The overlay covers the host's whole area. The side buttons are centred vertically, 16 pixels
    // from the edges, and the close button and counter sit in the top corners.
    setGeometry(m_host->rect());
    m_pager->setGeometry(rect());
    m_previous->move(s_edge, (height() - m_previous->height()) / 2);
    m_next->move(width() - s_edge - m_next->width(), (height() - m_next->height()) / 2);
    m_close->move(width() - s_edge - m_close->width(), s_edge);
    m_counter->move(s_edge, s_edge);
}

void ImagePreviewScreen::zoomCurrent(qreal factor)
{
    if (PreviewPage *page = m_pager->currentPage())
        page->zoomBy(factor);
}

void ImagePreviewScreen::finish(bool restoreWindow)
{
    if (m_finished)
        return;
    // Set first, so a second call returns at once. It also makes the event filter ignore host
    // events that the state change below may send.
    m_finished = true;
    disconnect(m_focusGuard);
    if (m_host) {
        m_host->removeEventFilter(this);
        if (restoreWindow)
            m_host->setWindowState(m_stateBefore);
    }
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    // The overlay is hidden and announced now but deleted only later, since finish can run from
    // inside this widget's own event handling.
    hide();
    Q_EMIT closed();
    deleteLater();
}

void ImagePreviewScreen::closeEvent(QCloseEvent *event)
{
    finish(true);
    event->accept();
}

bool ImagePreviewScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && !m_finished) {
        switch (event->type()) {
        case QEvent::Resize:
            layoutOverlay();
            break;
        case QEvent::ChildAdded: // whatever the window adds later stays below
            if (static_cast<QChildEvent *>(event)->child()->isWidgetType())
                raise();
            break;
        case QEvent::Hide: // closed or hidden; a minimised window comes back with its preview
            // A hide sent by the window system, as on minimising, is ignored. A hide from the
            // program finishes the preview and restores the window.
            if (!event->spontaneous())
                finish(true);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ImagePreviewScreen::event(QEvent *event)
{
    if (!isOverlayInput(event->type()))
        return QWidget::event(event);
    // For the event types isOverlayInput picks, the usual handling still runs. The event is then
    // accepted and reported handled, so it never reaches the window underneath.
    QWidget::event(event);
    event->accept();
    return true;
}

bool ImagePreviewScreen::focusNextPrevChild(bool next)
{
    QList<QWidget *> chain;
    for (QWidget *button : {static_cast<QWidget *>(m_previous), static_cast<QWidget *>(m_next),
                            static_cast<QWidget *>(m_close)}) {
        if (button->isVisible())
            chain.append(button);
    }
    // Hiding the preview moves the focus out of it the usual way.
    if (m_finished || chain.isEmpty())
        return QWidget::focusNextPrevChild(next);
    const auto at = chain.indexOf(focusWidget());
    const auto step = next ? 1 : -1;
    // Tab cycles through the visible buttons only. With previous hidden and focus on close (at 1
    // of 2), Tab gives (1 + 1 + 2) % 2 = 0, the next button. From the preview itself, Tab picks
    // the first button and Shift+Tab the last.
    const auto to = at < 0 ? (next ? 0 : chain.size() - 1) : (at + step + chain.size()) % chain.size();
    window()->setAttribute(Qt::WA_KeyboardFocusChange); // shows the focus ring from now on
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ImagePreviewScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Goes through closeEvent, so the window state is restored.
        close();
        break;
    case Qt::Key_Left:
        m_pager->previous();
        break;
    case Qt::Key_Right:
        m_pager->next();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: // + without Shift
        zoomCurrent(s_keyZoom);
        break;
    case Qt::Key_Minus:
        zoomCurrent(1 / s_keyZoom);
        break;
    case Qt::Key_0:
        if (PreviewPage *page = m_pager->currentPage())
            page->resetZoom();
        break;
    default:
        QWidget::keyPressEvent(event);
        break;
    }
}

void ImagePreviewScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 230)); // black at 90 %
}
