/*
 * Runs race() and withTimeout() against a manual clock, so a deadline is reached by an explicit
 * clock.advance() instead of real waiting. Small coroutines act as contenders and write what
 * became of them into a log, counters or flags owned by the test body, which compares these once
 * the clock has moved. Most of that state is passed by reference and must outlive the tasks.
 * Contenders that block a pool thread wait on a Gate, and the test has to open it before the pool
 * is destroyed.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;
using runtime_test::Gate;
using runtime_test::TaskTest;

namespace {

using Log = std::vector<std::string>;

// Ends in exactly one log entry when its sleep finishes or is cancelled, so the log shows both the
// outcome and the order in which contenders ended.
Task<std::string> after(platform::Clock::Duration delay, std::string text, Log& log)
{
    try {
        co_await platform::sleepFor(delay);
    } catch (const CancellationError&) {
        log.push_back(text + " cancelled");
        // Rethrown so that the race sees a cancelled contender; without it the coroutine would go
        // on to log "done" as well and return a value.
        throw;
    }
    log.push_back(text + " done");
    co_return text;
}

Task<void> failAfter(platform::Clock::Duration delay)
{
    co_await platform::sleepFor(delay);
    throw std::runtime_error("contender failed");
}

Task<int> immediately(int value, Log& log)
{
    log.push_back("started " + std::to_string(value));
    co_return value;
}

// Wraps race() in a Task, which is what start() is given here. The contenders are taken by value,
// so this frame owns them until the race is over.
template <class... Ts>
Task<platform::RaceResult<Ts...>> raceOf(Task<Ts>... tasks)
{
    co_return co_await platform::race(std::move(tasks)...);
}

} // namespace

TEST_F(TaskTest, RaceReturnsTheFirstToFinishAndCancelsTheOthersAtOnce)
{
    Log log;
    // The sleeps end at 3s, 1s and 2s, so the contender at index 1 wins while the other two are
    // still waiting. The failure due at 2s must therefore never surface.
    auto handle = start(raceOf(after(3s, "slow", log), after(1s, "fast", log), failAfter(2s)));
    clock.advance(1s);
    ASSERT_TRUE(handle.isDone());
    const auto result = handle.get();
    // std::get<1> is valid only if index 1 won, so a wrong winner has to stop the test here.
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), "fast");
    EXPECT_EQ(log, (Log{"fast done", "slow cancelled"}));
    // No timer is left although two sleeps were cut short: cancelling a loser also removes its
    // timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TaskTest, RaceRethrowsAWinningFailure)
{
    Log log;
    // The first contender to end decides the race even if it ends by throwing; the race does not
    // hold out for a later value.
    auto handle = start(raceOf(after(3s, "slow", log), failAfter(1s)));
    clock.advance(1s);
    EXPECT_THROW(handle.get(), std::runtime_error);
    EXPECT_EQ(log, (Log{"slow cancelled"}));
}

TEST_F(TaskTest, RaceDoesNotStartContendersOnceOneFinishedSynchronously)
{
    Log log;
    auto handle = start(raceOf(immediately(1, log), immediately(2, log)));
    EXPECT_EQ(std::get<0>(handle.get()), 1);
    // The second coroutine was created but, being lazy, logs nothing until it is awaited. A
    // "started 2" here would mean the race started it after it already had a winner.
    EXPECT_EQ(log, (Log{"started 1"}));
}

TEST_F(TaskTest, CancellingARaceCancelsEveryContender)
{
    Log log;
    auto handle = start(raceOf(after(1s, "a", log), after(2s, "b", log)));
    handle.cancel();
    // Lets the cancelled contenders unwind without moving the clock, so neither sleep can end by
    // reaching its deadline.
    executor.runUntilIdle();
    EXPECT_THROW(handle.get(), CancellationError);
    // The order in which contenders are cancelled is not part of what is checked, so the log is
    // sorted first.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (Log{"a cancelled", "b cancelled"}));
}

namespace {

// A loser stuck in blocking work outlives the race, the racing task and its frame.
Task<int> blockedOn(platform::Executor& pool, std::shared_ptr<Gate> gate, std::shared_ptr<bool> finished)
{
    // Holds its own copies of both pointers, because it may still be running once the coroutine
    // frame is gone; references to the parameters would dangle.
    auto work = [gate, finished] {
        gate->wait();
        *finished = true;
    };
    co_await platform::runBlocking(pool, std::move(work));
    co_return 0;
}

Task<int> sleepThen(int value)
{
    co_await platform::sleepFor(1s);
    co_return value;
}

Task<int> raceWinnerValue(platform::Executor& pool, std::shared_ptr<Gate> gate, std::shared_ptr<bool> finished)
{
    // The gate stays shut during the race, so index 1, the sleep of one second, is the one that
    // can win.
    const auto result = co_await platform::race(blockedOn(pool, gate, finished), sleepThen(5));
    co_return std::get<1>(result);
}

} // namespace

TEST_F(TaskTest, LoserFinishingLongAfterTheRaceTouchesNothingThatIsGone)
{
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<bool>(false);
    {
        platform::ThreadPool pool(1);
        auto handle = start(raceWinnerValue(pool, gate, finished));
        clock.advance(1s);
        ASSERT_TRUE(handle.isDone());
        EXPECT_EQ(handle.get(), 5);
        // The race is over, yet its loser still sits in gate->wait() on the pool thread.
        EXPECT_FALSE(*finished);
        // Must come before the closing brace: the pool's destructor joins its thread, which would
        // otherwise wait at the gate for good.
        gate->open();
    } // joins the pool: the loser's work ends and its result is dropped
    EXPECT_TRUE(*finished);
    // Runs whatever the late completion may have posted to the executor, now that the racing task
    // has long finished.
    executor.runUntilIdle();
}

namespace {

Task<std::string> timed(platform::Clock::Duration limit, platform::Clock::Duration work, Log& log)
{
    co_return co_await platform::withTimeout(limit, after(work, "work", log));
}

// Stores in `caughtAt` the time from the start of the call to the time-out, measured on the task's
// own clock. It is written only when the time-out is caught and keeps its old value otherwise.
Task<std::string> timedAndCaught(platform::Clock::Duration limit, platform::Clock::Duration work, Log& log,
                                 platform::Clock::Duration& caughtAt)
{
    const auto start = platform::currentTaskContext()->clock->now();
    try {
        co_return co_await platform::withTimeout(limit, after(work, "work", log));
    } catch (const platform::TimeoutError&) {
        caughtAt = platform::currentTaskContext()->clock->now() - start;
        throw;
    }
}

Task<void> voidWork()
{
    co_await platform::sleepFor(1s);
}

Task<void> timedVoid(platform::Clock::Duration limit)
{
    co_await platform::withTimeout(limit, voidWork());
}

// The inner limit of 5s runs out before both the 7s of work and the outer limit of 10s, so the
// error has to pass through the outer time-out unchanged.
Task<std::string> nestedTimeouts(Log& log)
{
    co_return co_await platform::withTimeout(10s, timed(5s, 7s, log));
}

} // namespace

TEST_F(TaskTest, WithTimeoutReturnsTheValueInTimeOrThrowsAtTheDeadline)
{
    Log log;
    auto inTime = start(timed(5s, 4s, log));
    clock.advance(4s);
    EXPECT_EQ(inTime.get(), "work");
    // Work that ends in time must take the unused deadline timer with it, which would otherwise
    // stay pending for one more second.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    log.clear();
    platform::Clock::Duration caughtAt{};
    auto late = start(timedAndCaught(5s, 6s, log, caughtAt));
    clock.advance(5s);
    ASSERT_TRUE(late.isDone());
    EXPECT_THROW(late.get(), platform::TimeoutError);
    EXPECT_EQ(caughtAt, 5s);
    EXPECT_EQ(log, (Log{"work cancelled"}));

    // Both wrap the same sleep of one second, so a single advance of 1s lets the first finish
    // under its 2s limit and takes the second past its 500ms limit.
    auto voidInTime = start(timedVoid(2s));
    auto voidLate = start(timedVoid(500ms));
    clock.advance(1s);
    EXPECT_NO_THROW(voidInTime.get());
    EXPECT_THROW(voidLate.get(), platform::TimeoutError);

    log.clear();
    auto nested = start(nestedTimeouts(log));
    clock.advance(5s);
    EXPECT_THROW(nested.get(), platform::TimeoutError);
    EXPECT_EQ(log, (Log{"work cancelled"}));
    // The outer deadline, still 5s away, is gone as well.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

namespace {

struct HourCounts {
    int ticks = 0;
    int rounds = 0;
    int timeouts = 0;
    int raceWins = 0;
};

Task<int> workFor(platform::Clock::Duration duration, int value)
{
    co_await platform::sleepFor(duration);
    co_return value;
}

// Once a minute: work that sometimes overruns its time-out, and a race of two sleeps.
Task<void> minutely(HourCounts& counts)
{
    for (int minute = 0; minute < 60; ++minute) {
        co_await platform::sleepFor(30s);
        try {
            // Even minutes need 5s and finish; odd ones need 15s and are cut off at 10s. Sixty
            // rounds therefore give 30 time-outs.
            co_await platform::withTimeout(10s, workFor(minute % 2 == 0 ? 5s : 15s, minute));
        } catch (const platform::TimeoutError&) {
            ++counts.timeouts;
        }
        const auto winner = co_await platform::race(workFor(3s, 0), workFor(2s, 1));
        // The sleep of 2s beats the one of 3s, so index 1 holds the value 1 and each round adds
        // one win.
        counts.raceWins += std::get<1>(winner);
        // After the first 30s, an even minute has used 5s of work and 2s of racing and rests 23s;
        // an odd one has used 10s and 2s and rests 18s. Either way the round lasts exactly 60s,
        // which is what makes 60 rounds fit the hour.
        const auto rest = 30s - (minute % 2 == 0 ? 7s : 12s); // the minute's remainder
        co_await platform::sleepUntil(platform::currentTaskContext()->clock->now() + rest);
        ++counts.rounds;
    }
}

} // namespace

TEST_F(TaskTest, OneSimulatedHourOfTimersTasksAndTimeouts)
{
    HourCounts counts;
    const auto begin = clock.now();
    auto repeating = clock.scheduleRepeating(1s, executor, [&] { ++counts.ticks; });
    auto handle = start(minutely(counts));
    // One advance has to fire the whole hour's deadlines in order, including those of sleeps that
    // begin only when an earlier one has ended.
    clock.advance(1h);
    ASSERT_TRUE(handle.isDone());
    // Called for its rethrow: a failure inside the task shows here instead of only as wrong
    // counts.
    handle.get();
    EXPECT_EQ(counts.ticks, 3600);
    EXPECT_EQ(counts.rounds, 60);
    EXPECT_EQ(counts.timeouts, 30);
    EXPECT_EQ(counts.raceWins, 60);
    EXPECT_EQ(clock.now() - begin, 1h);
    EXPECT_EQ(clock.pendingTimers(), 1u); // the repeating timer
}

namespace {

Task<std::string> raceAwaitables(platform::Executor& pool, std::shared_ptr<Gate> gate)
{
    auto blocked = [gate] {
        gate->wait();
        return std::string("blocking");
    };
    // Mixes a blocking call, a bare sleep without a value and a Task. Only the index is looked at;
    // the gate holds index 0 back and index 2 ends at 1s, ahead of the sleep of 2s.
    const auto first =
        co_await platform::race(platform::runBlocking(pool, std::move(blocked)), platform::sleepFor(2s), sleepThen(1));
    co_return first.index() == 2 ? "sleepThen" : "other";
}

Task<int> blockingWithTimeout(platform::Executor& pool, std::shared_ptr<Gate> gate)
{
    auto blocked = [gate] {
        gate->wait();
        return 1;
    };
    co_return co_await platform::withTimeout(3s, platform::runBlocking(pool, std::move(blocked)));
}

} // namespace

TEST_F(TaskTest, RaceAndTimeoutTakeAwaitablesAsWellAsTasks)
{
    auto gate = std::make_shared<Gate>();
    // One thread for each of the two blocking calls, which both wait at the same gate.
    platform::ThreadPool pool(2);
    auto raced = start(raceAwaitables(pool, gate));
    auto timedOut = start(blockingWithTimeout(pool, gate));
    clock.advance(1s);
    EXPECT_EQ(raced.get(), "sleepThen");
    // Together with the first second this reaches the 3s limit while the work is still blocked.
    clock.advance(2s);
    EXPECT_THROW(timedOut.get(), platform::TimeoutError);
    // Needed before the pool goes out of scope, since joining its threads requires both waits to
    // end.
    gate->open();
}
