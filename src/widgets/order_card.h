#pragma once

#include <QFont>
#include <QHash>

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <optional>

class ImageLoader;
struct ImageRequest;
class QAbstractItemView;

// Draws one order of the orders panel as a card: its picture with the status
// dot and (for an order whose photos were not sent) the reason badge, the
// order number, the description and the recorded reason. Cards are painted,
// not built from widgets, so a list of hundreds scrolls smoothly. The card
// reads its order through the model's roles and only paints: the panel
// decides which pictures to load. Text layouts are kept per order and width,
// since painting and every mouse move need them.
class OrderCard : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Roles of the model the card reads.
    enum Role {
        IdRole = Qt::UserRole + 1,
        DescriptionRole,
        SentRole,     // bool
        ReasonIdRole, // qint64, or invalid when no reason is recorded
        ReasonTextRole,
        PhotoUrlRole, // "" when the order has no picture
        SelectedRole, // bool
    };

    // What a card shows of its order.
    struct Content
    {
        QString id;
        QString description;
        bool sent = false;
        bool hasReason = false;
        QString reasonText;
        QString photoUrl;
        bool selected = false;

        static Content of(const QModelIndex &index);
    };

    struct Geometry
    {
        QRectF card;
        QRectF picture;
        QRectF dot;
        QRectF badge; // empty when the order has no badge
        QRectF title;
        QRectF warning; // empty without a recorded reason
        QRectF description;
        QRectF reasonBox; // empty unless a reason is shown
        QStringList descriptionLines;
        QStringList reasonLines;

        Geometry translated(QPointF offset) const;
    };

    static constexpr int sideInset = 16;
    static constexpr int spaceBelow = 16;
    static constexpr int preferredWidth = 240;
    // The box a picture is decoded to cover: the card's square at twice its
    // widest, for sharp pictures on high-density screens.
    static constexpr int pictureBox = 480;

    OrderCard(QAbstractItemView *view, const ImageLoader *pictures);

    // Laid out at the origin for a row of the given width.
    static Geometry layout(const Content &content, qreal rowWidth, const QFont &baseFont);
    // The card of a row at its place in the view, from the kept layouts.
    Geometry geometry(const QModelIndex &index, const QRectF &itemRect, const QFont &baseFont) const;
    // Layouts are kept until the orders change.
    void forgetLayouts();

    // The picture a card draws, if it has one.
    static std::optional<ImageRequest> pictureRequest(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void cardTapped(int row);
    void badgeTapped(int row);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    void paintPicture(QPainter &p, const QModelIndex &index, const QString &url, const QRectF &rect) const;
    void paintBadge(QPainter &p, bool hasReason, const QRectF &rect, bool hovered) const;

    QAbstractItemView *m_view;
    const ImageLoader *m_pictures;
    QPersistentModelIndex m_hoveredBadge;
    // By order id, for one width and font at a time.
    mutable QHash<QString, Geometry> m_layouts;
    mutable qreal m_layoutWidth = -1;
    mutable QFont m_layoutFont;
};
