/*
 * Paints a segmented picker and handles its input. m_current holds the chosen index at once.
 * m_thumb is the thumb's position in segment units, which m_slide animates towards the new index;
 * painting follows m_thumb. Mouse releases and arrow keys go through choose(), which calls
 * setCurrent and then emits chosen, whereas setCurrent alone stays silent. segmentRect splits the
 * inner width equally and serves both painting and hit testing.
 */
#include "segmented_control.h"

#include "widgets/colors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

SegmentedControl::SegmentedControl(QStringList labels, QWidget *parent) : QWidget(parent), m_labels(std::move(labels))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide.setDuration(180);
    m_slide.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_thumb = value.toReal();
        update();
    });
    // The accessible name carries the chosen label and is kept current by setCurrent.
    if (!m_labels.isEmpty())
        setAccessibleName(u"Размер миниатюр: "_s + m_labels.first());
}

void SegmentedControl::setCurrent(int index)
{
    // Out-of-range indexes and the current index change nothing.
    if (index < 0 || index >= m_labels.size() || index == m_current)
        return;
    m_current = index;
    m_slide.stop();
    // Starting from m_thumb rather than the old index lets a change made mid-slide continue from
    // where the thumb is.
    m_slide.setStartValue(m_thumb);
    m_slide.setEndValue(qreal(index));
    m_slide.start();
    setAccessibleName(u"Размер миниатюр: "_s + m_labels.at(index));
}

// Emits even when the index is already current, but never for an out-of-range one, so Left on the
// first segment emits nothing.
void SegmentedControl::choose(int index)
{
    if (index < 0 || index >= m_labels.size())
        return;
    setCurrent(index);
    Q_EMIT chosen(index);
}

QRectF SegmentedControl::segmentRect(int index) const
{
    // A 2 px inset on each side: width 204 with three labels gives segments 66.67 wide, and
    // segment 1 starts at 68.67. qMax avoids dividing by zero with no labels.
    const qreal width = (this->width() - 4.0) / qMax<qsizetype>(1, m_labels.size());
    return QRectF(2 + index * width, 2, width, height() - 4);
}

QSize SegmentedControl::sizeHint() const
{
    int widest = 0;
    for (const QString &label : m_labels)
        widest = std::max(widest, fontMetrics().horizontalAdvance(label));
    // Each segment fits the widest label plus 28 px, plus 4 for the insets: widest 40 with three
    // labels gives 3 * 68 + 4 = 208 by 32.
    return QSize(int(m_labels.size()) * (widest + 28) + 4, 32);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x76, 0x76, 0x80, 0x1F));
    p.drawRoundedRect(QRectF(rect()), 9, 9);

    // Segment 0 shifted by m_thumb segment widths: at 1.5 the thumb sits halfway between segments
    // 1 and 2.
    const QRectF thumb = segmentRect(0).translated(m_thumb * segmentRect(0).width(), 0);
    p.setBrush(QColor(0, 0, 0, 18));
    // A faint shadow 1 px below the white thumb.
    p.drawRoundedRect(thumb.translated(0, 1), 7, 7);
    p.setBrush(Qt::white);
    p.drawRoundedRect(thumb, 7, 7);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(thumb.adjusted(1, 1, -1, -1), 6, 6);
    }

    for (int i = 0; i < m_labels.size(); ++i) {
        QFont f = font();
        // The bold label follows m_current at once, not the sliding thumb.
        f.setWeight(i == m_current ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(QColor::fromRgba(Colors::text));
        p.drawText(segmentRect(i), Qt::AlignCenter, m_labels.at(i));
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_labels.size(); ++i) {
        if (segmentRect(i).contains(event->position()))
            choose(i);
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // Right on the last segment is refused by choose(), like Left on the first.
    if (event->key() == Qt::Key_Left)
        choose(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        choose(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}
