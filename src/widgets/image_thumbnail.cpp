#include "image_thumbnail.h"

#include "providers/image_loader.h"
#include "widgets/colors.h"
#include "widgets/colour_burn.h"
#include "widgets/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <type_traits>

namespace {

const QColor s_yellow = QColor::fromRgba(0xFFFFCC00);
const QColor s_purple = QColor::fromRgba(0xFFAF52DE);
const QColor s_empty = QColor::fromRgba(Colors::groupedBackground);
constexpr qreal s_tileRadius = 8;

// None, outside the folder, in a sent order, chosen.
constexpr int tintKinds = 4;

// How many tiles' last faces are remembered for painting over.
constexpr qsizetype maxLastFaces = 4096;

// Where a picture at the covering size of `square` (in device pixels) goes,
// centred at whole pixels; none when it has another size.
std::optional<QPoint> pixelOffset(const QImage &picture, QSize square)
{
    if (picture.isNull())
        return std::nullopt;
    const QSizeF covered = QSizeF(picture.size()).scaled(QSizeF(square), Qt::KeepAspectRatioByExpanding);
    if (covered.toSize() != picture.size())
        return std::nullopt;
    return QPoint(int(std::round((square.width() - covered.width()) / 2)),
                  int(std::round((square.height() - covered.height()) / 2)));
}

// Draws a picture or a face (of ratio 1) pixel for pixel with its top left
// at `at`, in device pixels of the painter's device as its transform places
// them, clipped to itself. On a high-density device the painter scales
// everything by the device's ratio, whatever its own transform: that is
// undone here, which keeps the draw a plain copy. (Telling a shared picture
// the ratio instead would copy all its pixels first, and a picture or face
// that carried the ratio would be drawn through the painter's filtered path,
// every pixel resampled though nothing is scaled.) Smoothing is off for it
// too: the hint alone, which a painter on a high-density device starts with,
// takes that path; and so does a clip of several rectangles, which several
// tiles updated at once give a paint.
template<typename Pixels>
void drawAtDevicePixels(QPainter &p, QPoint at, const Pixels &pixels)
{
    const qreal ratio = p.device()->devicePixelRatio();
    p.save();
    p.scale(1 / ratio, 1 / ratio);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setClipRect(QRect(at, pixels.size()), Qt::IntersectClip);
    if constexpr (std::is_same_v<Pixels, QImage>)
        p.drawImage(at, pixels);
    else
        p.drawPixmap(at, pixels);
    p.restore();
}

// A tile's face at `tile`'s top left. Faces are kept at a ratio of one and
// drawn at device pixels; at a density that places the tile between device
// pixels, it goes to the nearest.
void drawFace(QPainter &p, QPointF tile, const QPixmap &face)
{
    const QPointF at = tile * p.device()->devicePixelRatio();
    drawAtDevicePixels(p, QPoint(int(std::round(at.x())), int(std::round(at.y()))), face);
}

// 0: none; 1: from outside the folder; 2: in a sent order; 3: chosen.
int tintKindOf(bool selected, bool outside, bool inSentOrder)
{
    return !selected ? 0 : outside ? 1 : inSentOrder ? 2 : 3;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The check mark of a chosen photo, white, in a box of the given size.
void paintCheck(QPainter &p, const QRectF &box)
{
    QPainterPath mark;
    mark.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.52);
    mark.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.74);
    mark.lineTo(box.left() + box.width() * 0.8, box.top() + box.height() * 0.3);
    p.setPen(QPen(Qt::white, box.width() / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
}

// A folder outline, white, in a box of the given size.
void paintFolder(QPainter &p, const QRectF &box)
{
    const qreal w = box.width();
    QPainterPath folder;
    folder.moveTo(box.left() + w * 0.1, box.top() + w * 0.25);
    folder.lineTo(box.left() + w * 0.4, box.top() + w * 0.25);
    folder.lineTo(box.left() + w * 0.5, box.top() + w * 0.35);
    folder.lineTo(box.left() + w * 0.9, box.top() + w * 0.35);
    folder.lineTo(box.left() + w * 0.9, box.top() + w * 0.8);
    folder.lineTo(box.left() + w * 0.1, box.top() + w * 0.8);
    folder.closeSubpath();
    p.setPen(QPen(Qt::white, w / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(folder);
}

} // namespace

ImageThumbnail::ImageThumbnail(const ImageLoader *pictures, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_pictures(pictures)
{
}

QString ImageThumbnail::fileName(const QString &path)
{
    // Either separator: the program builds paths with "/" on every platform,
    // and paths kept from elsewhere may use "\".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

std::optional<ImageRequest> ImageThumbnail::pictureRequest(const QModelIndex &index) const
{
    if (!index.isValid())
        return std::nullopt;
    return ImageRequest::file(index.data(PathRole).toString(), index.data(VersionRole).toLongLong(),
                              QSize(faceSide(), faceSide()));
}

QSize ImageThumbnail::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(m_side, m_side);
}

void ImageThumbnail::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(option.rect.topLeft(), QSizeF(m_side, m_side));
    const bool selected = index.data(SelectedRole).toBool();
    const bool outside = index.data(OutsideFolderRole).toBool();
    const bool inSentOrder = index.data(InSentOrderRole).toBool();

    const int tintKind = tintKindOf(selected, outside, inSentOrder);
    if (!paintBlank(p, tile, index, option.font, tintKind))
        drawFace(p, tile.topLeft(), face(index, option.font, tintKind));

    if (outside && !selected) {
        p.setPen(QPen(s_yellow, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), s_tileRadius - 1.5, s_tileRadius - 1.5);
    }

    const QRectF badge(tile.left() + 8, tile.top() + 8, 24, 24);
    if (selected || outside) {
        const QColor fill = outside ? s_yellow : inSentOrder ? Colors::orangeColor : Colors::blueColor;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(badge);
        const QRectF mark(badge.center() - QPointF(8, 8), QSizeF(16, 16));
        if (selected)
            paintCheck(p, mark);
        else
            paintFolder(p, mark);
    }

    if (index.data(ShowStatusRole).toBool()) {
        const qint64 status = index.data(PhotoSetStatusRole).toLongLong();
        const QColor fill = status == 1 ? Colors::greenColor : status == 2 ? s_purple : Colors::greyColor;
        const QRectF dot(tile.right() - 4 - 16, tile.top() + 4, 16, 16);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(fill);
        p.drawEllipse(dot.adjusted(1, 1, -1, -1));
    }

    // Inside the tile: the view repaints a tile's own rectangle when focus
    // moves, so a ring reaching past it would stay behind on the old tile
    // and be cut to slivers on the new one.
    if (option.state & QStyle::State_HasFocus) {
        p.setPen(QPen(Colors::blueColor, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), s_tileRadius - 1.5, s_tileRadius - 1.5);
    }
    p.restore();
}

bool ImageThumbnail::prepareTapFace(const QModelIndex &index, const QFont &font) const
{
    const bool selected = index.data(SelectedRole).toBool();
    if (index.data(OutsideFolderRole).toBool() || index.data(InSentOrderRole).toBool())
        return false;
    const std::optional<ImageRequest> request = pictureRequest(index);
    if (!request || m_pictures->state(*request) != ImageLoader::State::Ready)
        return false;
    const int tapped = tintKindOf(!selected, false, false);
    if (m_faces.contains(faceKey(index, m_pictures->image(*request), false, tapped)))
        return false;
    face(index, font, tapped, false);
    return true;
}

bool ImageThumbnail::hasRoomForTapFaces(int tiles) const
{
    const qint64 side = faceSide();
    return qint64(tiles) * 2 * side * side * 4 <= m_faces.maxCost();
}

int ImageThumbnail::faceSide() const
{
    return int(std::ceil(m_side * m_ratio));
}

ImageThumbnail::FaceKey ImageThumbnail::faceKey(const QModelIndex &index, const QImage &picture, bool failed,
                                                int tintKind) const
{
    return {index.data(PathRole).toString(), picture.isNull() ? 0 : picture.cacheKey(), failed, tintKind, faceSide()};
}

QPixmap ImageThumbnail::face(const QModelIndex &index, const QFont &viewFont, int tintKind, bool reuse) const
{
    const std::optional<ImageRequest> request = pictureRequest(index);
    const QImage picture = request ? m_pictures->image(*request) : QImage();
    const bool failed = picture.isNull() && request && m_pictures->state(*request) == ImageLoader::State::Failed;
    const FaceKey key = faceKey(index, picture, failed, tintKind);
    if (const QPixmap *kept = m_faces.object(key))
        return *kept;
    const qreal ratio = m_ratio;
    const int pixels = key.side;
    const QColor tint = tintKind == 1 ? withAlpha(Qt::black, 0.6)
            : tintKind == 2           ? withAlpha(Colors::orangeColor, 0.5)
                                      : withAlpha(Colors::blueColor, 0.5);
    QFont font = viewFont;
    font.setPixelSize(12);

    // A tap gives a tile a new face, so that must be quick: usually it was
    // painted ahead, while the grid was idle. When not, the face the tile had
    // with another tint is not shown any more: its pixels are painted over
    // rather than fresh memory taken, whose first touch of every page costs
    // more than the painting.
    // Likewise the face the tile had with its first look, once the picture
    // came: it is not shown again.
    const auto takeCanvas = [&](const FaceKey &from) {
        QImage taken;
        if (std::unique_ptr<QPixmap> old{m_faces.take(from)}) {
            taken = old->toImage();
            old.reset();
            if (taken.size() != QSize(pixels, pixels) || taken.format() != QImage::Format_ARGB32_Premultiplied
                || !taken.isDetached())
                taken = QImage();
        }
        return taken;
    };
    QImage canvas;
    for (int other = 0; reuse && other < tintKinds && canvas.isNull(); ++other) {
        if (other == tintKind)
            continue;
        FaceKey previous = key;
        previous.tint = other;
        canvas = takeCanvas(previous);
    }
    if (const auto last = m_lastFace.constFind(key.path);
        reuse && canvas.isNull() && last != m_lastFace.cend() && last->picture != key.picture && last->side == key.side)
        canvas = takeCanvas(*last);
    if (canvas.isNull())
        canvas = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    const QRectF tile(0, 0, m_side, m_side);
    const auto painterOn = [](QImage &image) {
        auto painter = std::make_unique<QPainter>(&image);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        return painter;
    };
    // Colour burn darkens the picture towards the tint, keeping its detail;
    // the usual picture is burnt while it is copied in, in one pass.
    const std::optional<QPoint> at = pixelOffset(picture, canvas.size());
    if (tintKind && at && picture.format() == QImage::Format_RGB32) {
        copyBurnt(picture, *at, canvas, tint);
    } else {
        canvas.fill(Qt::transparent);
        paintPicture(*painterOn(canvas), tile, picture, failed);
        if (tintKind)
            burnTint(canvas, tint);
    }
    paintCaption(*painterOn(canvas), tile, font, fileName(key.path));
    canvas.setDevicePixelRatio(1);
    auto *made = new QPixmap(QPixmap::fromImage(std::move(canvas)));
    const QPixmap result = *made;
    m_faces.insert(key, made, qMax<qsizetype>(1, qsizetype(pixels) * pixels * 4));
    // Only for tiles seen lately: a day of folders would otherwise keep a
    // note for every photo ever shown.
    if (m_lastFace.size() >= maxLastFaces)
        m_lastFace.clear();
    m_lastFace.insert(key.path, key);
    return result;
}

void ImageThumbnail::paintPicture(QPainter &p, const QRectF &tile, const QImage &picture, bool failed) const
{
    // Everything is painted on the square first, without a clip (clipping to
    // a curve sends every pixel down the slow path); the corners are cut last.
    if (picture.isNull()) {
        p.fillRect(tile, s_empty);
        if (failed) {
            const qreal side = std::min<qreal>(48, tile.width() / 3);
            paintIcon(p, IconKind::BrokenImage, QRectF(tile.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                      Colors::greyColor, s_empty);
        }
    } else {
        // Cover the square, cutting what sticks out. Pictures come at the
        // covering size and are copied pixel for pixel, at whole-pixel
        // offsets: a fraction of a pixel would send every pixel through the
        // filtering path. Anything else (a picture kept from another tile
        // size) is stretched.
        const qreal ratio = p.device()->devicePixelRatio();
        if (const std::optional<QPoint> at = pixelOffset(picture, (tile.size() * ratio).toSize())) {
            drawAtDevicePixels(p, (tile.topLeft() * ratio).toPoint() + *at, picture);
        } else {
            const QSizeF covered = QSizeF(picture.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(tile.center() - QPointF(covered.width(), covered.height()) / 2, covered), picture);
        }
    }
}

bool ImageThumbnail::paintBlank(QPainter &p, const QRectF &tile, const QModelIndex &index, const QFont &viewFont,
                                int tintKind) const
{
    // A tile whose picture has not come yet (a folder just opened, a scroll
    // bar dragged far) gets no face of its own, which its first look would
    // replace at once: all such tiles share one, and only their captions'
    // text is painted straight onto the view. A screen of new faces at once
    // would hold up the scroll.
    if (tintKind != 0)
        return false;
    const std::optional<ImageRequest> request = pictureRequest(index);
    if (!request || !m_pictures->image(*request).isNull() || m_pictures->state(*request) == ImageLoader::State::Failed)
        return false;
    QFont font = viewFont;
    font.setPixelSize(12);
    const int pixels = faceSide();
    if (m_blank.width() != pixels || m_blankRatio != m_ratio) {
        QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(m_ratio);
        canvas.fill(s_empty);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCaption(painter, QRectF(0, 0, m_side, m_side), font, QString());
        painter.end();
        canvas.setDevicePixelRatio(1);
        m_blank = QPixmap::fromImage(std::move(canvas));
        m_blankRatio = m_ratio;
    }
    drawFace(p, tile.topLeft(), m_blank);
    paintCaptionText(p, tile, font, fileName(request->source));
    return true;
}

namespace {

QRectF captionBand(const QRectF &tile, const QFontMetricsF &metrics)
{
    const qreal captionHeight = metrics.height() + 12;
    return QRectF(tile.left(), tile.bottom() - captionHeight, tile.width(), captionHeight);
}

} // namespace

void ImageThumbnail::paintCaption(QPainter &p, const QRectF &tile, const QFont &font, const QString &name) const
{
    // The caption over a gradient from the bottom edge up.
    const QRectF caption = captionBand(tile, QFontMetricsF(font));
    QLinearGradient shade(caption.bottomLeft(), caption.topLeft());
    shade.setColorAt(0, withAlpha(Qt::black, 0.7));
    shade.setColorAt(1, withAlpha(Qt::black, 0));
    p.fillRect(caption, shade);
    if (!name.isEmpty())
        paintCaptionText(p, tile, font, name);

    // The rounded corners: what lies between the square and its rounded
    // outline becomes transparent, out to the canvas's edge. At a density
    // that makes the tile a fraction of a pixel wide, the canvas has a pixel
    // more, which the picture fills and the corners must not keep.
    const QPaintDevice &canvas = *p.device();
    const QRectF whole(QPointF(0, 0), QSizeF(canvas.width(), canvas.height()) / canvas.devicePixelRatioF());
    QPainterPath corners;
    corners.setFillRule(Qt::OddEvenFill);
    corners.addRect(tile.united(whole));
    corners.addRoundedRect(tile, s_tileRadius, s_tileRadius);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(corners, Qt::black);
}

void ImageThumbnail::paintCaptionText(QPainter &p, const QRectF &tile, const QFont &font, const QString &name) const
{
    const QFontMetricsF metrics(font);
    const QRectF text = captionBand(tile, metrics).adjusted(8, 4, -8, -4);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(name, Qt::ElideRight, text.width()));
}
