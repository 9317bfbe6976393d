#pragma once

#include <utility>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell::inferencetest {

// Runs `task` on `pool`, the manual executor that also takes its blocking work, driven by this
// thread until the task ends; work posted from other threads meanwhile (a transfer's end) is
// waited for; then what it left queued (a check begun beside a load) runs too. Returns the task's
// value or rethrows its error.
template <typename T>
T awaitWithPool(platform::ManualExecutor& pool, platform::Task<T> task)
{
    const auto handle = platform::spawn(pool, std::move(task));
    pool.runUntil([&handle] { return handle.isDone(); });
    pool.runUntilIdle();
    return handle.get();
}

} // namespace tarnwell::inferencetest
