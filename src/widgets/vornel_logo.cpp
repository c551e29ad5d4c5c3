#include "widgets/vornel_logo.h"

#include "common/log.h"
#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The kept picture is no larger than this, whatever the asset's size: ample
// for the 24-point tile on any screen, and for an enlarged look.
constexpr int s_keptSide = 256;
// An asset is a small square; what claims to be far larger is not read.
constexpr qint64 s_maxAssetPixels = 4096 * 4096;

} // namespace

VornelLogo::VornelLogo(qreal size, bool showText, const QString &assetPath, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_showText(showText)
{
    setFixedSize(side, side);

    logLine(u"VornelLogo build: size="_s + formatReal(size) + u", showText="_s + (showText ? u"true"_s : u"false"_s));
    QString assetName = assetPath;
    if (assetName.startsWith(u":/"_s))
        assetName.remove(0, 2);
    logLine(u"Пытаюсь загрузить: "_s + assetName);

    QImageReader reader(assetPath);
    const QSize claimed = reader.size();
    QString error;
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > s_maxAssetPixels) {
        error = u"изображение %1 x %2 слишком большое"_s.arg(claimed.width()).arg(claimed.height());
    } else {
        const QImage picture = reader.read();
        if (picture.isNull())
            error = reader.errorString();
        else if (picture.width() > s_keptSide && picture.height() > s_keptSide)
            m_picture =
                    picture.scaled(s_keptSide, s_keptSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        else
            m_picture = picture;
    }
    if (!error.isEmpty())
        logLine(u"Ошибка загрузки логотипа: "_s + error);

    setAccessibleName(u"квирл"_s);
    // The shadow falls outside the 24 x 24 box, as a shadow does; the effect
    // draws it there without making the logo take more room in its row.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26)); // black at 10 %
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(8);
    setGraphicsEffect(shadow);
}

QString VornelLogo::formatReal(qreal value)
{
    QString text = QString::number(value, 'g', 15);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

QPixmap VornelLogo::tile(qreal devicePixelRatio) const
{
    if (!m_tile.isNull() && m_tile.devicePixelRatio() == devicePixelRatio)
        return m_tile;
    const QSize pixels = QSize(side, side) * devicePixelRatio;
    QPixmap pixmap(pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, side, side);
    QPainterPath rounded;
    rounded.addRoundedRect(square, 12, 12);
    if (m_picture.isNull()) {
        p.fillPath(rounded, QColor::fromRgba(Colors::accent));
        paintIcon(p, IconKind::Image, QRectF(6, 6, 12, 12), Qt::white);
    } else {
        // Covers the square, cut where its shape differs.
        const QSizeF covered = QSizeF(m_picture.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((side - covered.width()) / 2, (side - covered.height()) / 2), covered);
        p.setClipPath(rounded);
        p.drawImage(target, m_picture);
    }
    p.end();
    m_tile = pixmap;
    return m_tile;
}

void VornelLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Device pixels a point where the tile lands, which need not be the
    // screen's (a grab or render at another scale).
    const QTransform toDevice = painter.deviceTransform();
    const qreal ratio = qMax(devicePixelRatioF(), std::hypot(toDevice.m11(), toDevice.m12()));
    painter.drawPixmap(QRectF(0, 0, side, side), tile(ratio), QRectF());
}
