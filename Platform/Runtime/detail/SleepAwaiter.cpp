#include "Platform/Runtime/detail/SleepAwaiter.hpp"

#include "Platform/Runtime/CancellationError.hpp"

namespace platform::detail {

SleepAwaiter::SleepAwaiter(std::optional<Clock::Duration> delay, Clock::TimePoint deadline,
                           Clock::Duration tolerance)
    : delay_(delay)
    , deadline_(deadline)
    , tolerance_(tolerance)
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
    if (context.stopToken.stop_requested()) {
        cancelledEarly_ = true;
        return false;
    }
    Clock& clock = *context.clock;
    const Clock::TimePoint now = clock.now();
    const Clock::TimePoint deadline = delay_ ? now + *delay_ : deadline_;
    if (deadline <= now) {
        return false;
    }
    auto wakeup = std::make_shared<CancellableWakeup>(handle, *context.executor);
    wakeup_ = wakeup;
    timer_ = clock.scheduleAt(
        deadline, *context.executor,
        [wakeup] {
            if (wakeup->claim()) {
                wakeup->release();
            }
        },
        tolerance_);
    cancelLink_ = linkCancellation(context.stopToken, [wakeup] { wakeup->cancel(); });
    return wakeup->suspend();
}

void SleepAwaiter::await_resume()
{
    timer_.cancel();
    cancelLink_.reset();
    if (cancelledEarly_ || (wakeup_ && wakeup_->cancelled)) {
        throw CancellationError();
    }
}

} // namespace platform::detail
