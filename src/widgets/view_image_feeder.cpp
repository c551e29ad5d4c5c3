#include "view_image_feeder.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

ViewImageFeeder::ViewImageFeeder(QAbstractItemView *view, ImageLoader *loader, RequestOf requestOf)
    : QObject(view)
    , m_view(view)
    , m_loader(loader)
    , m_requestOf(std::move(requestOf))
{
    view->viewport()->installEventFilter(this);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ViewImageFeeder::schedule);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ViewImageFeeder::schedule);
    connect(loader, &ImageLoader::imageReady, this, &ViewImageFeeder::repaint);
    schedule();
}

void ViewImageFeeder::repaint(const ImageRequest &request)
{
    const auto found = m_rows.constFind(request);
    if (!m_view || found == m_rows.cend())
        return;
    // Only the tile that shows it is painted anew; a screen of tiles arrives
    // one picture at a time. Should the rows have moved since they were
    // counted, or two rows show the same picture, the whole view is.
    const QAbstractItemModel *model = m_view->model();
    const QModelIndex index = model && *found >= 0 ? model->index(*found, 0, m_view->rootIndex()) : QModelIndex();
    if (index.isValid() && m_requestOf(index) == request)
        m_view->viewport()->update(m_view->visualRect(index));
    else
        m_view->viewport()->update();
}

void ViewImageFeeder::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        feed();
    });
}

bool ViewImageFeeder::eventFilter(QObject *watched, QEvent *event)
{
    // A model reset or new rows lay the view out anew and repaint it; so does
    // a resize. Each paint may show other rows.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Paint)
        schedule();
    return QObject::eventFilter(watched, event);
}

void ViewImageFeeder::feed()
{
    if (!m_view || !m_view->model() || !m_view->isVisible())
        return;
    const QAbstractItemModel &model = *m_view->model();
    const QRect viewport = m_view->viewport()->rect();
    const int rowCount = model.rowCount(m_view->rootIndex());
    const auto indexOf = [&](int row) { return model.index(row, 0, m_view->rootIndex()); };

    // The first row in view. Rows are laid out in reading order, so their
    // bottoms never decrease: the first row reaching below the top edge is
    // found by halving, wherever the gaps between tiles fall.
    int low = 0;
    int high = rowCount;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (m_view->visualRect(indexOf(middle)).bottom() < viewport.top())
            low = middle + 1;
        else
            high = middle;
    }
    const int first = low < rowCount && m_view->visualRect(indexOf(low)).top() <= viewport.bottom() ? low : -1;
    QList<ImageRequest> wanted;
    QHash<ImageRequest, int> rows;
    const auto want = [&](int row) {
        const auto request = m_requestOf(indexOf(row));
        if (!request)
            return;
        if (const auto seen = rows.find(*request); seen != rows.end()) {
            *seen = -1; // shown twice
            return;
        }
        rows.insert(*request, row);
        wanted.append(*request);
    };
    qsizetype inView = 0;
    std::pair<int, int> rowsInView{0, 0};
    if (first >= 0) {
        const QRect ahead = viewport.adjusted(0, -viewport.height(), 0, viewport.height());
        int row = first;
        // In view, then the screen below.
        for (; row < rowCount && m_view->visualRect(indexOf(row)).top() <= viewport.bottom(); ++row)
            want(row);
        inView = wanted.size();
        rowsInView = {first, row};
        for (; row < rowCount && m_view->visualRect(indexOf(row)).top() <= ahead.bottom(); ++row)
            want(row);
        // The screen above, nearest first.
        for (row = first - 1; row >= 0 && m_view->visualRect(indexOf(row)).bottom() >= ahead.top(); --row)
            want(row);
    }
    // Asked again even when nothing moved: a picture the cache let go while
    // in view comes back.
    m_wanted = wanted;
    m_rows = rows;
    m_rowsInView = rowsInView;
    m_loader->setWanted(m_wanted, inView);
}
