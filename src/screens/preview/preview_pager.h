#pragma once

#include <QMap>
#include <QPointF>
#include <QStringList>
#include <QWidget>

#include <optional>

class PreviewPage;
class QEasingCurve;
class QVariantAnimation;

// The horizontal pager of the full-size preview: one page per photo, each as
// wide as the pager. It follows a horizontal mouse drag and snaps to the
// nearest page when let go (or to the next one in the direction of a quick
// flick), and slides to a page asked for in 300 ms. Only pages in view and
// the neighbours of the current one exist, so their photos are read just
// before they are needed and dropped once they are two pages away.
class PreviewPager : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pageAnimationMs = 300;

    // `initialIndex` is kept within the list.
    PreviewPager(QStringList paths, int initialIndex, QWidget *parent = nullptr);

    int count() const { return int(m_paths.size()); }
    // The page nearest the pager's position; changes halfway through a slide.
    int currentIndex() const { return m_current; }
    // In pages: 2.5 is halfway between the third and the fourth.
    qreal position() const { return m_position; }
    bool isAnimating() const;

    // Slides to the page (kept within the list). The neighbour of where the
    // pager is heading, so quick presses go one page further each.
    void animateToPage(int index);
    void previous();
    void next();
    bool canGoPrevious() const { return m_target > 0; }
    bool canGoNext() const { return m_target < count() - 1; }
    // Jumps a running slide to its end (tests, screenshots).
    void finishAnimation();

    // The page of that index if it exists now, else null.
    PreviewPage *page(int index) const { return m_pages.value(index); }
    PreviewPage *currentPage() const { return page(m_current); }
    QList<int> builtPages() const { return m_pages.keys(); }

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPosition(qreal position);
    void animateTo(int index, int durationMs, const QEasingCurve &curve);
    void settled();
    void updatePages();
    void layoutPages();
    QSize decodeBox() const;

    QStringList m_paths;
    qreal m_position = 0;
    int m_current = 0;
    int m_target = 0; // where the pager is heading, or m_current at rest
    QMap<int, PreviewPage *> m_pages;
    QVariantAnimation *m_animation = nullptr;

    // A press on the pager, and the drag it may become.
    std::optional<QPointF> m_pressAt;
    qreal m_pressPosition = 0;
    bool m_dragging = false;
    QPointF m_lastMoveAt;
    quint64 m_lastMoveTime = 0; // the event's timestamp, in milliseconds
    qreal m_velocity = 0;       // pixels per millisecond, smoothed
};
