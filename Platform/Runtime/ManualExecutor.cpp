#include "Platform/Runtime/ManualExecutor.hpp"

#include <utility>

namespace platform {

void ManualExecutor::post(Work work)
{
    // Notify under the lock: once a waiter sees the work, the executor may be destroyed at once.
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_all();
}

bool ManualExecutor::runOne()
{
    Work work;
    {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    work();
    return true;
}

std::size_t ManualExecutor::runUntilIdle()
{
    std::size_t count = 0;
    while (runOne()) {
        ++count;
    }
    return count;
}

void ManualExecutor::runUntil(const std::function<bool()>& done)
{
    while (!done()) {
        if (runOne()) {
            continue;
        }
        std::unique_lock lock(mutex_);
        // Re-check under the lock: a post between the test of `done` and here must not be missed.
        posted_.wait(lock, [&] { return !queue_.empty(); });
    }
}

std::size_t ManualExecutor::pending() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace platform
