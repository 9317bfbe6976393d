#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace bracken {

// A minimal, non-recursive lock with a scoped critical section. Shared by reference between
// the holders that use it.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs `body` with the lock held and returns its result; an exception releases the lock
    // before it reaches the caller. `body` must not take this lock again.
    template <class Body>
    std::invoke_result_t<Body> withLock(Body&& body)
    {
        const std::lock_guard guard(mutex_);
        return std::forward<Body>(body)();
    }

private:
    std::mutex mutex_;
};

} // namespace bracken
