#pragma once

#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"

#include <gtest/gtest.h>

#include <utility>

// Tasks on a ManualExecutor sleeping on a ManualClock: time moves only when a test advances it.
class TaskFixture : public ::testing::Test {
protected:
    template <class T>
    platform::TaskHandle<T> start(platform::Task<T> task)
    {
        auto handle = platform::spawn(executor, std::move(task), clock);
        executor.runUntilIdle();
        return handle;
    }

    void advance(platform::Clock::Duration delta)
    {
        clock.advance(delta);
        executor.runUntilIdle();
    }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
};
