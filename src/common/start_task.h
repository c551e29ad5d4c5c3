#pragma once

#include <qcoro/qcorotask.h>

// Starts a task that nobody waits for. Every fire-and-forget start in the
// program goes through here, so that each one is visible. A task's failures
// travel as values, so nothing is lost by not awaiting it; the coroutine
// frees itself when it ends.
template<typename T>
void startTask(QCoro::Task<T> &&task)
{
    [[maybe_unused]] QCoro::Task<T> detached = std::move(task);
}
