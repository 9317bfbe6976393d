#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellMacDictation/GroqTimeoutError.hpp"

#include <utility>

namespace tarnwell {

// The timer of withGroqTimeout for `seconds`: negative values count as 0 and very long ones are
// capped at about 31 years. Throws std::invalid_argument for NaN.
platform::Clock::Duration groqTimeoutDuration(double seconds);

// co_await withGroqTimeout(s, op): the value of `op`, or its own error when it fails first, or
// GroqTimeoutError once s seconds have passed on the task's clock. The time-out is reported at its
// deadline: `op` is cancelled then and left to end on its own, so an operation that ignores
// cancellation cannot hold the caller (it must own what it touches). Cancelling the caller
// cancels both and throws CancellationError.
template <class T>
platform::Task<T> withGroqTimeout(double seconds, platform::Task<T> operation)
{
    const auto limit = groqTimeoutDuration(seconds);
    auto outcome = co_await platform::race(std::move(operation), platform::sleepFor(limit));
    if (outcome.index() == 1) {
        throw GroqTimeoutError();
    }
    co_return std::get<0>(std::move(outcome));
}

} // namespace tarnwell
