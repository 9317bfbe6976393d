#pragma once

#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellMac/App/MacGroqRetryTimeoutError.hpp"

#include <chrono>
#include <utility>

namespace tarnwell {

inline constexpr std::chrono::seconds macGroqRetryDeadline{25};

// The value of `operation`, its own error, or MacGroqRetryTimeoutError once 25 s have passed on the
// task's clock. The loser is cancelled: a sleeping deadline ends at once, and a cloud call ends its
// transfer without the pass waiting for it.
template <class T>
platform::Task<T> withMacGroqRetryTimeout(platform::Task<T> operation)
{
    auto raced = platform::race(std::move(operation), platform::sleepFor(macGroqRetryDeadline));
    auto result = co_await std::move(raced);
    if (result.index() == 1) {
        throw MacGroqRetryTimeoutError();
    }
    co_return std::get<0>(std::move(result));
}

} // namespace tarnwell
