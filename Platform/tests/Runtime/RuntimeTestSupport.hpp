#pragma once

#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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

// A latch that blocking work waits on, opened by the test; never a sleep.
class Gate {
public:
    void open()
    {
        // Under the lock: the waiter may destroy the gate as soon as it sees it open.
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace runtime_test
