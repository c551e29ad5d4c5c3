#include "image_grid.h"

#include "widgets/image_thumbnail.h"
#include "widgets/plain_tooltip.h"
#include "widgets/view_image_feeder.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// How long the grid must go without painting to count as still.
constexpr int stillMs = 150;

// The least room kept for tiles' faces, whatever the layout.
constexpr qint64 minFaceBytes = 48 * 1024 * 1024;

} // namespace

ImageGrid::ImageGrid(ImageLoader *pictures, QWidget *parent)
    : QListView(parent)
    , m_thumbnails(new ImageThumbnail(pictures, this))
{
    setObjectName(u"imageGrid"_s);
    setAccessibleName(u"Фотографии"_s);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setItemDelegate(m_thumbnails);
    m_feeder = new ViewImageFeeder(this, pictures,
                                   [this](const QModelIndex &index) { return m_thumbnails->pictureRequest(index); });
    m_still.setSingleShot(true);
    connect(&m_still, &QTimer::timeout, this, &ImageGrid::prepareTapFaces);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_restoring)
            m_viewAnchor = QPersistentModelIndex();
    });
    layoutTiles();
}

void ImageGrid::setTapsMark(bool marks)
{
    if (marks == m_tapsMark)
        return;
    m_tapsMark = marks;
    if (marks)
        m_still.start(stillMs);
    else
        m_still.stop();
}

void ImageGrid::paintEvent(QPaintEvent *event)
{
    // A density that changed without the window changing screen (the
    // desktop's scale set anew) shows first here; the tiles are laid out for
    // it and asked for anew, and this paint scales what it has.
    if (devicePixelRatioF() != m_thumbnails->devicePixelRatio())
        layoutTiles();
    QListView::paintEvent(event);
    // Pictures still arriving or a scroll under way: the grid is not still.
    if (m_tapsMark)
        m_still.start(stillMs);
}

void ImageGrid::prepareTapFaces()
{
    if (!m_tapsMark || !model() || !isVisible())
        return;
    const auto [first, end] = m_feeder->rowsInView();
    if (!m_thumbnails->hasRoomForTapFaces(end - first))
        return;
    for (int row = first; row < std::min(end, model()->rowCount()); ++row) {
        if (m_thumbnails->prepareTapFace(model()->index(row, 0), font())) {
            m_still.start(0);
            return;
        }
    }
}

void ImageGrid::setModel(QAbstractItemModel *model)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_held.clear();
    m_viewAnchor = QPersistentModelIndex();
    // Connected before the view's own handlers, which let go of the layout.
    if (model) {
        m_modelConnections = {
                connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &ImageGrid::holdTilesInView),
                connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ImageGrid::holdTilesInView),
                connect(model, &QAbstractItemModel::modelReset, this,
                        [this] {
                            m_held.clear();
                            m_viewAnchor = QPersistentModelIndex();
                        }),
        };
    }
    QListView::setModel(model);
}

void ImageGrid::holdTilesInView()
{
    // Several runs of one change are noted once, before the first: the
    // layout is only current then.
    if (!m_held.isEmpty() || verticalScrollBar()->value() == 0)
        return;
    executeDelayedItemsLayout();
    // The lines of cells in view, from the scroll position: the grid is
    // `m_columns` cells of gridSize() a line.
    const int cell = std::max(1, gridSize().height());
    const int firstLine = verticalScrollBar()->value() / cell;
    const int lines = viewport()->height() / cell + 2;
    const int end = std::min(model()->rowCount(), (firstLine + lines) * m_columns);
    // Rows coming or going move the tiles after them along the lines; the
    // one kept at its height is the tile the photographer works at, else the
    // first in view still there.
    const QModelIndex current = currentIndex();
    if (current.isValid() && visualRect(current).intersects(viewport()->rect())) {
        m_held.append({QPersistentModelIndex(current), visualRect(current).top()});
    } else if (m_viewAnchor.isValid() && visualRect(m_viewAnchor).intersects(viewport()->rect())) {
        m_held.append({m_viewAnchor, visualRect(m_viewAnchor).top()});
    } else if (firstLine * m_columns < end) {
        m_viewAnchor = QPersistentModelIndex(model()->index(firstLine * m_columns, 0));
    }
    for (int row = firstLine * m_columns; row < end; ++row) {
        const QModelIndex index = model()->index(row, 0);
        m_held.append({QPersistentModelIndex(index), visualRect(index).top()});
    }
}

void ImageGrid::doItemsLayout()
{
    QListView::doItemsLayout();
    restoreTilesInView();
}

void ImageGrid::restoreTilesInView()
{
    if (m_held.isEmpty())
        return;
    const QList<std::pair<QPersistentModelIndex, int>> held = std::exchange(m_held, {});
    for (const auto &[index, top] : held) {
        if (!index.isValid())
            continue;
        QScrollBar *bar = verticalScrollBar();
        m_restoring = true;
        bar->setValue(bar->value() + visualRect(index).top() - top);
        m_restoring = false;
        return;
    }
}

void ImageGrid::setColumns(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    layoutTiles();
}

void ImageGrid::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    layoutTiles();
}

void ImageGrid::layoutTiles()
{
    // Each cell is a tile and the gap after it; the columns fill the width.
    // The view wraps a row once a cell would touch the right edge, hence the
    // pixel kept free.
    const int cell = std::max(ImageThumbnail::spacing + 16, (viewport()->width() - 1) / std::max(1, m_columns));
    const int side = cell - ImageThumbnail::spacing;
    // The ratio of the screen the grid is on now: a window moved to another
    // screen may have another.
    const qreal ratio = devicePixelRatioF();
    // Room for the faces of every tile that can show at once, twice over:
    // the face a tap gives a tile is painted ahead beside its own.
    const qint64 faceBytes = qint64(std::ceil(side * ratio)) * qint64(std::ceil(side * ratio)) * 4;
    const qint64 tilesAtOnce = qint64(viewport()->height() / cell + 2) * m_columns;
    m_thumbnails->setFaceBytes(std::max(minFaceBytes, 2 * tilesAtOnce * faceBytes));
    if (side == m_thumbnails->tileSide() && gridSize() == QSize(cell, cell)
        && ratio == m_thumbnails->devicePixelRatio())
        return;
    m_thumbnails->setTileSide(side);
    m_thumbnails->setDevicePixelRatio(ratio);
    setGridSize(QSize(cell, cell));
    verticalScrollBar()->setSingleStep(cell / 4);
    viewport()->update();
    m_feeder->schedule();
}

bool ImageGrid::event(QEvent *event)
{
    const bool handled = QListView::event(event);
    if (event->type() == QEvent::ScreenChangeInternal)
        layoutTiles();
    return handled;
}

void ImageGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
    if (m_pressedRow >= 0)
        setCurrentIndex(model()->index(m_pressedRow, 0));
    setFocus(Qt::MouseFocusReason);
}

void ImageGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int row = indexAt(event->position().toPoint()).row();
    if (row >= 0 && row == m_pressedRow)
        tap(row, event->modifiers());
    m_pressedRow = -1;
}

void ImageGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click is a tap of its own.
    mousePressEvent(event);
}

void ImageGrid::mouseMoveEvent(QMouseEvent *)
{
    // No rubber band, no drag: a tile is only ever tapped.
}

void ImageGrid::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    switch (event->key()) {
    case Qt::Key_Space:
        if (row >= 0)
            tap(row, event->modifiers());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (row >= 0)
            Q_EMIT previewRequested(row);
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void ImageGrid::tap(int row, Qt::KeyboardModifiers modifiers)
{
    // The anchor follows its photo when rows come and go around it.
    if ((modifiers & Qt::ShiftModifier) && m_anchor.isValid() && m_anchor.row() != row) {
        const int anchor = m_anchor.row();
        Q_EMIT rangeTapped(std::min(anchor, row), std::max(anchor, row));
    } else {
        Q_EMIT tapped(row);
    }
    m_anchor = model()->index(row, 0);
}

void ImageGrid::resetRangeAnchor()
{
    m_anchor = QPersistentModelIndex();
}

bool ImageGrid::viewportEvent(QEvent *event)
{
    // A tile's tooltip tells its status dot's meaning, and only over the dot.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QRect tile = visualRect(index);
        const QRect dot(tile.right() - 4 - 16, tile.top() + 4, 17, 17);
        if (index.isValid() && index.data(ImageThumbnail::ShowStatusRole).toBool() && dot.contains(help->pos()))
            QToolTip::showText(help->globalPos(), plainToolTip(index.data(Qt::ToolTipRole).toString()), viewport(),
                               dot);
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}
