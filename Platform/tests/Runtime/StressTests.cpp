/*
 * Puts the runtime under real concurrency: hundreds of tasks run on pools and serial executors
 * while other threads advance the clock, resume continuations and cancel. Which side wins a given
 * race is left to the scheduler, so the tests check only what holds for each outcome, such as a
 * positive sum or a count that matches. The helper threads work on the handles and slots of the
 * test body by reference and are joined before those go away.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/SerialExecutor.hpp"
#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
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
        // Four rounds take four neighbouring cases out of five: id 0 runs cases 0 to 3, id 1 runs
        // cases 1 to 4, id 2 runs 2, 3, 4 and 0.
        switch ((id + round) % 5) {
        case 0:
            sum += co_await child(index);
            break;
        case 1:
            sum += co_await blockingSquare(pool, index);
            break;
        case 2: {
            // Either contender may win; the result is the index or its square, both positive.
            const auto first = co_await platform::race(child(index), blockingSquare(pool, index));
            sum += first.index() == 0 ? std::get<0>(first) : std::get<1>(first);
            break;
        }
        case 3:
            try {
                // The clock moves on another thread, so the sleep or the limit may end first. Both
                // outcomes add the same amount.
                sum += co_await platform::withTimeout(2ms, child(index));
            } catch (const platform::TimeoutError&) {
                sum += index;
            }
            break;
        default: {
            // Three children under a bound of two, so one has to wait for a place. The group adds
            // 1 + 4 + 3 = 8.
            platform::TaskGroup<int> group(2);
            group.add(child(1));
            group.add(blockingSquare(pool, 2));
            group.add(child(3));
            for (const int value : co_await group.all()) {
                sum += value;
            }
            // The rounds that follow continue on this executor instead of the one the task was
            // spawned on.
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
    // Serial executors that run on `pool`; being declared after it, they are destroyed before it.
    std::vector<std::unique_ptr<platform::SerialExecutor>> actors;
    for (int i = 0; i < 4; ++i) {
        actors.push_back(std::make_unique<platform::SerialExecutor>(pool));
    }

    std::vector<platform::TaskHandle<long>> handles;
    handles.reserve(taskCount);
    for (int i = 0; i < taskCount; ++i) {
        // Even tasks run directly on the pool, odd ones on actor 1 or 3. The hop target is the
        // next actor, so task 1 lives on actor 1 and hops to actor 2.
        platform::Executor& home = i % 2 == 0 ? static_cast<platform::Executor&>(pool) : *actors[i % 4];
        handles.push_back(platform::spawn(home, worker(blocking, *actors[(i + 1) % 4], i), clock));
    }

    std::atomic<bool> allDone{false};
    std::thread ticker([&] {
        // Has to keep ticking until the last result is in, because tasks start new sleeps as they
        // go and a clock that stops would leave them waiting.
        while (!allDone.load()) {
            clock.advance(1ms);
            std::this_thread::yield();
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < taskCount; i += 3) {
            // May hit a task before its first step, in the middle or after its end; a task that
            // has already finished keeps its value.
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
    // Only an upper bound can be checked, since a cancellation may come too late. Indices 0, 3,
    // ... 597 make (600 + 2) / 3 = 200 candidates.
    EXPECT_LE(cancelled, (taskCount + 2) / 3);
    for (const auto& handle : handles) {
        EXPECT_TRUE(handle.isDone());
    }
}

namespace {

// Where callback-style producers keep the continuations of waiting tasks.
class Registry {
public:
    explicit Registry(std::size_t count) : slots_(count) {}

    void put(std::size_t index, platform::Continuation<int> next)
    {
        const std::lock_guard lock(mutex_);
        slots_[index].emplace(std::move(next));
        // Counts calls, not filled slots, so each index must be put exactly once or waitForAll()
        // would return too early.
        ++registered_;
        changed_.notify_all();
    }

    // Once every task has registered, the slots are read without the lock.
    std::vector<std::optional<platform::Continuation<int>>>& waitForAll()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return registered_ == slots_.size(); });
        return slots_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<platform::Continuation<int>>> slots_;
    std::size_t registered_ = 0;
};

Task<int> awaitContinuation(Registry& registry, std::size_t index)
{
    co_return co_await platform::withContinuation<int>(
        [&registry, index](platform::Continuation<int> next) { registry.put(index, std::move(next)); });
}

} // namespace

TEST(RuntimeStress, ResumeRacesCancellationFromOtherThreads)
{
    constexpr std::size_t count = 2000;
    platform::ThreadPool pool(4);
    platform::ManualClock clock;
    Registry registry(count);
    std::vector<platform::TaskHandle<int>> handles;
    for (std::size_t i = 0; i < count; ++i) {
        handles.push_back(platform::spawn(pool, awaitContinuation(registry, i), clock));
    }
    // Both threads start only after each task has registered its continuation, so no slot is still
    // being written when it is read.
    auto& slots = registry.waitForAll();
    std::atomic<int> resumed{0};
    std::thread resumer([&] {
        for (std::size_t i = 0; i < count; ++i) {
            // resume() tells whether this call settled the task; it returns false where the
            // cancellation came first.
            resumed += slots[i]->resume(static_cast<int>(i)) ? 1 : 0;
        }
    });
    std::thread canceller([&] {
        for (std::size_t i = 0; i < count; ++i) {
            handles[i].cancel();
        }
    });
    resumer.join();
    canceller.join();
    int values = 0;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            EXPECT_EQ(handles[i].get(), static_cast<int>(i));
            ++values;
        } catch (const CancellationError&) {
        }
    }
    // A resume that reported success must have delivered its value, and one that was refused must
    // have left a cancellation. A lost or doubled outcome would make the two counts differ.
    EXPECT_EQ(values, resumed.load());
}
