/*
 * Parks a coroutine until a clock timer fires or its task is cancelled, whichever claims the
 * shared wakeup first. suspend() arms that wakeup and schedules the timer on the task's own clock
 * and executor; await_resume() then drops the timer and ends the wait.
 */
#include "Platform/Runtime/detail/SleepAwaiter.hpp"

namespace platform::detail {

SleepAwaiter::SleepAwaiter(std::optional<Clock::Duration> delay, Clock::TimePoint deadline, Clock::Duration tolerance)
    : delay_(delay), deadline_(deadline), tolerance_(tolerance)
{
}

SleepAwaiter SleepAwaiter::after(Clock::Duration delay, Clock::Duration tolerance)
{
    return SleepAwaiter(delay, {}, tolerance);
}

SleepAwaiter SleepAwaiter::until(Clock::TimePoint deadline, Clock::Duration tolerance)
{
    return SleepAwaiter(std::nullopt, deadline, tolerance);
}

bool SleepAwaiter::suspend(std::coroutine_handle<> handle, const TaskContext& context)
{
    if (!wait_.admit(context)) {
        return false;
    }
    Clock& clock = *context.clock;
    const Clock::TimePoint now = clock.now();
    const Clock::TimePoint deadline = delay_ ? now + *delay_ : deadline_;
    // A zero or negative delay, or a deadline already reached, continues at once without arming
    // anything.
    if (deadline <= now) {
        return false;
    }
    auto wakeup = wait_.arm(handle, context);
    timer_ = clock.scheduleAt(
        deadline, *context.executor,
        [wakeup] {
            if (wakeup->claim()) {
                wakeup->release();
            }
        },
        tolerance_);
    // Must come last: until this call even a timer that has fired cannot resume the frame, so
    // timer_ is assigned before await_resume() cancels it.
    return wakeup->suspend();
}

void SleepAwaiter::await_resume()
{
    timer_.cancel();
    wait_.end();
}

} // namespace platform::detail
