/*
 * Builds each timer and files it through add(), which the concrete clock supplies. Delays and
 * intervals become absolute deadlines from now(); an interval of zero stands for a single shot.
 */
#include "Platform/Runtime/Clock.hpp"

#include "Platform/Runtime/Timer.hpp"

#include <stdexcept>
#include <utility>

namespace platform {

TimerHandle Clock::scheduleAt(TimePoint deadline, Executor& executor, Callback callback, Duration tolerance)
{
    auto timer = std::make_shared<Timer>(Duration::zero(), tolerance, executor, std::move(callback));
    // Passed as a copy, since the handle below takes shared ownership of the same timer.
    add(deadline, timer);
    return TimerHandle(std::move(timer));
}

TimerHandle Clock::scheduleAfter(Duration delay, Executor& executor, Callback callback, Duration tolerance)
{
    return scheduleAt(now() + delay, executor, std::move(callback), tolerance);
}

TimerHandle Clock::scheduleRepeating(Duration interval, Executor& executor, Callback callback, Duration tolerance)
{
    if (interval <= Duration::zero()) {
        throw std::invalid_argument("A repeating timer needs a positive interval");
    }
    auto timer = std::make_shared<Timer>(interval, tolerance, executor, std::move(callback));
    add(now() + interval, timer);
    return TimerHandle(std::move(timer));
}

} // namespace platform
