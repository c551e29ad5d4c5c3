#include "screens/preview/preview_pager.h"

#include "screens/preview/preview_page.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>

namespace {

// A flick faster than this (pixels per millisecond) turns the page even
// when it moved less than half of it.
constexpr qreal s_flickSpeed = 0.4;
// How far past the first or last page a drag may pull, in pages.
constexpr qreal s_overscroll = 0.15;

QEasingCurve easeInOut()
{
    // The usual ease-in-out: a cubic Bézier through (0.42, 0) and (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

PreviewPager::PreviewPager(QStringList paths, int initialIndex, QWidget *parent)
    : QWidget(parent)
    , m_paths(std::move(paths))
{
    m_current = m_target = qBound(0, initialIndex, qMax(0, count() - 1));
    m_position = m_current;
    m_animation = new QVariantAnimation(this);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPosition(value.toReal()); });
    connect(m_animation, &QVariantAnimation::finished, this, &PreviewPager::settled);
    updatePages();
}

bool PreviewPager::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void PreviewPager::animateToPage(int index)
{
    if (count() == 0)
        return;
    animateTo(qBound(0, index, count() - 1), pageAnimationMs, easeInOut());
}

void PreviewPager::previous()
{
    if (canGoPrevious())
        animateToPage(m_target - 1);
}

void PreviewPager::next()
{
    if (canGoNext())
        animateToPage(m_target + 1);
}

void PreviewPager::finishAnimation()
{
    if (isAnimating())
        m_animation->setCurrentTime(m_animation->duration());
}

void PreviewPager::animateTo(int index, int durationMs, const QEasingCurve &curve)
{
    m_animation->stop();
    m_target = index;
    if (qFuzzyCompare(1.0 + m_position, 1.0 + index)) {
        setPosition(index);
        settled();
        return;
    }
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(curve);
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(qreal(index));
    m_animation->start();
}

void PreviewPager::settled()
{
    m_target = m_current;
    updatePages();
    layoutPages();
    // A page turned away from shows its whole picture when it comes back.
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        if (it.key() != m_current)
            it.value()->resetZoom();
    }
}

void PreviewPager::setPosition(qreal position)
{
    m_position = position;
    const int nearest = qBound(0, qRound(position), qMax(0, count() - 1));
    const bool changed = nearest != m_current;
    m_current = nearest;
    updatePages();
    layoutPages();
    if (changed)
        Q_EMIT currentIndexChanged(m_current);
}

void PreviewPager::updatePages()
{
    QList<int> wanted = {m_current - 1, m_current, m_current + 1, int(std::floor(m_position)),
                         int(std::ceil(m_position))};
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        PreviewPage *page = it.value();
        page->hide();
        page->deleteLater();
        it = m_pages.erase(it);
    }
    for (const int index : std::as_const(wanted)) {
        if (index < 0 || index >= count() || m_pages.contains(index))
            continue;
        auto *page = new PreviewPage(m_paths.at(index), decodeBox(), this);
        m_pages.insert(index, page);
        page->show();
    }
}

void PreviewPager::layoutPages()
{
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        const int x = int(std::lround((it.key() - m_position) * width()));
        it.value()->setGeometry(x, 0, width(), height());
    }
}

QSize PreviewPager::decodeBox() const
{
    // The preview fills the screen, so a photo is read at the screen's size.
    const QScreen *where = screen();
    if (!where)
        return {1920, 1080};
    return where->geometry().size() * where->devicePixelRatio();
}

void PreviewPager::resizeEvent(QResizeEvent *)
{
    layoutPages();
}

void PreviewPager::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || count() == 0) {
        event->ignore();
        return;
    }
    // Catching a sliding pager holds it where it is.
    m_animation->stop();
    m_pressAt = event->position();
    m_pressPosition = m_position;
    m_dragging = false;
    m_lastMoveAt = event->position();
    m_lastMoveTime = event->timestamp();
    m_velocity = 0;
}

void PreviewPager::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt || width() <= 0)
        return;
    const QPointF moved = event->position() - *m_pressAt;
    if (!m_dragging) {
        if (std::abs(moved.x()) < QApplication::startDragDistance() || std::abs(moved.x()) < std::abs(moved.y()))
            return;
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    // Timed by the events' own clock: the hand's pace, however late the
    // events are handled.
    const qint64 elapsed = qMax<qint64>(1, qint64(event->timestamp() - m_lastMoveTime));
    const qreal speed = (event->position().x() - m_lastMoveAt.x()) / elapsed;
    m_velocity = 0.6 * speed + 0.4 * m_velocity;
    m_lastMoveAt = event->position();
    m_lastMoveTime = event->timestamp();

    qreal position = m_pressPosition - moved.x() / width();
    // Past either end the pager gives a little, with resistance.
    const qreal last = count() - 1;
    if (position < 0)
        position = -qMin(s_overscroll, -position * 0.3);
    else if (position > last)
        position = last + qMin(s_overscroll, (position - last) * 0.3);
    setPosition(position);
    m_target = m_current; // a drag goes where the hand takes it
}

void PreviewPager::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return;
    m_pressAt.reset();
    unsetCursor();
    // A pause before letting go is no flick.
    const qreal velocity = m_dragging && qint64(event->timestamp() - m_lastMoveTime) < 100 ? m_velocity : 0.0;
    m_dragging = false;

    int index = qRound(m_position);
    if (velocity <= -s_flickSpeed)
        index = int(std::ceil(m_position));
    else if (velocity >= s_flickSpeed)
        index = int(std::floor(m_position));
    index = qBound(0, index, count() - 1);
    const int duration = qBound(120, int(pageAnimationMs * std::abs(index - m_position)), pageAnimationMs);
    animateTo(index, duration, QEasingCurve(QEasingCurve::OutCubic));
}
