#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

// The brand mark before the title in the gallery's top bar: the logo picture
// in a 24 x 24 round tile with a soft shadow, or, when the picture cannot be
// read, a tile in the accent colour with a white photo icon. The picture is
// read once, when the logo is made, and that is when the two log lines are
// written; painting reuses the prepared tile. `size` and `showText` only
// appear in the log: the drawing is the same for every value.
class VornelLogo : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 24;

    static QString defaultAssetPath() { return QStringLiteral(":/assets/images/kvirl_logo.png"); }

    explicit VornelLogo(qreal size, bool showText, const QString &assetPath = defaultAssetPath(),
                        QWidget *parent = nullptr);

    qreal logoSize() const { return m_size; }
    bool showText() const { return m_showText; }
    // The picture could not be read: the accent tile stands in for it.
    bool isFallback() const { return m_picture.isNull(); }

    QSize sizeHint() const override { return {side, side}; }

    // A real number as the log writes it: 24 as "24.0", 24.5 as "24.5".
    static QString formatReal(qreal value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap tile(qreal devicePixelRatio) const;

    qreal m_size;
    bool m_showText;
    QImage m_picture;       // null when the fallback is drawn
    mutable QPixmap m_tile; // for one pixel ratio at a time
};
