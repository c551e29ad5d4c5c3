#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>

// Waits until `sender` emits `signal` or `limit` has passed, whichever comes
// first; true when the signal came. A null sender, or one destroyed while
// waited for, is never heard: the wait lasts the limit. Waits on the calling
// thread's event loop, like every await.
//
// Not QCoro 0.8's timed signal wait (`qCoro(obj, &Signal, timeout)`): its
// awaiter hears the signal through a queued call that holds a pointer to the
// awaiter, and a call already queued is still delivered after the wait ended.
// When its timer fires in the same turn of the event loop as the signal (the
// limit reached just as the signal comes), the queued call then runs on the
// freed awaiter (a heap-use-after-free under AddressSanitizer), and it never
// resumes at all when the object is destroyed while waited for. Here QCoro
// awaits one single-shot timer, which times out exactly once: at the limit,
// or at once when the signal comes first.
// What the wait awaits: QTimer::timeout carries a private tag that QCoro's
// signal awaiter would bind to a null reference (UndefinedBehaviorSanitizer
// reports it), so the timer's timeout is passed on through a plain signal.
class SignalWaitRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void woken();
};

template<typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, std::chrono::milliseconds limit)
{
    QTimer wake;
    wake.setSingleShot(true);
    bool heard = false;
    if (sender) {
        QObject::connect(sender, signal, &wake, [&wake, &heard] {
            // Once the timer has fired its one timeout is on its way: a
            // signal after that is too late, and restarting would fire again.
            if (!wake.isActive())
                return;
            heard = true;
            wake.start(0);
        });
    }
    SignalWaitRelay relay;
    QObject::connect(&wake, &QTimer::timeout, &relay, &SignalWaitRelay::woken);
    wake.start(std::max(limit, std::chrono::milliseconds(0)));
    co_await qCoro(&relay, &SignalWaitRelay::woken);
    co_return heard;
}
