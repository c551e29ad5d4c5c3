#pragma once

#include "providers/image_loader.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

class QAbstractItemView;
class QModelIndex;

// Tells an image loader what a view needs, and repaints the tile a picture
// is for when it arrives. The rows in view come first, top to bottom, then
// the rows within one screen below and above it; rows further away are not
// asked for, and work queued for them is dropped. The view's delegate only
// paints what the loader holds.
class ViewImageFeeder : public QObject
{
    Q_OBJECT
public:
    // The picture a row draws, if any.
    using RequestOf = std::function<std::optional<ImageRequest>(const QModelIndex &index)>;

    ViewImageFeeder(QAbstractItemView *view, ImageLoader *loader, RequestOf requestOf);

    // Works out the wanted pictures once the current event has been handled;
    // many calls in a row cost one pass.
    void schedule();
    // The pictures the last pass asked for, most urgent first.
    const QList<ImageRequest> &wanted() const { return m_wanted; }
    // The rows the last pass found in view: from the first, up to but not
    // including the second.
    std::pair<int, int> rowsInView() const { return m_rowsInView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void feed();
    void repaint(const ImageRequest &request);

    QPointer<QAbstractItemView> m_view;
    ImageLoader *m_loader;
    RequestOf m_requestOf;
    QList<ImageRequest> m_wanted;
    QHash<ImageRequest, int> m_rows; // the row showing each wanted picture; -1 when several do
    std::pair<int, int> m_rowsInView{0, 0};
    bool m_scheduled = false;
};
