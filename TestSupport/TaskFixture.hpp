#pragma once

#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace testsupport {

// A deterministic main actor: tasks run on a ManualExecutor and sleep on a ManualClock, so time
// moves only when a test advances it.
class TaskFixture : public ::testing::Test {
protected:
    // Spawns the task and runs it until it waits.
    template <class T>
    platform::TaskHandle<T> start(platform::Task<T> task)
    {
        auto handle = platform::spawn(executor, std::move(task), clock);
        executor.runUntilIdle();
        return handle;
    }

    // Moves the clock, then runs what became due.
    void advance(platform::Clock::Duration delta)
    {
        clock.advance(delta);
        executor.runUntilIdle();
    }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
};

} // namespace testsupport
