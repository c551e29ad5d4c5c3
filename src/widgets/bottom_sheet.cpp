/*
 * Serves as the base of sheets that rise from the bottom of the window. openPanel stores the
 * panel, opens the overlay and starts a parallel group that slides the panel up from below the
 * window while the backdrop fades in. layoutOverlay has the subclass size the panel, then places
 * it or retargets a running slide. A press and release both outside the panel dismiss the sheet.
 */
#include "widgets/bottom_sheet.h"

#include "widgets/action_sheet_row.h"

#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVariantAnimation>

using namespace SheetStyle;

void BottomSheet::openPanel(QWidget *panel, QWidget *firstFocus)
{
    m_panel = panel;
    openOverlay(firstFocus);
    animateIn();
}

void BottomSheet::finishAnimations()
{
    // Jumping to totalDuration applies the final position and full backdrop opacity at once.
    if (m_animation && m_animation->state() != QAbstractAnimation::Stopped)
        m_animation->setCurrentTime(m_animation->totalDuration());
}

void BottomSheet::layoutOverlay()
{
    // The overlay can be laid out before openPanel has set the panel.
    if (!m_panel)
        return;
    layoutPanel();
    // A resize while the panel rises moves where it comes to rest.
    const QPoint resting = panelRestingPos();
    if (m_slide && m_slide->state() == QAbstractAnimation::Running) {
        m_slide->setStartValue(QPoint(resting.x(), height()));
        m_slide->setEndValue(resting);
    } else {
        m_panel->move(resting);
    }
}

QPoint BottomSheet::panelRestingPos() const
{
    // The panel is centred horizontally and rests kBottomMargin above the bottom; a window 800
    // wide with a 480-wide panel gives x = 160.
    return {(width() - m_panel->width()) / 2, height() - kBottomMargin - m_panel->height()};
}

void BottomSheet::animateIn()
{
    auto *slide = new QPropertyAnimation(m_panel, "pos");
    slide->setDuration(kOpeningMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // This animation has no target object; its valueChanged drives m_backdropOpacity and a
    // repaint.
    auto *fade = new QVariantAnimation;
    fade->setDuration(kOpeningMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_backdropOpacity = value.toReal();
        update();
    });
    // The group is a child of the sheet, and it takes ownership of both animations once they are
    // added.
    auto *group = new QParallelAnimationGroup(this);
    group->addAnimation(slide);
    group->addAnimation(fade);
    m_slide = slide;
    m_animation = group;
    const QPoint resting = panelRestingPos();
    // Starting at y = height() puts the panel's top just below the sheet's visible area.
    slide->setStartValue(QPoint(resting.x(), height()));
    slide->setEndValue(resting);
    group->start();
}

void BottomSheet::closing()
{
    if (m_animation)
        m_animation->stop();
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Where the press began is recorded; dismissal also needs the release outside, so a drag out
    // of the panel does not dismiss.
    m_pressedOutside = !m_panel->geometry().contains(event->position().toPoint());
}

void BottomSheet::mouseReleaseEvent(QMouseEvent *event)
{
    const bool outside = m_pressedOutside && !m_panel->geometry().contains(event->position().toPoint());
    m_pressedOutside = false;
    if (outside)
        dismiss();
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The alpha is 255 × 0.4 × opacity, about 102 once fully faded in.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropAlpha * m_backdropOpacity)));
}
