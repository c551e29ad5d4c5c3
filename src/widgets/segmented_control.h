#pragma once

#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

// A row of segments with a white thumb sliding under the chosen one, as the
// thumbnail size control uses. Arrow keys move the choice; every segment is
// an accessible radio button of its own through the control's children.
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedControl(QStringList labels, QWidget *parent = nullptr);

    int current() const { return m_current; }
    // Moves the thumb without telling anyone (the state changed elsewhere).
    void setCurrent(int index);
    const QStringList &labels() const { return m_labels; }
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user chose a segment.
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void choose(int index);

    QStringList m_labels;
    int m_current = 0;
    qreal m_thumb = 0; // where the thumb is drawn, in segments
    QVariantAnimation m_slide;
};
