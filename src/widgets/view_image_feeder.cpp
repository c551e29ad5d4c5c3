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
    connect(loader, &ImageLoader::imageReady, this, [this](const ImageRequest &request) {
        if (m_view && m_wanted.contains(request))
            m_view->viewport()->update();
    });
    schedule();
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
    const int rows = model.rowCount(m_view->rootIndex());
    const auto indexOf = [&](int row) { return model.index(row, 0, m_view->rootIndex()); };

    // The first row in view: the row under the top edge, or, between rows,
    // the first one below it.
    int first = -1;
    for (int y = viewport.top(); y < viewport.bottom() && first < 0; y += 8) {
        const QModelIndex hit = m_view->indexAt(QPoint(viewport.center().x(), y));
        if (hit.isValid())
            first = hit.row();
    }
    QList<ImageRequest> wanted;
    const auto want = [&](int row) {
        if (const auto request = m_requestOf(indexOf(row)); request && !wanted.contains(*request))
            wanted.append(*request);
    };
    if (first >= 0) {
        const QRect ahead = viewport.adjusted(0, -viewport.height(), 0, viewport.height());
        int row = first;
        // In view, then the screen below.
        for (; row < rows && m_view->visualRect(indexOf(row)).top() <= viewport.bottom(); ++row)
            want(row);
        for (; row < rows && m_view->visualRect(indexOf(row)).top() <= ahead.bottom(); ++row)
            want(row);
        // The screen above, nearest first.
        for (row = first - 1; row >= 0 && m_view->visualRect(indexOf(row)).bottom() >= ahead.top(); --row)
            want(row);
    }
    // Asked again even when nothing moved: a picture the cache let go while
    // in view comes back.
    m_wanted = wanted;
    m_loader->setWanted(m_wanted);
}
