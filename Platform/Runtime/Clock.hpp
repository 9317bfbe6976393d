#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TimerHandle.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Timer;

// Monotonic and wall time plus timers. Every delay, time-out and timer goes through a Clock so
// that tests can swap in a ManualClock and cover hours in microseconds.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTimePoint = std::chrono::system_clock::time_point;
    using Callback = std::function<void()>;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTimePoint wallNow() const = 0;

    // Timers post their callback to `executor` when due; the executor must outlive the handle.
    [[nodiscard]] TimerHandle scheduleAt(TimePoint deadline, Executor& executor, Callback callback,
                                         Duration tolerance = Duration::zero());
    [[nodiscard]] TimerHandle scheduleAfter(Duration delay, Executor& executor, Callback callback,
                                            Duration tolerance = Duration::zero());
    // First fires one interval from now, then every interval after the previous deadline.
    [[nodiscard]] TimerHandle scheduleRepeating(Duration interval, Executor& executor, Callback callback,
                                                Duration tolerance = Duration::zero());

protected:
    virtual void add(TimePoint deadline, std::shared_ptr<Timer> timer) = 0;
};

} // namespace platform
