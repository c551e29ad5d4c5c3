#pragma once

#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class PreviewDetail;
class QTimer;
class QVariantAnimation;

// One page of the full-size preview: a photo fitted inside the page and
// centred, which the photographer can zoom (wheel, pinch, keys) between half
// and three times the fitted size and drag about while it is larger than the
// page. The file is read on a worker thread at the size of the screen; until
// it arrives the page shows a spinner, and a file that cannot be shown
// leaves a broken picture with its name and the reason. Zoomed in past that
// size, the part in view is read again at the size it is drawn once the zoom
// and the drag have rested a moment, so a detail can be judged sharp. Presses
// the page does not use (a drag at fitted size) go on to the pager behind it.
class PreviewPage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Loading, Shown, Failed };

    static constexpr qreal minScale = 0.5;
    static constexpr qreal maxScale = 3.0;
    // A file still not read after this long (a sleeping network drive, a
    // pulled card) is reported as such; should it arrive later, it is shown.
    static constexpr int slowReadMs = 20'000;
    // How long zoom and drag rest before the part in view is read sharper.
    static constexpr int detailDelayMs = 200;

    // `decodeBox` in device pixels: the picture is read to fit inside it.
    PreviewPage(QString path, QSize decodeBox, QWidget *parent = nullptr);
    ~PreviewPage() override;

    const QString &path() const { return m_path; }
    State state() const { return m_state; }
    QString errorText() const { return m_error; }
    // The decoded picture's size in pixels; empty until it is shown.
    QSize pictureSize() const { return m_pixmap.size(); }

    // Times the fitted size.
    qreal scale() const { return m_scale; }
    // Where the picture is drawn, in the page's coordinates.
    QRectF pictureRect() const;
    // Larger than the page: a drag moves the picture, not the pager.
    bool isPannable() const;
    // The part read sharper for the zoom, in fractions of the picture, and
    // its size in pixels; empty while there is none.
    QRectF detailRegion() const;
    QSize detailSize() const;

    // Multiplies the scale, keeping the point under `anchor` where it is.
    void zoomAt(qreal factor, QPointF anchor);
    void zoomBy(qreal factor);
    void resetZoom();

Q_SIGNALS:
    void stateChanged(PreviewPage::State state);
    void scaleChanged(qreal scale);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> load(QSize box);
    void showPicture(QPixmap pixmap, QSize fullSize);
    void fail(QString error);
    QRectF fittedRect() const;
    void clampOffset();
    void updateCursor();
    void viewChanged();
    bool needsDetail() const;
    void requestDetail();
    void paintSpinner(QPainter &p);
    void paintError(QPainter &p);

    QString m_path;
    State m_state = State::Loading;
    QString m_error;
    QPixmap m_pixmap;
    QSize m_fullSize; // of the picture in the file, as shown
    qreal m_scale = 1.0;
    QPointF m_offset; // of the picture's centre from the page's centre
    std::optional<QPointF> m_panFrom;
    // Cleared when the page goes, so a read still queued for it is skipped.
    std::shared_ptr<std::atomic_bool> m_wanted = std::make_shared<std::atomic_bool>(true);
    PreviewDetail *m_detail = nullptr;
    QTimer *m_detailTimer = nullptr;
    QVariantAnimation *m_spinner = nullptr;
    qreal m_spinnerAngle = 0;
};
