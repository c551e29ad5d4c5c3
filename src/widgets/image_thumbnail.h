#pragma once

#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <optional>

class ImageLoader;
struct ImageRequest;

// Draws one photo of the gallery grid as a square tile: the picture cropped
// to cover the square with rounded corners, tinted when the photo is chosen
// for the order, the check or folder badge, the yellow frame of a photo from
// outside the folder, the file name on a dark gradient, and the photo-set
// status dot. The tile reads everything through the model's roles and only
// paints: the grid decides which pictures to load, and the loader hands
// them over. A picture that cannot be decoded shows the broken-picture tile;
// the marks are drawn all the same.
class ImageThumbnail : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        VersionRole,       // the file's modification stamp (qint64)
        SelectedRole,      // bool
        InSentOrderRole,   // bool
        OutsideFolderRole, // bool
        ShowStatusRole,    // bool
        PhotoSetStatusRole // qint64
    };

    // Gap between tiles, across and down.
    static constexpr int spacing = 8;

    explicit ImageThumbnail(const ImageLoader *pictures, QObject *parent = nullptr);

    // The tile's side for the current layout; the grid sets it.
    void setTileSide(int side) { m_side = side; }
    int tileSide() const { return m_side; }
    // The device pixel ratio of the screen the grid is on; the grid sets it.
    // Pictures are decoded for the device pixels a tile covers and painted
    // pixel for pixel, so they stay sharp on a high-density screen.
    void setDevicePixelRatio(qreal ratio) { m_ratio = ratio > 0 ? ratio : 1.0; }
    qreal devicePixelRatio() const { return m_ratio; }
    // A face's side in device pixels.
    int faceSide() const;
    // Keeps faces up to this many bytes in all; the grid sizes it to its
    // screen.
    void setFaceBytes(qint64 bytes) { m_faces.setMaxCost(bytes); }
    qint64 faceBytes() const { return m_faces.maxCost(); }

    // The picture a tile draws: its file decoded to cover the tile.
    std::optional<ImageRequest> pictureRequest(const QModelIndex &index) const;
    // The caption: what follows the path's last separator.
    static QString fileName(const QString &path);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Paints ahead the face a tap would give the tile, marked or unmarked,
    // so that the tap itself only copies pixels; `font` is the view's. True
    // when it painted one. Nothing is done while the tile's picture is not
    // final, when that face is kept already, or for a tile a tap does not
    // mark or unmark in place (from outside the folder, or in a sent order).
    bool prepareTapFace(const QModelIndex &index, const QFont &font) const;
    // Whether the kept faces have room for two faces each for `tiles` tiles:
    // painting ahead when they have not would only push out faces in view.
    bool hasRoomForTapFaces(int tiles) const;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // The tile's face: the picture with its tint and the caption, rounded.
    // Painted once per picture and kept, so scrolling and repaints only blit
    // it and draw the small marks on top.
    struct FaceKey
    {
        QString path;
        qint64 picture = 0; // the image's cache key; 0 while there is none
        bool failed = false;
        int tint = 0;
        int side = 0;
        friend bool operator==(const FaceKey &, const FaceKey &) = default;
        friend size_t qHash(const FaceKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.path, key.picture, key.failed, key.tint, key.side);
        }
    };

    // Without `reuse`, the face the tile has with another tint is left alone
    // rather than painted over.
    QPixmap face(const QModelIndex &index, const QFont &font, int tintKind, bool reuse = true) const;
    FaceKey faceKey(const QModelIndex &index, const QImage &picture, bool failed, int tintKind) const;
    void paintPicture(QPainter &p, const QRectF &tile, const QImage &picture, bool failed) const;
    // The caption over its shade, then the corners cut; an empty name
    // leaves the text out.
    void paintCaption(QPainter &p, const QRectF &tile, const QFont &font, const QString &name) const;
    void paintCaptionText(QPainter &p, const QRectF &tile, const QFont &font, const QString &name) const;
    // A tile with no picture yet: the face all such tiles share, and its
    // caption. False when it has a picture or its face is tinted.
    bool paintBlank(QPainter &p, const QRectF &tile, const QModelIndex &index, const QFont &viewFont,
                    int tintKind) const;

    const ImageLoader *m_pictures;
    int m_side = 200;
    qreal m_ratio = 1.0;
    mutable QPixmap m_blank;                                    // the face of a tile with no picture yet
    mutable qreal m_blankRatio = 0;                             // the density it was painted for
    mutable QCache<FaceKey, QPixmap> m_faces{48 * 1024 * 1024}; // cost in bytes
    // The face each tile got last, by path: once its picture replaces its
    // first look, that face is painted over rather than fresh memory taken.
    mutable QHash<QString, FaceKey> m_lastFace;
};
