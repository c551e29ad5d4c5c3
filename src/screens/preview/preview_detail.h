#pragma once

#include <QObject>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The sharp part of a zoomed photo in the full-size preview. A page holds its
// photo read at the screen's size; zoomed in, that is too coarse, so the part
// in view is read again from the file at the size it is drawn. One read runs
// at a time; asks made meanwhile collapse into the latest, which starts when
// the read ends.
class PreviewDetail : public QObject
{
    Q_OBJECT
public:
    // `wanted` is cleared when the page goes: reads still queued are skipped.
    PreviewDetail(QString path, std::shared_ptr<std::atomic_bool> wanted, QObject *parent = nullptr);

    // The part `region` (fractions of the picture as shown), to fit `box`
    // device pixels.
    void request(QRectF region, QSize box);
    // Forgets the part held and any read under way.
    void drop();

    bool isEmpty() const { return m_pixmap.isNull(); }
    const QPixmap &pixmap() const { return m_pixmap; }
    // What the pixmap shows, in fractions of the picture as shown.
    QRectF region() const { return m_region; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> read(QRectF region, QSize box, quint64 id);

    QString m_path;
    std::shared_ptr<std::atomic_bool> m_wanted;
    QPixmap m_pixmap;
    QRectF m_region;
    quint64 m_started = 0;
    quint64 m_dropped = 0; // reads up to this one are not wanted
    bool m_reading = false;
    std::optional<std::pair<QRectF, QSize>> m_next;
};
