#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TimeoutError.hpp"

#include <type_traits>
#include <utility>

namespace platform {

namespace detail {

inline Task<void> sleepTask(Clock::Duration delay)
{
    co_await sleepFor(delay);
}

} // namespace detail

// Runs `task` with a deadline `timeout` from now on the task's clock. Throws TimeoutError when the
// deadline comes first; the task is then cancelled and left to end on its own.
template <class T>
Task<T> withTimeout(Clock::Duration timeout, Task<T> task)
{
    auto result = co_await race(std::move(task), detail::sleepTask(timeout));
    if (result.index() == 1) {
        throw TimeoutError();
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::get<0>(std::move(result));
    }
}

} // namespace platform
