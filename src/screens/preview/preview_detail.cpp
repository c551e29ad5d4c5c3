/*
 * Reads the visible part of a zoomed photo from its file at the size it is drawn, one read at a
 * time. request() starts read(), or, while a read runs, keeps only the latest ask in m_next, which
 * read() starts when it ends. drop() clears the held pixmap and marks every read started so far as
 * unwanted by its id.
 */
#include "screens/preview/preview_detail.h"

#include "common/start_task.h"
#include "imaging/preview_image.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

PreviewDetail::PreviewDetail(QString path, std::shared_ptr<std::atomic_bool> wanted, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_wanted(std::move(wanted))
{
}

void PreviewDetail::request(QRectF region, QSize box)
{
    if (m_reading) {
        m_next = std::pair(region, box);
        return;
    }
    m_reading = true;
    // Each read gets the next id, and drop() compares against it to throw away results asked for
    // before it.
    startTask(read(region, box, ++m_started));
}

void PreviewDetail::drop()
{
    // Reads with ids up to this one may still finish, but their results are discarded.
    m_dropped = m_started;
    m_next.reset();
    if (m_pixmap.isNull())
        return;
    m_pixmap = QPixmap();
    m_region = QRectF();
    Q_EMIT changed();
}

QCoro::Task<> PreviewDetail::read(QRectF region, QSize box, quint64 id)
{
    // The object may be deleted while the file is read, so the guard is checked after the await.
    QPointer self(this);
    // Copied into the coroutine frame, so the read needs no members while it waits.
    const std::shared_ptr<std::atomic_bool> wanted = m_wanted;
    const QString path = m_path;
    // Made before the co_await: GCC 12 mishandles temporaries inside one.
    QFuture<PreviewImage> reading = PreviewImage::readRegionLater(path, region, box, wanted);
    PreviewImage part = co_await reading;
    if (!self)
        co_return;
    m_reading = false;
    // A part that cannot be read leaves the coarser picture in its place.
    if (id > m_dropped && part.isValid()) {
        m_pixmap = QPixmap::fromImage(std::move(part.image));
        m_region = part.region;
        Q_EMIT changed();
    }
    if (m_next) {
        const auto [nextRegion, nextBox] = *m_next;
        m_next.reset();
        // m_reading has been cleared, so the queued ask starts at once instead of queueing again.
        request(nextRegion, nextBox);
    }
}
