#pragma once

#include <utility>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell::inferencetest {

// Runs `task` on a manual executor whose blocking work goes to a second manual executor, `pool`,
// both driven by this thread until the task ends. Returns the task's value or rethrows its error;
// when both idle first, waits for the task's end (work the task awaits from another thread).
template <typename T>
T awaitWithPool(platform::ManualExecutor& pool, platform::Task<T> task)
{
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, std::move(task));
    while (!handle.isDone()) {
        if (executor.runUntilIdle() + pool.runUntilIdle() == 0) break;
    }
    return handle.get();
}

} // namespace tarnwell::inferencetest
