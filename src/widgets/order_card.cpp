/*
 * Paints each order row of a list view as a card, reading the order only through the model's
 * roles. The card's rectangles and wrapped text come from the static layout, computed at the
 * origin for one row width and font. geometry() keeps each layout by order id and moves it to the
 * row's place, and sizeHint, paint and editorEvent all go through it, so the size, the drawing and
 * the hit tests agree. Pictures are drawn according to the image loader's state for the card's
 * request. Left clicks become cardTapped or badgeTapped with the row, and the hovered badge is
 * tracked across moves to darken it.
 */
#include "order_card.h"

#include "providers/image_loader.h"
#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

const QColor s_border = QColor::fromRgba(Colors::border);
const QColor s_placeholder = QColor::fromRgba(Colors::separator);
const QColor s_loading = QColor::fromRgba(Colors::groupedBackground);
const QColor s_text = QColor::fromRgba(Colors::text);
const QColor s_secondaryText = QColor::fromRgba(Colors::secondaryText);
constexpr qreal s_radius = 12;
constexpr qreal s_padding = 12;
constexpr int s_descriptionLines = 3;
constexpr int s_reasonLines = 2;

// Both layout and paint build their fonts here from the view's font, so text is measured and drawn
// with the same font.
QFont sized(const QFont &base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// Word-wrapped lines of at most `maxLines`, the last cut with an ellipsis.
QStringList wrapped(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    // An empty list makes layout leave out the description block and its 4 px gap altogether.
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // A single word wider than the line still breaks instead of overflowing the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Once maxLines - 1 lines are filled, everything from this line on is joined into one line
        // by simplified() and elided. With maxLines 3, two wrapped lines are followed by a third
        // that holds the rest ending in an ellipsis; with maxLines 1, the whole text is elided
        // onto one line.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // trimmed() drops the space left at each wrap point.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

OrderCard::OrderCard(QAbstractItemView *view, const ImageLoader *pictures)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_pictures(pictures)
{
}

OrderCard::Content OrderCard::Content::of(const QModelIndex &index)
{
    Content c;
    c.id = index.data(IdRole).toString();
    c.description = index.data(DescriptionRole).toString();
    c.sent = index.data(SentRole).toBool();
    // Whether a reason exists follows the reason id only, so a reason with empty text still gets
    // its warning icon and a one-line box.
    c.hasReason = index.data(ReasonIdRole).isValid();
    c.reasonText = index.data(ReasonTextRole).toString();
    c.photoUrl = index.data(PhotoUrlRole).toString();
    c.selected = index.data(SelectedRole).toBool();
    return c;
}

OrderCard::Geometry OrderCard::Geometry::translated(QPointF offset) const
{
    Geometry g = *this;
    // The line lists are copied unchanged; only the non-empty rectangles are moved.
    for (QRectF *r : {&g.card, &g.picture, &g.dot, &g.badge, &g.title, &g.warning, &g.description, &g.reasonBox}) {
        if (!r->isEmpty())
            r->translate(offset);
    }
    return g;
}

OrderCard::Geometry OrderCard::geometry(const QModelIndex &index, const QRectF &itemRect, const QFont &baseFont) const
{
    // The kept layouts hold only for one width and font, so a change to either drops them all
    // before the lookup.
    if (itemRect.width() != m_layoutWidth || baseFont != m_layoutFont) {
        m_layouts.clear();
        m_layoutWidth = itemRect.width();
        m_layoutFont = baseFont;
    }
    // Layouts are keyed by order id, so a row whose content changes under the same id keeps its
    // old layout until forgetLayouts is called.
    const QString id = index.data(IdRole).toString();
    auto it = m_layouts.constFind(id);
    if (it == m_layouts.constEnd())
        it = m_layouts.insert(id, layout(Content::of(index), itemRect.width(), baseFont));
    return it->translated(itemRect.topLeft());
}

void OrderCard::forgetLayouts()
{
    m_layouts.clear();
}

std::optional<ImageRequest> OrderCard::pictureRequest(const QModelIndex &index)
{
    const QString url = index.data(PhotoUrlRole).toString();
    if (url.isEmpty())
        return std::nullopt;
    // Decoded to cover a 480 px square whichever size the card is painted at.
    return ImageRequest::web(url, QSize(pictureBox, pictureBox));
}

OrderCard::Geometry OrderCard::layout(const Content &order, qreal rowWidth, const QFont &baseFont)
{
    Geometry g;
    // Without a row width, the card falls back to 240 px. With a 400 px row, the card is 368 px
    // wide at x = 16 and the picture is a 368 px square.
    const qreal width = rowWidth > 0 ? rowWidth - 2 * sideInset : preferredWidth;
    g.card = QRectF(sideInset, 0, width, 0);
    g.picture = QRectF(g.card.topLeft(), QSizeF(width, width));
    // A 12 px dot, 8 px in from the picture's top-right corner.
    g.dot = QRectF(g.picture.right() - 8 - 12, g.picture.top() + 8, 12, 12);
    // Only unsent orders get the 28 px badge. Leaving the rectangle empty is what makes paint and
    // the click handling skip it.
    if (!order.sent)
        g.badge = QRectF(g.picture.left() + 8, g.picture.top() + 8, 28, 28);

    const qreal innerLeft = g.card.left() + s_padding;
    const qreal innerWidth = width - 2 * s_padding;
    qreal y = g.picture.bottom() + s_padding;

    const QFont titleFont = sized(baseFont, 16, QFont::Bold);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    qreal titleWidth = innerWidth;
    if (order.hasReason) {
        // A 16 px icon at the right end of the title line, centred on it. The title loses 22 px
        // (icon plus 6 px gap) so its elided text never runs under the icon.
        g.warning = QRectF(innerLeft + innerWidth - 16, y + (titleHeight - 16) / 2, 16, 16);
        titleWidth -= 16 + 6;
    }
    g.title = QRectF(innerLeft, y, titleWidth, titleHeight);
    y += titleHeight;

    const QFont descriptionFont = sized(baseFont, 14);
    g.descriptionLines = wrapped(order.description, descriptionFont, innerWidth, s_descriptionLines);
    if (!g.descriptionLines.isEmpty()) {
        y += 4;
        const qreal h = g.descriptionLines.size() * QFontMetricsF(descriptionFont).lineSpacing();
        g.description = QRectF(innerLeft, y, innerWidth, h);
        y += h;
    }

    if (order.hasReason && !order.sent) {
        y += 8;
        const QFont reasonFont = sized(baseFont, 11, QFont::Medium);
        // 24 px: 6 px inset, 12 px info icon, 6 px gap. Together with the 6 px on the right, this
        // is the same text area paint uses at left + 24, width - 30.
        const qreal textLeft = 6 + 12 + 6;
        g.reasonLines = wrapped(order.reasonText, reasonFont, innerWidth - textLeft - 6, s_reasonLines);
        // The box is always at least one line tall, plus 6 px above and below, even when the
        // reason text is empty.
        const qreal h = qMax<qreal>(g.reasonLines.size(), 1) * QFontMetricsF(reasonFont).lineSpacing() + 12;
        g.reasonBox = QRectF(innerLeft, y, innerWidth, h);
        y += h;
    }
    y += s_padding;
    g.card.setBottom(y);
    return g;
}

QSize OrderCard::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    const Geometry g = geometry(index, QRectF(0, 0, width, 0), option.font);
    // The height is rounded up and 16 px are added below each card. A card 500.3 px tall gives a
    // 517 px row.
    return QSize(width, int(std::ceil(g.card.height())) + spaceBelow);
}

void OrderCard::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Content order = Content::of(index);
    const bool selected = order.selected;
    const Geometry g = geometry(index, QRectF(option.rect), option.font);
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath cardPath;
    cardPath.addRoundedRect(g.card, s_radius, s_radius);
    if (selected) {
        // A soft shadow under the chosen card.
        for (int i = 1; i <= 4; ++i) {
            QPainterPath shadow;
            shadow.addRoundedRect(g.card.translated(0, 1.5).adjusted(-i, -i + 1, i, i), s_radius + i, s_radius + i);
            p.fillPath(shadow, QColor(13, 59, 102, 14 - 3 * i));
        }
    }
    p.fillPath(cardPath, Qt::white);
    // The selection tint is laid over the white fill rather than replacing it, so the card stays
    // opaque.
    if (selected)
        p.fillPath(cardPath, QColor(13, 59, 102, 18));

    p.save();
    // The picture spans the card's full width, so the clip gives its top corners the card's
    // rounding.
    p.setClipPath(cardPath);
    paintPicture(p, index, order.photoUrl, g.picture);
    p.restore();

    // Status dot: green once the photos were sent.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // A white ring under an 8 px coloured dot keeps the dot visible on any picture.
    p.drawEllipse(g.dot);
    p.setBrush(order.sent ? Colors::greenColor : Colors::greyColor);
    p.drawEllipse(g.dot.adjusted(2, 2, -2, -2));

    if (!g.badge.isEmpty())
        paintBadge(p, order.hasReason, g.badge, m_hoveredBadge == index);

    const QFont titleFont = sized(option.font, 16, QFont::Bold);
    p.setFont(titleFont);
    p.setPen(s_text);
    p.drawText(
            g.title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(titleFont).elidedText(QStringLiteral("Заказ №") + order.id, Qt::ElideRight, g.title.width()));
    if (!g.warning.isEmpty())
        paintIcon(p, IconKind::Warning, g.warning, Colors::orangeColor);

    if (!g.descriptionLines.isEmpty()) {
        const QFont f = sized(option.font, 14);
        p.setFont(f);
        p.setPen(s_secondaryText);
        const qreal lineHeight = QFontMetricsF(f).lineSpacing();
        for (int i = 0; i < g.descriptionLines.size(); ++i)
            p.drawText(QRectF(g.description.left(), g.description.top() + i * lineHeight, g.description.width(),
                              lineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, g.descriptionLines.at(i));
    }

    if (!g.reasonBox.isEmpty()) {
        QColor tint = Colors::orangeColor;
        tint.setAlpha(28);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(g.reasonBox, 6, 6);
        paintIcon(p, IconKind::Info, QRectF(g.reasonBox.left() + 6, g.reasonBox.top() + 6, 12, 12),
                  Colors::orangeColor);
        const QFont f = sized(option.font, 11, QFont::Medium);
        p.setFont(f);
        p.setPen(Colors::orangeColor.darker(115));
        const qreal lineHeight = QFontMetricsF(f).lineSpacing();
        for (int i = 0; i < g.reasonLines.size(); ++i)
            p.drawText(QRectF(g.reasonBox.left() + 24, g.reasonBox.top() + 6 + i * lineHeight, g.reasonBox.width() - 30,
                              lineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, g.reasonLines.at(i));
    }

    p.setBrush(Qt::NoBrush);
    if (selected) {
        p.setPen(QPen(Colors::accentColor, 2));
        // The 2 px stroke is inset by 1 px so it lies fully inside the card; the 1 px border sits
        // on half pixels to stay sharp.
        p.drawRoundedRect(g.card.adjusted(1, 1, -1, -1), s_radius - 1, s_radius - 1);
    } else {
        p.setPen(QPen(s_border, 1));
        p.drawRoundedRect(g.card.adjusted(0.5, 0.5, -0.5, -0.5), s_radius, s_radius);
    }
    // The dotted focus ring is drawn 3 px outside the card, and only while the view itself has
    // focus.
    if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2, Qt::DotLine));
        p.drawRoundedRect(g.card.adjusted(-3, -3, 3, 3), s_radius + 3, s_radius + 3);
    }
    p.restore();
}

void OrderCard::paintPicture(QPainter &p, const QModelIndex &index, const QString &url, const QRectF &rect) const
{
    if (url.isEmpty()) {
        p.fillRect(rect, s_placeholder);
        paintIcon(p, IconKind::Image, QRectF(rect.center() - QPointF(24, 24), QSizeF(48, 48)), Colors::greyColor);
        return;
    }
    // The URL is non-empty here, and it comes from the same role pictureRequest reads, so the
    // request always has a value.
    const ImageRequest request = *pictureRequest(index);
    switch (m_pictures->state(request)) {
    case ImageLoader::State::Absent:
    // Whether a picture is missing or still loading, the card shows the same plain fill. The card
    // never starts a load itself.
    case ImageLoader::State::Loading:
        p.fillRect(rect, s_loading);
        break;
    case ImageLoader::State::Failed:
        p.fillRect(rect, s_loading);
        paintIcon(p, IconKind::BrokenImage, QRectF(rect.center() - QPointF(24, 24), QSizeF(48, 48)), Colors::greyColor,
                  s_loading);
        break;
    case ImageLoader::State::Ready: {
        // Cover the square, cutting what sticks out.
        const QImage image = m_pictures->image(request);
        // Scales the picture to cover the square and takes the centred part. An 800×600 picture in
        // a 368 px square scales by about 0.613, so the source is 600×600 starting at x = 100, y =
        // 0.
        const QSizeF covered = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        const qreal scale = covered.width() / image.width();
        const QSizeF source = rect.size() / scale;
        const QRectF sourceRect(QPointF((image.width() - source.width()) / 2, (image.height() - source.height()) / 2),
                                source);
        p.drawImage(rect, image, sourceRect);
        break;
    }
    }
}

void OrderCard::paintBadge(QPainter &p, bool hasReason, const QRectF &rect, bool hovered) const
{
    // An order with a reason gets a solid orange badge; one without gets grey at 70 % opacity.
    // Hovering darkens either by 12 %.
    QColor fill = hasReason ? Colors::orangeColor : Colors::greyColor;
    if (!hasReason)
        fill.setAlphaF(0.7);
    if (hovered)
        fill = fill.darker(112);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(rect);
    // The icon fills the badge less 5 px on each side, 18 px for the 28 px badge.
    const QRectF icon = rect.adjusted(5, 5, -5, -5);
    if (hasReason)
        paintIcon(p, IconKind::AlertFilled, icon, Qt::white, Colors::orangeColor);
    else
        paintIcon(p, IconKind::AlertOutline, icon, Qt::white);
}

bool OrderCard::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const Geometry g = geometry(index, QRectF(option.rect), option.font);
        const QPersistentModelIndex hovered =
                g.badge.contains(mouse->position()) ? QPersistentModelIndex(index) : QPersistentModelIndex();
        // The whole viewport is repainted only when the hovered badge changes, not on every move.
        if (hovered != m_hoveredBadge) {
            m_hoveredBadge = hovered;
            m_view->viewport()->update();
        }
        m_view->viewport()->setCursor(g.card.contains(mouse->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Moves are not consumed, so the view keeps its own hover handling.
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Left presses and double clicks are consumed, so the view does not act on them itself;
        // the tap is reported on release.
        return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const Geometry g = geometry(index, QRectF(option.rect), option.font);
        // The badge lies inside the card, so it is tested first. A left release anywhere in the
        // row is consumed, even outside the card.
        if (g.badge.contains(mouse->position()))
            Q_EMIT badgeTapped(index.row());
        else if (g.card.contains(mouse->position()))
            Q_EMIT cardTapped(index.row());
        return true;
    }
    default:
        return false;
    }
}
