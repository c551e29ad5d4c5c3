#include "upload_retry.h"

#include <QRandomGenerator>

#include <qcoro/qcorotimer.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds stopPoll = 100ms;

std::chrono::milliseconds withJitter(std::chrono::milliseconds wait, double jitter)
{
    if (jitter <= 0 || wait <= 0ms)
        return wait;
    const double factor = 1.0 + jitter * (2.0 * QRandomGenerator::global()->generateDouble() - 1.0);
    return std::chrono::milliseconds(qint64(double(wait.count()) * std::max(0.0, factor)));
}

bool isStopped(const std::function<bool()> &stopped)
{
    return stopped && stopped();
}

// Sleeps for `wait`, looking at stopped() every stopPoll; true when it woke
// for the stop.
QCoro::Task<bool> sleepUnlessStopped(std::chrono::milliseconds wait, std::function<bool()> stopped)
{
    QDeadlineTimer until(wait);
    while (!until.hasExpired()) {
        if (isStopped(stopped))
            co_return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until.remainingTimeAsDuration());
        co_await QCoro::sleepFor(std::min(left, stopPoll));
    }
    co_return isStopped(stopped);
}

} // namespace

std::chrono::milliseconds UploadRetry::baseWait(const RetryPolicy &policy, int failures)
{
    if (policy.waits.isEmpty() || failures < 1)
        return 0ms;
    return policy.waits.at(std::min<qsizetype>(failures, policy.waits.size()) - 1);
}

QCoro::Task<UploadAnswer> uploadWithRetries(std::function<QCoro::Task<UploadAnswer>()> attempt,
                                            RetryPolicy policy, QDeadlineTimer deadline,
                                            std::function<bool()> stopped)
{
    if (deadline.isForever())
        deadline = QDeadlineTimer(policy.budget);
    UploadAnswer answer;
    for (int failures = 0;; ) {
        if (isStopped(stopped)) {
            answer.aborted = true;
            co_return answer;
        }
        answer = co_await attempt();
        if (answer.ok() || !answer.isTransient() || !policy.enabled)
            co_return answer;
        ++failures;
        const std::chrono::milliseconds wait = withJitter(UploadRetry::baseWait(policy, failures), policy.jitter);
        if (deadline.remainingTimeAsDuration() <= wait)
            co_return answer;
        if (co_await sleepUnlessStopped(wait, stopped)) {
            answer.aborted = true;
            co_return answer;
        }
    }
}
