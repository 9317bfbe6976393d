#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/detail/SleepAwaiter.hpp"

namespace platform {

// co_await sleepFor(d): suspends the task for `d` on its clock and resumes on its executor.
// Throws CancellationError at once when the task is or becomes cancelled. A non-positive
// duration does not suspend (but still throws when cancelled).
inline detail::SleepAwaiter sleepFor(Clock::Duration delay, Clock::Duration tolerance = Clock::Duration::zero())
{
    return detail::SleepAwaiter::after(delay, tolerance);
}

inline detail::SleepAwaiter sleepUntil(Clock::TimePoint deadline, Clock::Duration tolerance = Clock::Duration::zero())
{
    return detail::SleepAwaiter::until(deadline, tolerance);
}

} // namespace platform
