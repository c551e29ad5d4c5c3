#pragma once

#include "widgets/overlay.h"

#include <QStringList>

class PreviewButton;
class PreviewPager;
class QLabel;

// The full-size preview: photos one at a time over the whole window, on black
// at 90 %, with a pager to move through them (drag, the previous and next
// buttons, the arrow keys), a zoom-and-pan viewer on every page (wheel,
// pinch, + and -), the close button (and Escape), and the counter "N / M".
//
// It is an overlay inside the main window, not a window of its own: it
// moves, minimises and switches with the program as one window, it cannot be
// lost behind the main window or left open after it, and the window manager
// needs no say about a second full-screen window. Nothing behind it gets the
// mouse or the keyboard while it is open, and the main window goes full
// screen until it closes, when the window's earlier state comes back.
class ImagePreviewScreen : public InWindowOverlay
{
    Q_OBJECT
public:
    // Opens the preview over `window`'s top-level widget at `initialIndex`
    // (kept within the list). A preview already open there is closed first;
    // previews never stack. Null, and nothing opened, for an empty list. The
    // preview deletes itself once it has closed (close(), the close button,
    // Escape, or the window being closed).
    static ImagePreviewScreen *open(QWidget *window, QStringList imagePaths, int initialIndex);
    // The preview open over this window, if any.
    static ImagePreviewScreen *openPreview(QWidget *window);

    ~ImagePreviewScreen() override;

    const QStringList &imagePaths() const { return m_imagePaths; }
    int currentIndex() const { return m_currentIndex; }
    PreviewPager *pager() const { return m_pager; }
    // Jumps a running page slide to its end (tests, screenshots).
    void finishAnimations();
    // Closes the preview; the window's earlier state comes back.
    void dismiss() override;

Q_SIGNALS:
    // Emitted exactly once, when the preview closes or goes with its window.
    void closed();

protected:
    void layoutOverlay() override;
    QList<QWidget *> focusChain() const override;
    void closing() override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ImagePreviewScreen(QWidget *window, QStringList imagePaths, int initialIndex, Qt::WindowStates stateBefore);
    void onPageChanged(int index);
    void zoomCurrent(qreal factor);

    QStringList m_imagePaths;
    int m_currentIndex = 0;
    PreviewPager *m_pager = nullptr;
    PreviewButton *m_previous = nullptr;
    PreviewButton *m_next = nullptr;
    PreviewButton *m_close = nullptr;
    QLabel *m_counter = nullptr;
    Qt::WindowStates m_stateBefore;
    // Off when a new preview takes this one's place: the window stays full
    // screen for it.
    bool m_restoreWindow = true;
};
