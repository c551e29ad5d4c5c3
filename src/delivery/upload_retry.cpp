/*
 * Calls an upload attempt again and again, sleeping between tries for a wait from the policy moved
 * by random jitter. It gives up when an answer is final, when the wait would reach the deadline,
 * or when the stop flag is raised before a try or during a sleep; a sleep hears the flag's stopped
 * signal and ends early.
 */
#include "upload_retry.h"

#include "common/signal_wait.h"
#include "common/stop_flag.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds withJitter(std::chrono::milliseconds wait, double jitter)
{
    if (jitter <= 0 || wait <= 0ms)
        return wait;
    // With jitter 0.2 the factor lies between 0.8 and 1.2, so a 4 s wait becomes 3.2 to 4.8 s; a
    // factor below zero is clamped to zero.
    const double factor = 1.0 + jitter * (2.0 * QRandomGenerator::global()->generateDouble() - 1.0);
    return std::chrono::milliseconds(qint64(double(wait.count()) * std::max(0.0, factor)));
}

bool isStopped(const StopFlag *stop)
{
    return stop && stop->isStopped();
}

// Sleeps for `wait`, or until the stop comes; true when it woke for the stop.
QCoro::Task<bool> sleepUnlessStopped(std::chrono::milliseconds wait, const StopFlag *stop)
{
    if (isStopped(stop))
        co_return true;
    const QPointer<const StopFlag> guard(stop);
    const bool heard = co_await waitForSignal(stop, &StopFlag::stopped, wait);
    // A flag gone with its owner asks for no further try either.
    co_return heard || (stop && (!guard || guard->isStopped()));
}

} // namespace

std::chrono::milliseconds UploadRetry::baseWait(const RetryPolicy &policy, int failures)
{
    if (policy.waits.isEmpty() || failures < 1)
        return 0ms;
    // With four waits, the fifth failure gives min(5, 4) - 1 = 3, the last wait, 60 s.
    return policy.waits.at(std::min<qsizetype>(failures, policy.waits.size()) - 1);
}

QCoro::Task<UploadAnswer> uploadWithRetries(std::function<QCoro::Task<UploadAnswer>()> attempt, RetryPolicy policy,
                                            QDeadlineTimer deadline, const StopFlag *stop)
{
    if (deadline.isForever())
        deadline = QDeadlineTimer(policy.budget);
    UploadAnswer answer;
    for (int failures = 0;;) {
        if (isStopped(stop)) {
            answer.aborted = true;
            co_return answer;
        }
        answer = co_await attempt();
        if (answer.ok() || !answer.isTransient() || !policy.enabled)
            co_return answer;
        ++failures;
        const std::chrono::milliseconds wait = withJitter(UploadRetry::baseWait(policy, failures), policy.jitter);
        // The failed answer goes back as it is, not marked aborted, when the wait would end at or
        // past the deadline.
        if (deadline.remainingTimeAsDuration() <= wait)
            co_return answer;
        if (co_await sleepUnlessStopped(wait, stop)) {
            answer.aborted = true;
            co_return answer;
        }
    }
}
