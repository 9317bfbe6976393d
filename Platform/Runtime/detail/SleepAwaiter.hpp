#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "Platform/Runtime/detail/CancellableWait.hpp"

#include <coroutine>
#include <memory>
#include <optional>

namespace platform::detail {

// Suspends until a deadline on the task's clock, or throws CancellationError as soon as the task
// is cancelled (at once when it already was).
class SleepAwaiter {
public:
    static SleepAwaiter after(Clock::Duration delay, Clock::Duration tolerance);
    static SleepAwaiter until(Clock::TimePoint deadline, Clock::Duration tolerance);

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        return suspend(handle, handle.promise().context);
    }
    void await_resume();

private:
    SleepAwaiter(std::optional<Clock::Duration> delay, Clock::TimePoint deadline, Clock::Duration tolerance);
    bool suspend(std::coroutine_handle<> handle, const TaskContext& context);

    std::optional<Clock::Duration> delay_; // relative to the clock's now() when suspending
    Clock::TimePoint deadline_;
    Clock::Duration tolerance_;
    CancellableWait<CancellableWakeup> wait_;
    TimerHandle timer_;
};

} // namespace platform::detail
