#include "first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Lives on the window; gone with it, or once the work has been handed on.
class FirstFrameWatch : public QObject
{
public:
    FirstFrameWatch(QWidget *window, std::function<void()> work, int fallbackMs)
        : QObject(window)
        , m_work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, &FirstFrameWatch::finish);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The frame is complete once this paint event has been handled and
        // the backing store flushed: the queued call runs after that.
        if (watched == parent() && event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, &FirstFrameWatch::finish, Qt::QueuedConnection);
        return false;
    }

private:
    void finish()
    {
        if (!m_work)
            return;
        const std::function<void()> work = std::exchange(m_work, nullptr);
        deleteLater();
        work();
    }

    std::function<void()> m_work;
};

} // namespace

void runAfterFirstFrame(QWidget *window, std::function<void()> work, int fallbackMs)
{
    new FirstFrameWatch(window, std::move(work), fallbackMs);
}
