#pragma once

#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Task.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwell {

// A value set once that readers can await: it carries the id of the record written by the local
// paste to the task that later stores the late cloud result. Safe to use from any thread.
template <class T>
class SingleAssignmentRelay {
public:
    // Only the first call stores: waiting readers resume with `value` in the order in which they
    // began waiting. Later calls are ignored.
    void fulfill(T value)
    {
        std::vector<platform::Continuation<T>> resumed;
        {
            const std::lock_guard lock(mutex_);
            if (stored_) {
                return;
            }
            stored_ = std::move(value);
            resumed.swap(waiters_);
        }
        for (const auto& waiter : resumed) {
            waiter.resume(*stored_);
        }
    }

    // co_await relay.value(): the stored value, at once when there is one, else once fulfilled. A
    // reader whose task is cancelled stops waiting with CancellationError rather than staying
    // suspended for a value that may never come.
    platform::Task<T> value() { return awaitValue(this); }

private:
    static platform::Task<T> awaitValue(SingleAssignmentRelay* relay)
    {
        co_return co_await platform::withContinuation<T>([relay](platform::Continuation<T> next) {
            std::unique_lock lock(relay->mutex_);
            if (!relay->stored_) {
                relay->waiters_.push_back(std::move(next));
                return;
            }
            lock.unlock();
            next.resume(*relay->stored_);
        });
    }

    std::mutex mutex_;
    std::optional<T> stored_; // never changes once set, so it is read without the lock after that
    std::vector<platform::Continuation<T>> waiters_;
};

} // namespace tarnwell
