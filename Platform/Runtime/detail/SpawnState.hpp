/*
 * Passes a detached task's outcome to whoever waits for it, be it a suspended coroutine or a
 * blocked thread. complete() stores the outcome under mutex_ and then wakes both kinds;
 * addWaiter() checks done_ under the same lock, so a waiter is either queued in time or woken at
 * once.
 */
#pragma once

#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace platform::detail {

// Shared by a detached task and its handles: the stop source, the outcome and who waits for it.
template <class T>
class SpawnState {
public:
    std::stop_source& stopSource() noexcept { return stopSource_; }

    void complete(Outcome<T> outcome)
    {
        // Swapped out under the lock but woken after it, so an executor that runs posted work
        // inline can reach read() without deadlocking on mutex_.
        std::vector<std::shared_ptr<CancellableWakeup>> waiters;
        {
            const std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
            done_ = true;
            waiters.swap(waiters_);
            finished_.notify_all();
        }
        for (const auto& waiter : waiters) {
            // A waiter that cancellation has already claimed is skipped.
            if (waiter->claim()) {
                waiter->release();
            }
        }
    }

    bool isDone() const
    {
        const std::lock_guard lock(mutex_);
        return done_;
    }

    // Wakes `waiter` when done (at once if already done).
    void addWaiter(std::shared_ptr<CancellableWakeup> waiter)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!done_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
        }
        if (waiter->claim()) {
            waiter->release();
        }
    }

    // Once done.
    T read()
    {
        const std::lock_guard lock(mutex_);
        return outcome_.read();
    }

    T waitAndRead()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers both a task that finished before this call and spurious wakeups.
        finished_.wait(lock, [this] { return done_; });
        return outcome_.read();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::stop_source stopSource_;
    Outcome<T> outcome_;
    bool done_ = false;
    std::vector<std::shared_ptr<CancellableWakeup>> waiters_;
};

} // namespace platform::detail
