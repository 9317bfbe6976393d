#pragma once

#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TestSupport/Gate.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace runtime_test {

// A deterministic main actor: tasks run on a ManualExecutor and sleep on a ManualClock.
class TaskTest : public ::testing::Test {
protected:
    template <class T>
    platform::TaskHandle<T> start(platform::Task<T> task)
    {
        auto handle = platform::spawn(executor, std::move(task), clock);
        executor.runUntilIdle();
        return handle;
    }

    platform::ManualExecutor executor;
    platform::ManualClock clock;
};

using testsupport::Gate;

} // namespace runtime_test
