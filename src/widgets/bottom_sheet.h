#pragma once

#include "widgets/overlay.h"

class QAbstractAnimation;
class QPropertyAnimation;

// An overlay whose panel rises from the bottom of the window, centred, over
// a backdrop that darkens as it rises (the action sheet, the order picker).
// A tap on the backdrop, pressed and released outside the panel, dismisses it.
class BottomSheet : public InWindowOverlay
{
    Q_OBJECT

public:
    // Jumps the opening animation to its end (tests, screenshots).
    void finishAnimations();

protected:
    using InWindowOverlay::InWindowOverlay;

    // Shows the sheet with `panel`, a child of it, rising into place.
    void openPanel(QWidget *panel, QWidget *firstFocus);

    // Sizes the panel and lays out its content for the sheet's size; the
    // sheet places it.
    virtual void layoutPanel() = 0;

    void layoutOverlay() final;
    void closing() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPoint panelRestingPos() const;
    void animateIn();

    QWidget *m_panel = nullptr;
    QAbstractAnimation *m_animation = nullptr;
    QPropertyAnimation *m_slide = nullptr;
    qreal m_backdropOpacity = 0.0;
    bool m_pressedOutside = false;
};
