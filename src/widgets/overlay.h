#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

// What the action sheet, the order picker and the preview share: a page that
// stands in front of the window it belongs to without being a window of its
// own. It is a child of the top-level window covering it whole and raised
// above everything (also above what the window adds later), it follows the
// window's size, it swallows the mouse, the keys, the wheel and drops meant
// for the window behind (so the window's shortcuts stay quiet), and it keeps
// the keyboard focus inside until it closes, when the focus goes back where
// it was. It closes once, when asked or when the window is closed or hidden,
// and deletes itself afterwards.
class InWindowOverlay : public QWidget
{
    Q_OBJECT

public:
    // The overlay of this type still open over `window`'s top-level widget.
    template<typename Overlay>
    static Overlay *openOver(QWidget *window);

    bool isFinished() const { return m_finished; }

    // Closes with no answer: Escape, a tap outside, the window going away, or
    // a newer overlay taking its place. Nothing once it has finished.
    virtual void dismiss() = 0;

protected:
    // A child of `window`'s top-level widget, not shown yet.
    explicit InWindowOverlay(QWidget *window);

    QWidget *host() const { return m_host; }

    // Fits the overlay to the window, shows it in front of everything and
    // puts the focus in `firstFocus`, which gets it back whenever something
    // behind asks for it and no widget of the overlay had it before.
    void openOverlay(QWidget *firstFocus);
    // Fits the overlay to the window and lays out its content again.
    void relayout();
    // Takes the overlay down once: stops it, hands the focus back, hides it
    // and deletes it later. True the first time, when the caller announces
    // its result (after the hiding, as its signals promise).
    bool finishOverlay();
    // For a subclass's destructor when the window takes the overlay down
    // with it: nothing is hidden and no focus is handed back to a window on
    // its way out. True when it had not finished, so the caller announces it
    // as dismissed.
    bool finishWithWindow();

    // Lays the content out for the overlay's size, which is the window's.
    virtual void layoutOverlay() = 0;
    // The widgets Tab and Shift+Tab cycle through, in order; hidden and
    // disabled ones are passed over.
    virtual QList<QWidget *> focusChain() const = 0;
    // Called just before the focus moves along the chain to `target`.
    virtual void focusMoving(QWidget * /*target*/, bool /*forward*/) { }
    // Called once as the overlay closes, before the focus is handed back:
    // stops what is running.
    virtual void closing() { }

    // Moves the focus one step along the chain, round from the last to the
    // first; from outside the chain Tab starts at the first, Shift+Tab at
    // the last. False when the chain is empty.
    bool cycleFocus(bool forward);

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_firstFocus;
    QMetaObject::Connection m_focusGuard;
    bool m_finished = false;
};

template<typename Overlay>
Overlay *InWindowOverlay::openOver(QWidget *window)
{
    if (!window)
        return nullptr;
    const auto overlays = window->window()->template findChildren<Overlay *>(Qt::FindDirectChildrenOnly);
    for (Overlay *overlay : overlays) {
        if (!overlay->isFinished())
            return overlay;
    }
    return nullptr;
}
