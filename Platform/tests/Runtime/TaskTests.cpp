/*
 * Covers the basic behaviour of Task: values and exceptions through co_await, lazy start, sleeps,
 * shared handles, changes of executor, blocking work, cancellation and the inherited clock. Each
 * test starts a coroutine from the anonymous namespaces, then drives it by advancing the manual
 * clock or running the manual executor on the test thread. Where a pool takes part, thread ids
 * recorded along the way show where each piece ran, and the test reads them only after the task is
 * done.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Task;
using runtime_test::Gate;
using runtime_test::TaskTest;

namespace {

Task<int> answer()
{
    co_return 42;
}

Task<int> doubled()
{
    co_return 2 * co_await answer();
}

// Takes the message by value, so the frame still owns it after the sleep.
Task<int> failing(std::string message)
{
    co_await platform::sleepFor(1s);
    throw std::runtime_error(message);
}

Task<std::string> catching()
{
    try {
        co_await failing("inner");
    } catch (const std::runtime_error& error) {
        co_return std::string("caught ") + error.what();
    }
    co_return "not reached";
}

Task<void> rethrowing()
{
    co_await failing("through two levels");
}

Task<std::unique_ptr<int>> moveOnly()
{
    co_return std::make_unique<int>(7);
}

// The name is copied into the frame because it is used after the sleep; the log stays a reference
// and must outlive the task.
Task<void> appendAfterSleep(std::vector<std::string>& log, std::string name, std::chrono::seconds delay)
{
    co_await platform::sleepFor(delay);
    log.push_back(name);
}

Task<void> recordStart(bool& started)
{
    started = true;
    co_return;
}

} // namespace

TEST_F(TaskTest, ValuesAndExceptionsTravelThroughCoAwait)
{
    auto value = start(doubled());
    // Nothing in the chain suspends, so the task is done without the clock moving: 2 * 42 = 84.
    ASSERT_TRUE(value.isDone());
    EXPECT_EQ(value.get(), 84);

    auto caught = start(catching());
    auto uncaught = start(rethrowing());
    EXPECT_FALSE(caught.isDone());
    clock.advance(1s);
    EXPECT_EQ(caught.get(), "caught inner");
    ASSERT_TRUE(uncaught.isDone());
    // EXPECT_THROW checks only the type, so the inner handler compares the message and rethrows
    // for the outer check.
    EXPECT_THROW(
        {
            try {
                uncaught.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "through two levels");
                throw;
            }
        },
        std::runtime_error);

    auto pointer = start(moveOnly());
    EXPECT_EQ(*pointer.get(), 7);
}

TEST_F(TaskTest, TasksAreLazyAndSpawnPostsTheFirstStep)
{
    bool started = false;
    {
        // Created and destroyed without being awaited, so its body never runs.
        auto neverAwaited = recordStart(started);
    }
    EXPECT_FALSE(started);
    auto handle = platform::spawn(executor, recordStart(started), clock);
    // spawn() has only queued the first step; the executor has not run it yet.
    EXPECT_FALSE(started);
    executor.runUntilIdle();
    EXPECT_TRUE(started);
    EXPECT_TRUE(handle.isDone());
}

TEST_F(TaskTest, SleepsEndInDeadlineOrderOnTheTaskClock)
{
    std::vector<std::string> log;
    auto slow = start(appendAfterSleep(log, "slow", 3s));
    auto fast = start(appendAfterSleep(log, "fast", 1s));
    auto zero = start(appendAfterSleep(log, "zero", 0s));
    // A sleep of zero ends without any advance of the clock.
    EXPECT_EQ(log, (std::vector<std::string>{"zero"}));
    // Passes the deadline at 1s but not the one at 3s.
    clock.advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"zero", "fast"}));
    EXPECT_FALSE(slow.isDone());
    clock.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"zero", "fast", "slow"}));
    EXPECT_TRUE(slow.isDone());
}

namespace {

// Takes its own copy of the handle, so several tasks can wait for the same result; each adds one
// to 41.
Task<int> awaitHandle(platform::TaskHandle<int> handle)
{
    co_return 1 + co_await handle.value();
}

Task<int> sleepThenAnswer()
{
    co_await platform::sleepFor(5s);
    co_return 41;
}

} // namespace

TEST_F(TaskTest, SpawnedTaskValueCanBeAwaitedByOtherTasks)
{
    auto inner = start(sleepThenAnswer());
    auto first = start(awaitHandle(inner));
    auto second = start(awaitHandle(inner));
    EXPECT_FALSE(first.isDone());
    clock.advance(5s);
    EXPECT_EQ(first.get(), 42);
    EXPECT_EQ(second.get(), 42);
    auto late = start(awaitHandle(inner)); // already done: no suspension
    EXPECT_EQ(late.get(), 42);
}

namespace {

// Thread ids noted at each stage of hopAround() and its child, by whichever thread runs that
// stage.
struct Hops {
    std::thread::id beforeHop;
    std::thread::id afterHop;
    std::thread::id afterChild;
    std::thread::id afterSleepOnPool;
};

// Moves to the pool before sleeping, so waking up there shows that a sleep resumes on the executor
// the task was on when it fell asleep.
Task<void> sleepOnPool(platform::Executor& pool, Hops& hops)
{
    co_await platform::resumeOn(pool);
    co_await platform::sleepFor(1s);
    hops.afterSleepOnPool = std::this_thread::get_id();
}

Task<void> hopAround(platform::Executor& pool, Hops& hops)
{
    hops.beforeHop = std::this_thread::get_id();
    co_await sleepOnPool(pool, hops);
    // The child ended on the pool, but its hop does not carry over: the parent continues on its
    // own executor.
    hops.afterChild = std::this_thread::get_id();
    co_await platform::resumeOn(pool);
    hops.afterHop = std::this_thread::get_id();
}

} // namespace

TEST_F(TaskTest, ResumeOnMovesTheRestOfTheTaskAndParentsReturnHome)
{
    platform::ThreadPool pool(1);
    Hops hops;
    auto handle = start(hopAround(pool, hops));
    // Advancing too early would find no timer; the sleep would then count its second from the
    // later time and never end.
    clock.waitForPendingTimers(1); // the sleep is scheduled from the pool
    clock.advance(1s);
    executor.runUntil([&] { return handle.isDone(); }); // the task ends back home
    handle.get();
    const auto self = std::this_thread::get_id();
    EXPECT_EQ(hops.beforeHop, self);
    EXPECT_NE(hops.afterSleepOnPool, self);
    EXPECT_EQ(hops.afterChild, self);
    EXPECT_NE(hops.afterHop, self);
}

namespace {

Task<std::string> blockingWork(platform::Executor& pool, std::thread::id& workThread, std::thread::id& resumedOn)
{
    const std::string text = co_await platform::runBlocking(pool, [&workThread] {
        workThread = std::this_thread::get_id();
        return std::string("from the pool");
    });
    resumedOn = std::this_thread::get_id();
    co_return text;
}

Task<int> blockingFailure(platform::Executor& pool)
{
    // The explicit return type is needed because a body that only throws would be deduced as void,
    // and this task returns an int.
    co_return co_await platform::runBlocking(pool, []() -> int { throw std::invalid_argument("bad input"); });
}

Task<bool> blockingSeesToken(platform::Executor& pool)
{
    // A callable that accepts a stop_token is given one, and stop_possible() shows that it is tied
    // to a real stop source.
    co_return co_await platform::runBlocking(pool, [](std::stop_token token) { return token.stop_possible(); });
}

} // namespace

TEST_F(TaskTest, RunBlockingRunsOnThePoolAndResumesOnTheCallersExecutor)
{
    platform::ThreadPool pool(2);
    std::thread::id workThread;
    std::thread::id resumedOn;
    auto handle = start(blockingWork(pool, workThread, resumedOn));
    // The blocking part ends on a pool thread, and the rest of the task is finished here by
    // running the executor.
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.get(), "from the pool");
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());

    auto failure = start(blockingFailure(pool));
    executor.runUntil([&] { return failure.isDone(); });
    EXPECT_THROW(failure.get(), std::invalid_argument);

    auto token = start(blockingSeesToken(pool));
    executor.runUntil([&] { return token.isDone(); });
    EXPECT_TRUE(token.get());
}

namespace {

// Gets no argument that names the task; the current task is found through the thread it runs on.
bool plainFunctionSeesCancellation()
{
    return platform::isCancelled();
}

Task<void> observeCancellation(std::vector<bool>& seen)
{
    seen.push_back(plainFunctionSeesCancellation());
    // Queues the rest of the task on the executor it is already on, which gives the test a gap
    // between two steps in which to cancel.
    co_await platform::resumeOn(*platform::currentTaskContext()->executor);
    seen.push_back(plainFunctionSeesCancellation());
    // Throws once the task is cancelled. The hop above does not, which is why the second
    // observation is still recorded.
    platform::checkCancellation();
    seen.push_back(true); // not reached
}

} // namespace

TEST_F(TaskTest, CancellationIsVisibleToPlainFunctionsCalledFromTheTask)
{
    std::vector<bool> seen;
    // Uses spawn() directly so that the first step is still queued and can be run alone.
    auto handle = platform::spawn(executor, observeCancellation(seen), clock);
    // Runs just the part up to the hop, which records the `false`.
    executor.runOne();
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_THROW(handle.get(), platform::CancellationError);
    EXPECT_FALSE(platform::isCancelled()); // outside any task
    EXPECT_EQ(platform::currentTaskContext(), nullptr);
}

namespace {

Task<int> immediate(int value)
{
    co_return value;
}

Task<long> manySynchronousChildren(int count)
{
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        // The child finishes without suspending. If each such await left a frame on the stack,
        // 200000 of them could exhaust it.
        sum += co_await immediate(i);
    }
    co_return sum;
}

} // namespace

TEST_F(TaskTest, LongChainsOfSynchronousAwaitsDoNotGrowTheStack)
{
    constexpr int count = 200000;
    auto handle = start(manySynchronousChildren(count));
    // The sum of 0 to 199999. The cast comes before the multiplication, because the product
    // 39,999,800,000 does not fit a 32-bit int.
    EXPECT_EQ(handle.get(), static_cast<long>(count) * (count - 1) / 2);
}

namespace {

Task<int> spawnWithoutNamingAClock(platform::Executor& executor, platform::TaskHandle<int>& inner)
{
    // Names no clock, so the new task must take the one of the task that spawns it; a real clock
    // would leave the test's advance without effect.
    inner = platform::spawn(executor, sleepThenAnswer());
    co_return co_await inner.value();
}

} // namespace

TEST_F(TaskTest, SpawnInsideATaskInheritsItsClock)
{
    // Starts as an unrelated finished task and is replaced by the handle the coroutine spawns.
    platform::TaskHandle<int> inner = start(answer());
    auto outer = start(spawnWithoutNamingAClock(executor, inner));
    // Also shows that the replacement has happened, since the first handle was already done.
    EXPECT_FALSE(inner.isDone());
    clock.advance(5s); // the manual clock drives the inner sleep
    EXPECT_EQ(inner.get(), 41);
    EXPECT_EQ(outer.get(), 41);
}
