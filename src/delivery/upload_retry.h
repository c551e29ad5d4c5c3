#pragma once

#include "services/photo_service.h"

#include <QDeadlineTimer>
#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class StopFlag;

// When a bucket upload that failed for a passing reason is tried again. The
// key stays the same, so another try can never make a second object.
struct RetryPolicy
{
    bool enabled = true;
    // The waits before the second, third, ... try; the last one repeats.
    QList<std::chrono::milliseconds> waits{std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(16),
                                           std::chrono::seconds(60)};
    double jitter = 0.2;                                       // each wait is moved by up to this share either way
    std::chrono::milliseconds budget{std::chrono::minutes(5)}; // per photo
};

// Runs attempt() until it succeeds, fails for good (UploadAnswer::isTransient()
// is false), the deadline passes or the stop comes; the answer is the last
// attempt's. A try is only started when its wait ends before the deadline.
// deadline: when the photo's time is up, normally QDeadlineTimer(policy.budget)
// taken when its first upload began, shared by both its uploads; a deadline
// that never passes makes the budget count from this call.
// stop: looked at before each try and heard during a wait, which it ends at
// once; from then on no further try starts, and the answer comes back marked
// aborted. May be null; must outlive the call.
QCoro::Task<UploadAnswer> uploadWithRetries(std::function<QCoro::Task<UploadAnswer>()> attempt, RetryPolicy policy,
                                            QDeadlineTimer deadline, const StopFlag *stop);

namespace UploadRetry {
// The wait after the given number of failed tries (1 for the first), before
// jitter.
std::chrono::milliseconds baseWait(const RetryPolicy &policy, int failures);
} // namespace UploadRetry
