#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QTimer>

class ImageLoader;
class ImageThumbnail;
class ViewImageFeeder;

// The gallery grid: square tiles in a fixed number of columns (5, 3 or 2 for
// the three thumbnail sizes), 8 apart, scrolling down. Tiles are painted by
// a delegate over the grid's model, so a folder of ten thousand photos costs
// ten thousand rows, not widgets; their pictures load nearest the view first.
// A click or Space on the focused tile is a tap; Shift+click marks the run of
// tiles from the last one tapped; Enter opens the preview.
class ImageGrid : public QListView
{
    Q_OBJECT
public:
    ImageGrid(ImageLoader *pictures, QWidget *parent = nullptr);

    void setColumns(int columns);
    // Whether a tap marks and unmarks photos (an order is chosen and not
    // sent yet): then, once the grid has been still for a moment, the faces a
    // tap would give the tiles in view are painted ahead, one per turn of the
    // event loop, and a tap only copies pixels.
    void setTapsMark(bool marks);
    int columns() const { return m_columns; }
    ImageThumbnail *thumbnails() const { return m_thumbnails; }
    ViewImageFeeder *feeder() const { return m_feeder; }

    // A Shift+click after this acts as a plain tap: the last tap belonged to
    // another folder, chip or order.
    void resetRangeAnchor();

    void setModel(QAbstractItemModel *model) override;
    void doItemsLayout() override;

Q_SIGNALS:
    void tapped(int row);
    // Shift+click: every tile from `from` to `to`, both included.
    void rangeTapped(int from, int to);
    void previewRequested(int row);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void layoutTiles();
    // Photos coming or going above the tiles in view (a card copied in, a
    // file deleted) leave what the photographer looks at in its place: the
    // tiles in view are noted before the change, and once the grid is laid
    // out anew it scrolls so the current tile, else the first in view, is
    // back at its height (the others may move to other columns). At the
    // very top the grid stays at the top, new photos in view. Without a
    // current tile in view, the tile held is the one that was first in view
    // when the photographer last scrolled, for every change until they
    // scroll again: photos that land one by one move it along its line,
    // and it is not traded for its neighbour each time.
    void holdTilesInView();
    void restoreTilesInView();
    void tap(int row, Qt::KeyboardModifiers modifiers);
    void prepareTapFaces();

    ImageThumbnail *m_thumbnails;
    ViewImageFeeder *m_feeder;
    int m_columns = 3;
    int m_pressedRow = -1;
    QPersistentModelIndex m_anchor; // where a Shift+click range starts
    // The tiles in view and their tops in the viewport, while a change is
    // being laid out; empty otherwise.
    QList<std::pair<QPersistentModelIndex, int>> m_held;
    QPersistentModelIndex m_viewAnchor;
    bool m_restoring = false; // the grid scrolls itself, not the photographer
    QList<QMetaObject::Connection> m_modelConnections;
    bool m_tapsMark = false;
    QTimer m_still;
};
