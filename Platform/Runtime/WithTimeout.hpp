#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TimeoutError.hpp"
#include "Platform/Runtime/detail/AsTask.hpp"

#include <type_traits>
#include <utility>

namespace platform {

namespace detail {

template <class T>
Task<T> timeoutTask(Clock::Duration timeout, Task<T> task)
{
    auto result = co_await race(std::move(task), sleepFor(timeout));
    if (result.index() == 1) {
        throw TimeoutError();
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::get<0>(std::move(result));
    }
}

} // namespace detail

// co_await withTimeout(d, work): the value of `work` (a task or an awaitable such as runBlocking),
// or TimeoutError when `d` passes first on the task's clock; `work` is then cancelled and left to
// end on its own (see race).
template <class A>
auto withTimeout(Clock::Duration timeout, A&& work)
{
    return detail::timeoutTask(timeout, detail::asTask(std::forward<A>(work)));
}

} // namespace platform
