/*
 * Ties a timer's cancellation to the lifetime of the handle that holds it.
 */
#include "Platform/Runtime/TimerHandle.hpp"

#include "Platform/Runtime/Timer.hpp"

#include <utility>

namespace platform {

TimerHandle::TimerHandle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}

TimerHandle::~TimerHandle()
{
    cancel();
}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept
{
    if (this != &other) {
        // Without this, the timer held so far could still fire with no handle left to stop it.
        cancel();
        timer_ = std::move(other.timer_);
    }
    return *this;
}

void TimerHandle::cancel() noexcept
{
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

// Firing alone leaves the pointer set, so a one-shot timer that has run still counts as active.
bool TimerHandle::isActive() const noexcept
{
    return timer_ != nullptr;
}

std::chrono::nanoseconds TimerHandle::tolerance() const noexcept
{
    return timer_ ? timer_->tolerance() : std::chrono::nanoseconds::zero();
}

} // namespace platform
