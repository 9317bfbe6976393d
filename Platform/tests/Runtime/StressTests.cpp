#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;

namespace {

Task<int> child(int value)
{
    co_await platform::sleepFor(1ms);
    co_return value;
}

Task<int> blockingSquare(platform::Executor& pool, int value)
{
    co_return co_await platform::runBlocking(pool, [value] { return value * value; });
}

// Every suspension point, in a mix that depends on the index.
Task<long> worker(platform::Executor& pool, platform::Executor& hop, int id)
{
    const int index = id + 1; // every path adds something positive
    long sum = 0;
    for (int round = 0; round < 4; ++round) {
        switch ((id + round) % 5) {
        case 0:
            sum += co_await child(index);
            break;
        case 1:
            sum += co_await blockingSquare(pool, index);
            break;
        case 2: {
            const auto first = co_await platform::race(child(index), blockingSquare(pool, index));
            sum += first.index() == 0 ? std::get<0>(first) : std::get<1>(first);
            break;
        }
        case 3:
            try {
                sum += co_await platform::withTimeout(2ms, child(index));
            } catch (const platform::TimeoutError&) {
                sum += index;
            }
            break;
        default: {
            platform::TaskGroup<int> group(2);
            group.add(child(1));
            group.add(blockingSquare(pool, 2));
            group.add(child(3));
            for (const int value : co_await group.all()) {
                sum += value;
            }
            co_await platform::resumeOn(hop);
            break;
        }
        }
    }
    co_return sum;
}

} // namespace

// Many tasks on several threads: pool executors, actor queues, a clock advanced from its own thread
// and cancellation from another one. Run under ASan (frames, leaks) and TSan (races).
TEST(RuntimeStress, ManyTasksAcrossThreadsWithConcurrentCancellation)
{
    constexpr int taskCount = 600;
    platform::ManualClock clock;
    platform::ThreadPool pool(4);
    platform::ThreadPool blocking(3);
    std::vector<std::unique_ptr<platform::SerialExecutor>> actors;
    for (int i = 0; i < 4; ++i) {
        actors.push_back(std::make_unique<platform::SerialExecutor>(pool));
    }

    std::vector<platform::TaskHandle<long>> handles;
    handles.reserve(taskCount);
    for (int i = 0; i < taskCount; ++i) {
        platform::Executor& home = i % 2 == 0 ? static_cast<platform::Executor&>(pool) : *actors[i % 4];
        handles.push_back(platform::spawn(home, worker(blocking, *actors[(i + 1) % 4], i), clock));
    }

    std::atomic<bool> allDone{false};
    std::thread ticker([&] {
        while (!allDone.load()) {
            clock.advance(1ms);
            std::this_thread::yield();
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < taskCount; i += 3) {
            handles[i].cancel();
        }
    });

    int cancelled = 0;
    for (int i = 0; i < taskCount; ++i) {
        try {
            EXPECT_GT(handles[i].get(), 0);
        } catch (const CancellationError&) {
            EXPECT_EQ(i % 3, 0);
            ++cancelled;
        }
    }
    allDone = true;
    ticker.join();
    canceller.join();
    EXPECT_LE(cancelled, (taskCount + 2) / 3);
    for (const auto& handle : handles) {
        EXPECT_TRUE(handle.isDone());
    }
}
