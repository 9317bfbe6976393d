#pragma once

#include "Platform/Runtime/Task.hpp"

#include <utility>

namespace platform::detail {

template <class A>
using AwaitResult = decltype(std::declval<A&>().await_resume());

// Lets combinators that run their operands as tasks take any awaitable (a sleep, a blocking call,
// a handle's value) as well as a task. The awaitable moves into the new task before it suspends.
template <class T>
Task<T> asTask(Task<T> task)
{
    return task;
}

template <class A>
Task<AwaitResult<A>> asTask(A awaitable)
{
    co_return co_await std::move(awaitable);
}

} // namespace platform::detail
