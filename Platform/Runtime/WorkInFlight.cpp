/*
 * Counts outstanding work under a mutex: a Hold adds one when made and takes it off when
 * destroyed, and the last to go wakes the waiters.
 */
#include "Platform/Runtime/WorkInFlight.hpp"

#include <utility>

namespace platform {

WorkInFlight::Hold::Hold(std::shared_ptr<Count> count) : count_(std::move(count))
{
    const std::lock_guard lock(count_->mutex);
    ++count_->held;
}

WorkInFlight::Hold::~Hold()
{
    if (!count_) {
        return; // moved from
    }
    // Unlocked at the end of this body, before count_ itself is released, so the mutex outlives
    // its lock.
    const std::lock_guard lock(count_->mutex);
    if (--count_->held == 0) {
        count_->none.notify_all();
    }
}

WorkInFlight::Hold WorkInFlight::hold() const
{
    return Hold(count_);
}

void WorkInFlight::waitForNone() const
{
    std::unique_lock lock(count_->mutex);
    count_->none.wait(lock, [this] { return count_->held == 0; });
}

bool WorkInFlight::waitForNoneWithin(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(count_->mutex);
    return count_->none.wait_for(lock, limit, [this] { return count_->held == 0; });
}

} // namespace platform
