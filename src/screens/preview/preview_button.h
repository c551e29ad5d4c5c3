#pragma once

#include <QAbstractButton>

// A white glyph in a round, half-transparent black disc: the previous, next
// and close buttons of the full-size preview. The disc keeps the glyph
// readable over any photo.
class PreviewButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Glyph { Previous, Next, Close };

    // `glyphSize` is the glyph's box in pixels; the disc adds a margin of 8.
    PreviewButton(Glyph glyph, int glyphSize, const QString &accessibleName, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    Glyph m_glyph;
    int m_glyphSize;
};
