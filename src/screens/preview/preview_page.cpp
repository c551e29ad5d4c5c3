/*
 * One photo page of the preview. It moves from Loading to Shown or Failed: the constructor starts
 * a background read at decodeBox with a spinner and a timeout, and load() ends in showPicture() or
 * fail(). Once shown, the picture is fitted to the page, then scaled by m_scale and moved by
 * m_offset around the page centre. Wheel, pinch, double-click and drag change these through
 * zoomAt() and the pan handlers, each ending in viewChanged(). That repaints and, when the picture
 * is drawn clearly larger than it was read, waits for a pause before requestDetail() asks
 * PreviewDetail for a sharper copy of the part in view, which is painted over the coarse one.
 */
#include "screens/preview/preview_page.h"

#include "common/log.h"
#include "common/start_task.h"
#include "widgets/icons.h"
#include "screens/preview/preview_detail.h"
#include "imaging/preview_image.h"

#include <QFileInfo>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <qcoro/qcorofuture.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// One notch of a mouse wheel zooms by a quarter.
constexpr qreal s_notchFactor = 1.25;
// What the broken picture's tear is cut in: the backdrop behind the page.
const QColor s_backdrop(25, 25, 25);

// Returns a copy of the base font with the given pixel size and weight.
QFont pageFont(const QFont &base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

} // namespace

PreviewPage::PreviewPage(QString path, QSize decodeBox, QWidget *parent) : QWidget(parent), m_path(std::move(path))
{
    setAccessibleName(QFileInfo(m_path).fileName());
    // Touch-screen pinches arrive as Gesture events only after the grab; event() handles them.
    grabGesture(Qt::PinchGesture);

    m_detail = new PreviewDetail(m_path, m_wanted, this);
    // A new detail part, or one dropped, repaints the page.
    connect(m_detail, &PreviewDetail::changed, this, qOverload<>(&QWidget::update));
    m_detailTimer = new QTimer(this);
    m_detailTimer->setSingleShot(true);
    // Each view change restarts this single-shot timer, so the sharp read begins only once zooming
    // or panning pauses.
    m_detailTimer->setInterval(detailDelayMs);
    connect(m_detailTimer, &QTimer::timeout, this, &PreviewPage::requestDetail);

    m_spinner = new QVariantAnimation(this);
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    m_spinner->setDuration(900);
    // A loop count of -1 repeats until showPicture or fail stops the spinner.
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_spinnerAngle = value.toReal();
        update();
    });
    m_spinner->start();

    // If the read has not ended by then, the page shows an error. A read that lands later still
    // calls showPicture, which replaces the error.
    QTimer::singleShot(slowReadMs, this, [this] {
        if (m_state == State::Loading)
            fail(u"Файл читается слишком долго"_s);
    });
    startTask(load(decodeBox));
}

PreviewPage::~PreviewPage()
{
    // Clears the flag shared with this page's reads, so reads still queued for it are skipped.
    m_wanted->store(false);
}

QCoro::Task<> PreviewPage::load(QSize box)
{
    // The page may be deleted during the read; the guard is checked after the await.
    QPointer self(this);
    const std::shared_ptr<std::atomic_bool> wanted = m_wanted;
    const QString path = m_path;
    // Made before the co_await: GCC 12 mishandles temporaries inside one.
    QFuture<PreviewImage> reading = PreviewImage::readLater(path, box, wanted);
    PreviewImage read = co_await reading;
    if (!self)
        co_return;
    if (read.isValid())
        showPicture(QPixmap::fromImage(std::move(read.image)), read.fullSize);
    else
        fail(read.error);
}

void PreviewPage::showPicture(QPixmap pixmap, QSize fullSize)
{
    m_spinner->stop();
    m_pixmap = std::move(pixmap);
    m_fullSize = fullSize;
    m_error.clear();
    setAccessibleDescription(QString());
    m_state = State::Shown;
    // Brings the offset within the bounds of the picture now known.
    clampOffset();
    updateCursor();
    update();
    Q_EMIT stateChanged(m_state);
}

void PreviewPage::fail(QString error)
{
    m_spinner->stop();
    m_error = std::move(error);
    setAccessibleDescription(m_error);
    m_state = State::Failed;
    logLine(u"⚠️ [Просмотр] Не удалось показать %1: %2"_s.arg(QFileInfo(m_path).fileName(),
                                                                                           m_error));
    update();
    Q_EMIT stateChanged(m_state);
}

QRectF PreviewPage::fittedRect() const
{
    // Empty until a picture is held and the page has an area; callers treat an empty rect as
    // nothing to draw.
    if (m_pixmap.isNull() || width() <= 0 || height() <= 0)
        return {};
    // A 4000 x 3000 pixmap on a 1000 x 500 page fits as 666.7 x 500 and is centred with 166.7
    // pixels on each side.
    const QSizeF fitted = QSizeF(m_pixmap.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

QRectF PreviewPage::pictureRect() const
{
    const QRectF fitted = fittedRect();
    if (fitted.isEmpty())
        return {};
    // The fitted size times m_scale, centred on the page centre moved by m_offset.
    const QSizeF shown = fitted.size() * m_scale;
    const QPointF centre = QRectF(rect()).center() + m_offset;
    return {centre - QPointF(shown.width() / 2, shown.height() / 2), shown};
}

bool PreviewPage::isPannable() const
{
    const QRectF shown = pictureRect();
    // The half-pixel tolerance stops rounding from making a picture that just fits pannable.
    return shown.width() > width() + 0.5 || shown.height() > height() + 0.5;
}

void PreviewPage::clampOffset()
{
    const QSizeF shown = fittedRect().size() * m_scale;
    // A picture larger than the page may move until its edge meets the
    // page's; a smaller one stays centred.
    const qreal slackX = qMax(0.0, (shown.width() - width()) / 2);
    // For example, a picture shown 1333 wide on a 1000-wide page gives a slack of 166.5, so the x
    // offset stays within ±166.5.
    const qreal slackY = qMax(0.0, (shown.height() - height()) / 2);
    m_offset = QPointF(qBound(-slackX, m_offset.x(), slackX), qBound(-slackY, m_offset.y(), slackY));
}

void PreviewPage::zoomAt(qreal factor, QPointF anchor)
{
    // Zoom is ignored while the page is loading or has failed, and for NaN, infinite or
    // non-positive factors.
    if (m_state != State::Shown || !std::isfinite(factor) || factor <= 0)
        return;
    // A factor that would pass minScale or maxScale stops at the bound, and a scale already at the
    // bound leaves everything unchanged.
    const qreal scale = qBound(minScale, m_scale * factor, maxScale);
    if (scale == m_scale)
        return;
    // The point under the anchor, in fitted units from the picture's centre,
    // stays under it.
    const QPointF fromCentre = anchor - QRectF(rect()).center();
    // At scale 1 and offset 0, with the anchor 100 right of centre and a factor of 2, the offset
    // becomes 100 - 100 * 2 = -100. That moves the picture left, so the point under the anchor
    // stays there.
    m_offset = fromCentre - (fromCentre - m_offset) * (scale / m_scale);
    m_scale = scale;
    clampOffset();
    updateCursor();
    viewChanged();
    Q_EMIT scaleChanged(m_scale);
}

void PreviewPage::zoomBy(qreal factor)
{
    zoomAt(factor, QRectF(rect()).center());
}

void PreviewPage::resetZoom()
{
    // Already showing the whole picture, so there is no repaint and no signal.
    if (m_scale == 1.0 && m_offset.isNull())
        return;
    // Ends any drag in progress, so the next mouse move does not shift the reset view.
    m_panFrom.reset();
    m_scale = 1.0;
    m_offset = {};
    updateCursor();
    viewChanged();
    Q_EMIT scaleChanged(m_scale);
}

QRectF PreviewPage::detailRegion() const
{
    return m_detail->region();
}

QSize PreviewPage::detailSize() const
{
    return m_detail->pixmap().size();
}

void PreviewPage::viewChanged()
{
    update();
    if (needsDetail()) {
        // start() restarts the countdown, so steady panning holds the read back until the view
        // settles.
        m_detailTimer->start();
    } else {
        m_detailTimer->stop();
        // Once zoomed back out, the sharp part is no longer needed; it is forgotten along with any
        // read under way.
        m_detail->drop();
    }
}

bool PreviewPage::needsDetail() const
{
    // Drawn a tenth larger than it was read, and the file holds more.
    const qreal drawnWidth = pictureRect().width() * devicePixelRatioF();
    // A 2000-wide pixmap from a 6000-wide file needs detail when drawn 2400 device pixels wide,
    // but not at 2100, which is within a tenth.
    return m_state == State::Shown && drawnWidth > m_pixmap.width() * 1.1 && m_fullSize.width() > m_pixmap.width();
}

void PreviewPage::requestDetail()
{
    // The timer may fire after the view has gone back below the threshold.
    if (!needsDetail())
        return;
    const QRectF shown = pictureRect();
    const QRectF inView = shown.intersected(QRectF(rect()));
    // The picture has been panned fully out of view, so there is nothing to read.
    if (inView.isEmpty())
        return;
    const auto toFractions = [&shown](const QRectF &r) {
        return QRectF((r.x() - shown.x()) / shown.width(), (r.y() - shown.y()) / shown.height(),
                      r.width() / shown.width(), r.height() / shown.height());
    };
    const qreal ratio = devicePixelRatioF();
    // Enough already: what is held covers the view at nearly the drawn size.
    if (!m_detail->isEmpty()) {
        const QRectF held = m_detail->region();
        // Held density is the held part's pixels per drawn device pixel. The file's own density
        // caps what can be had: for a file 2500 wide drawn 3000 wide, the bar falls from 0.9 to
        // 0.75.
        const qreal heldDensity = m_detail->pixmap().width() / (held.width() * shown.width() * ratio);
        const qreal fileDensity = m_fullSize.width() / (shown.width() * ratio);
        if (held.contains(toFractions(inView)) && heldDensity >= qMin(0.9, fileDensity * 0.9))
            return;
    }
    // A margin around the view, so a short drag stays sharp.
    const QRectF wanted =
            inView.adjusted(-inView.width() / 4, -inView.height() / 4, inView.width() / 4, inView.height() / 4)
                    .intersected(shown);
    // The region is given in fractions of the shown picture and the size in device pixels. A 400 x
    // 300 view grows to 600 x 450 before clipping to the picture, and on a ratio-2 screen it is
    // read at 1200 x 900.
    m_detail->request(toFractions(wanted), (wanted.size() * ratio).toSize());
}

void PreviewPage::updateCursor()
{
    // Closed hand while dragging, open hand when there is room to drag, otherwise the default
    // cursor.
    if (m_panFrom)
        setCursor(Qt::ClosedHandCursor);
    else if (isPannable())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

bool PreviewPage::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Gesture: { // a pinch on a touch screen
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                zoomAt(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
            gestures->accept(pinch);
            return true;
        }
        break;
    }
    case QEvent::NativeGesture: { // a pinch on a touchpad
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The touchpad reports a small change per event: 0.05 zooms by 1.05.
            zoomAt(1.0 + gesture->value(), gesture->position());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void PreviewPage::resizeEvent(QResizeEvent *)
{
    // A resize changes the fitted size, so the bounds, the cursor and the need for detail are
    // checked again.
    clampOffset();
    updateCursor();
    viewChanged();
}

void PreviewPage::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0 || m_state != State::Shown) {
        // Ignored, the wheel event goes on to the parent widget.
        event->ignore();
        return;
    }
    // 120 angle units make one notch: one notch in zooms by 1.25, and a half notch from a fine
    // wheel by about 1.118.
    zoomAt(std::pow(s_notchFactor, delta / 120.0), event->position());
}

void PreviewPage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isPannable()) {
        event->ignore(); // the pager's drag
        return;
    }
    m_panFrom = event->position();
    updateCursor();
}

void PreviewPage::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_panFrom) {
        event->ignore();
        return;
    }
    // Moves by the distance since the last event, then clamps, so dragging past an edge stops at
    // the edge.
    m_offset += event->position() - *m_panFrom;
    m_panFrom = event->position();
    clampOffset();
    viewChanged();
}

void PreviewPage::mouseReleaseEvent(QMouseEvent *event)
{
    // Releases that did not end this page's drag go on to the parent.
    if (!m_panFrom || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_panFrom.reset();
    updateCursor();
}

void PreviewPage::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Back to the whole picture, or a closer look at the point clicked.
    if (event->button() != Qt::LeftButton || m_state != State::Shown) {
        event->ignore();
        return;
    }
    // Any scale other than 1 counts as zoomed.
    if (m_scale != 1.0)
        resetZoom();
    else
        zoomAt(2.0, event->position());
}

void PreviewPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    switch (m_state) {
    case State::Loading:
        paintSpinner(p);
        break;
    case State::Shown: {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF shown = pictureRect();
        // The coarse picture fills the whole shown rect; the detail, if held, is drawn over its
        // part.
        p.drawPixmap(shown, m_pixmap, QRectF(m_pixmap.rect()));
        if (!m_detail->isEmpty()) {
            const QRectF part = m_detail->region();
            // The detail's fractions map onto the shown rect: a region x of 0.25, on a picture
            // shown 2000 wide from x = -300, lands at 200.
            const QRectF target(shown.x() + part.x() * shown.width(), shown.y() + part.y() * shown.height(),
                                part.width() * shown.width(), part.height() * shown.height());
            p.drawPixmap(target, m_detail->pixmap(), QRectF(m_detail->pixmap().rect()));
        }
        break;
    }
    case State::Failed:
        paintError(p);
        break;
    }
}

void PreviewPage::paintSpinner(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(QRectF(rect()).center() - QPointF(16, 16), QSizeF(32, 32));
    p.setPen(QPen(QColor(255, 255, 255, 60), 3));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // QPainter arcs take sixteenths of a degree. A quarter arc is drawn, and its start turns
    // clockwise as the angle grows.
    p.drawArc(ring, int(-m_spinnerAngle * 16), 90 * 16);
}

void PreviewPage::paintError(QPainter &p)
{
    // Leaves a 32-pixel margin on each side.
    const int textWidth = qMax(0, width() - 64);
    const QFont nameFont = pageFont(font(), 16, QFont::DemiBold);
    const QFont reasonFont = pageFont(font(), 14);
    const QString name = QFontMetrics(nameFont).elidedText(QFileInfo(m_path).fileName(), Qt::ElideMiddle, textWidth);
    // Measured with word wrap at textWidth so the block's height is known before centring; the
    // 1000 is only the measuring box's height.
    const QRect reasonBox =
            QFontMetrics(reasonFont)
                    .boundingRect(QRect(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, m_error);
    constexpr int iconSize = 64;
    const int nameHeight = QFontMetrics(nameFont).height();
    // Icon, a 16-pixel gap, the name, an 8-pixel gap and the reason, stacked as one block centred
    // vertically.
    const int total = iconSize + 16 + nameHeight + 8 + reasonBox.height();
    int y = (height() - total) / 2;

    paintIcon(p, IconKind::BrokenImage, QRectF((width() - iconSize) / 2.0, y, iconSize, iconSize),
              QColor(255, 255, 255, 200), s_backdrop);
    y += iconSize + 16;
    p.setPen(Qt::white);
    p.setFont(nameFont);
    p.drawText(QRect(32, y, textWidth, nameHeight), Qt::AlignHCenter | Qt::AlignVCenter, name);
    y += nameHeight + 8;
    p.setPen(QColor(255, 255, 255, 170));
    p.setFont(reasonFont);
    p.drawText(QRect(32, y, textWidth, reasonBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, m_error);
}
