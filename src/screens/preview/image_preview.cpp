/*
 * Opens a full-window photo preview over a top-level widget and keeps only one there: open()
 * dismisses any preview already shown and passes its saved window state on to the new one. The
 * constructor builds the pager, the previous, next and close buttons and the counter, brings them
 * in line with the pager's page, then makes the window full screen. The pager's
 * currentIndexChanged signal drives onPageChanged, which rewrites the counter and hides the
 * buttons at the ends. Keys page through the pager or zoom its current page, and closing() puts
 * the saved window state back unless a newer preview took it over.
 */
#include "screens/preview/image_preview.h"

#include "screens/preview/preview_button.h"
#include "screens/preview/preview_page.h"
#include "screens/preview/preview_pager.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

// Gap in pixels between the preview's edges and the buttons and counter placed by layoutOverlay.
constexpr int s_edge = 16;
// One key press of + or - zooms as much as a notch of the wheel.
constexpr qreal s_keyZoom = 1.25;

} // namespace

ImagePreviewScreen *ImagePreviewScreen::open(QWidget *window, QStringList imagePaths, int initialIndex)
{
    // A null window or an empty list opens nothing, and the caller gets null.
    if (!window || imagePaths.isEmpty())
        return nullptr;
    // The preview goes over the top-level widget, so it covers the whole window whichever child
    // was passed.
    QWidget *top = window->window();
    Qt::WindowStates stateBefore = top->windowState();
    if (ImagePreviewScreen *open = openPreview(top)) {
        // The window is full screen for the one that is open: what it was
        // before that comes back when the new one closes.
        stateBefore = open->m_stateBefore;
        // With this off, the old preview's closing() leaves the window state alone, so the window
        // stays full screen for the new preview.
        open->m_restoreWindow = false;
        open->dismiss();
    }
    // The new preview carries the state from before the first one, so a chain of previews still
    // restores the state the window had at the start.
    return new ImagePreviewScreen(top, std::move(imagePaths), initialIndex, stateBefore);
}

ImagePreviewScreen *ImagePreviewScreen::openPreview(QWidget *window)
{
    return openOver<ImagePreviewScreen>(window);
}

ImagePreviewScreen::ImagePreviewScreen(QWidget *window, QStringList imagePaths, int initialIndex,
                                       Qt::WindowStates stateBefore)
    : InWindowOverlay(window)
    , m_imagePaths(std::move(imagePaths))
    , m_stateBefore(stateBefore)
{
    setObjectName(u"imagePreview"_s);
    setAccessibleName(u"Просмотр фото"_s);
    // Qt deletes the preview once it is closed, so a caller must not use the pointer after
    // closed().
    setAttribute(Qt::WA_DeleteOnClose);
    // Strong focus lets the preview itself take the keyboard, so arrow and zoom keys reach
    // keyPressEvent when no button holds the focus.
    setFocusPolicy(Qt::StrongFocus);

    m_pager = new PreviewPager(m_imagePaths, initialIndex, this);
    m_pager->setObjectName(u"previewPager"_s);
    // Read back from the pager rather than taken from initialIndex, because the pager's index is
    // the one actually shown.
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

    // Called by hand once, so the counter and buttons match the first page before any change
    // signal arrives.
    onPageChanged(m_currentIndex);
    openOverlay(this);
    // Minimised is stripped so the window shows, and other flags are kept: Maximized|Minimized
    // becomes Maximized|FullScreen.
    host()->setWindowState((m_stateBefore & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
}

ImagePreviewScreen::~ImagePreviewScreen()
{
    // Taken down with its window: the window's state goes with it.
    if (finishWithWindow())
        Q_EMIT closed();
}

void ImagePreviewScreen::finishAnimations()
{
    m_pager->finishAnimation();
}

void ImagePreviewScreen::onPageChanged(int index)
{
    m_currentIndex = index;
    const int total = int(m_imagePaths.size());
    // The counter counts from one: index 0 of 3 photos shows "1 / 3".
    m_counter->setText(u"%1 / %2"_s.arg(index + 1).arg(total));
    m_counter->setAccessibleName(u"Фото %1 из %2"_s.arg(index + 1).arg(total));
    m_counter->adjustSize();
    // With one photo both buttons stay hidden; with three, previous hides on index 0 and next
    // hides on index 2.
    const bool several = total > 1;
    for (auto [button, present] :
         {std::pair{m_previous, several && index > 0}, std::pair{m_next, several && index < total - 1}}) {
        // A button that leaves with the focus hands it to the preview, so
        // the arrow keys keep working.
        if (!present && button->hasFocus())
            setFocus(Qt::OtherFocusReason);
        button->setVisible(present);
    }
}

void ImagePreviewScreen::layoutOverlay()
{
    // The pager fills the preview. The buttons float above it, with previous and next centred
    // vertically at the sides, and close and the counter in the top corners.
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

void ImagePreviewScreen::dismiss()
{
    if (finishOverlay())
        Q_EMIT closed();
}

// Brings back the state saved before the window went full screen. It is skipped when a newer
// preview inherited that state or when there is no host.
void ImagePreviewScreen::closing()
{
    if (m_restoreWindow && host())
        host()->setWindowState(m_stateBefore);
}

void ImagePreviewScreen::closeEvent(QCloseEvent *event)
{
    // Going through dismiss() gives the close button and close() one closing path, so closed() is
    // emitted from the same place.
    dismiss();
    event->accept();
}

QList<QWidget *> ImagePreviewScreen::focusChain() const
{
    // The three buttons, in the order previous, next, close.
    return {m_previous, m_next, m_close};
}

void ImagePreviewScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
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
        // Zooming out divides by the same step, so + then - returns to the same scale unless a
        // zoom bound was reached in between.
        zoomCurrent(1 / s_keyZoom);
        break;
    case Qt::Key_0:
        if (PreviewPage *page = m_pager->currentPage())
            page->resetZoom();
        break;
    default:
        // Other keys go to the overlay's own handling.
        InWindowOverlay::keyPressEvent(event);
        break;
    }
}

void ImagePreviewScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 230)); // black at 90 %
}
