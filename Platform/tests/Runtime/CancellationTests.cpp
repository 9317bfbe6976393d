/*
 * Exercises cancellation at every kind of wait listed in suspensionPoints(), then the behaviour
 * around it: a task that catches the error, a waiter cancelled without its target, and a cancel
 * from another thread. The Cancellation fixture supplies what the waits need, through an Env
 * handed to small coroutines that each suspend in one way. Tests start a task, cancel it through
 * its handle, let the manual executor run, and then read the outcome from the handle. The clock
 * stands still unless a test advances it, so a task that ends early was ended by the cancel.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;
using runtime_test::Gate;
using runtime_test::TaskTest;

namespace {

// What each kind of suspension point may need besides the task's own context.
struct Env {
    platform::ThreadPool& pool;
    std::shared_ptr<Gate> gate; // held by blocking work until the test opens it
    // Counts the blocking closures that really began, which shows whether a cancelled task still
    // launched its work.
    std::shared_ptr<std::atomic<int>> blockingRuns;
    platform::TaskHandle<void> forever;
};

Task<void> sleepAnHour()
{
    co_await platform::sleepFor(1h);
}

// The unused Env parameter gives this coroutine the signature that SuspensionPoint::make expects,
// as it does for the others below that ignore it.
Task<void> awaitChildSleep(Env&)
{
    co_await sleepAnHour();
}

Task<void> awaitSleep(Env&)
{
    co_await platform::sleepFor(1h);
}

Task<void> awaitSleepUntil(Env&)
{
    // The deadline comes from the task's own clock, so it lies an hour ahead in the test's time
    // and not in real time.
    co_await platform::sleepUntil(platform::currentTaskContext()->clock->now() + 1h);
}

Task<void> awaitBlocking(Env& env)
{
    // Named first: g++ 12 mishandles closures with owning captures made inside a co_await.
    auto work = [gate = env.gate, runs = env.blockingRuns] {
        ++*runs;
        gate->wait();
    };
    co_await platform::runBlocking(env.pool, std::move(work));
}

Task<void> awaitHandle(Env& env)
{
    co_await env.forever.value();
}

Task<void> awaitRace(Env&)
{
    co_await platform::race(sleepAnHour(), sleepAnHour());
}

Task<void> awaitTimeout(Env&)
{
    // The limit is longer than the sleep and neither elapses, so the error seen by the test comes
    // from the cancel and not from a timeout.
    co_await platform::withTimeout(2h, sleepAnHour());
}

Task<void> awaitGroup(Env&)
{
    platform::TaskGroup<void> group(2);
    for (int i = 0; i < 3; ++i) {
        group.add(sleepAnHour());
    }
    co_await group.all();
}

// Pairs a label for failure traces with a factory, because each test needs a fresh coroutine for
// each kind of wait.
struct SuspensionPoint {
    std::string name;
    std::function<Task<void>(Env&)> make;
};

std::vector<SuspensionPoint> suspensionPoints()
{
    return {
        {"sleepFor", awaitSleep},       {"sleepUntil", awaitSleepUntil}, {"child task", awaitChildSleep},
        {"runBlocking", awaitBlocking}, {"handle value", awaitHandle},   {"race", awaitRace},
        {"withTimeout", awaitTimeout},  {"task group", awaitGroup},
    };
}

class Cancellation : public TaskTest {
protected:
    // The gate must open first: a closure still waiting on it would keep its pool thread busy, and
    // the pool's destructor waits for its work. Running the executor afterwards lets the cancelled
    // `forever` task finish.
    void TearDown() override
    {
        gate->open();
        forever.cancel();
        executor.runUntilIdle();
    }

    Env env() { return Env{pool, gate, blockingRuns, forever}; }

    platform::ThreadPool pool{2};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> blockingRuns = std::make_shared<std::atomic<int>>(0);
    // Started while the fixture is constructed, so its one-hour timer is pending throughout each
    // test and accounts for the 1 in the pendingTimers() checks.
    platform::TaskHandle<void> forever = start(sleepAnHour());
};

} // namespace

TEST_F(Cancellation, EndsEverySuspensionAtOnceWithCancellationError)
{
    for (const auto& point : suspensionPoints()) {
        SCOPED_TRACE(point.name);
        // The coroutines keep a reference to this object, so it has to live until the task is
        // done; the ASSERT on isDone() below confirms that within the same iteration.
        Env context = env();
        auto handle = start(point.make(context));
        ASSERT_FALSE(handle.isDone());
        handle.cancel();
        executor.runUntilIdle(); // no clock movement, and blocking work still blocked
        ASSERT_TRUE(handle.isDone());
        EXPECT_THROW(handle.get(), CancellationError);
        EXPECT_EQ(clock.pendingTimers(), 1u); // only `forever`'s: every other timer was cancelled
    }
}

TEST_F(Cancellation, TaskCancelledBeforeItsFirstStepThrowsAtItsFirstSuspension)
{
    for (const auto& point : suspensionPoints()) {
        SCOPED_TRACE(point.name);
        Env context = env();
        // Uses spawn directly and not start, so that the cancel arrives before the executor has
        // run the task's first step.
        auto handle = platform::spawn(executor, point.make(context), clock);
        handle.cancel();
        executor.runUntilIdle();
        ASSERT_TRUE(handle.isDone());
        EXPECT_THROW(handle.get(), CancellationError);
    }
    EXPECT_EQ(blockingRuns->load(), 0); // a cancelled task does not start blocking work
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

namespace {

Task<std::string> cleanUpAfterCancellation(std::vector<std::string>& log)
{
    // C++ forbids co_await inside a catch handler, so the handler only records the cancellation
    // and the cleanup wait happens after it.
    bool cancelled = false;
    try {
        co_await platform::sleepFor(1h);
    } catch (const CancellationError&) {
        cancelled = true;
        log.push_back("cancelled");
    }
    if (cancelled) {
        // Cleanup may still await; further cancellable waits throw at once.
        try {
            co_await platform::sleepFor(1s);
        } catch (const CancellationError&) {
            log.push_back("second wait cancelled too");
        }
    }
    co_return "finished normally";
}

} // namespace

TEST_F(TaskTest, CancellationIsAnOrdinaryExceptionTheTaskMayHandle)
{
    std::vector<std::string> log;
    auto handle = start(cleanUpAfterCancellation(log));
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(handle.get(), "finished normally");
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "second wait cancelled too"}));
    // The handle still reports the cancel request although the task caught the error and returned
    // a value.
    EXPECT_TRUE(handle.isCancelled());
}

namespace {

// Taking the handle by value keeps a copy in the coroutine frame for as long as the wait lasts.
Task<int> waitForValue(platform::TaskHandle<int> handle)
{
    co_return co_await handle.value();
}

Task<int> sleepThenSeven()
{
    co_await platform::sleepFor(10s);
    co_return 7;
}

} // namespace

TEST_F(TaskTest, CancellingAWaiterLeavesTheAwaitedTaskRunning)
{
    auto awaited = start(sleepThenSeven());
    auto waiter = start(waitForValue(awaited));
    waiter.cancel();
    executor.runUntilIdle();
    EXPECT_THROW(waiter.get(), CancellationError);
    EXPECT_FALSE(awaited.isDone());
    // The sleep was untouched by the waiter's end, so moving the clock its full 10 s lets it
    // return 7.
    clock.advance(10s);
    EXPECT_EQ(awaited.get(), 7);
}

TEST_F(TaskTest, CancellingFromAnotherThreadWakesASleepingTask)
{
    auto handle = start(sleepAnHour());
    // The lambda refers to the local handle, so the thread must be joined before the test returns.
    // runUntil blocks until the cancel made over there has ended the task here.
    std::thread canceller([&] { handle.cancel(); });
    executor.runUntil([&] { return handle.isDone(); });
    canceller.join();
    EXPECT_THROW(handle.get(), CancellationError);
}
