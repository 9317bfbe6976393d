/*
 * Pins down the timer contract for a clock moved by hand and for the real one. Timers are
 * scheduled with an executor and a callback, and the returned handle controls their life:
 * cancelling, destroying or overwriting it stops the callback. ManualClock tests move time with
 * advance(), which also runs the callbacks on a ManualExecutor, so results can be compared
 * exactly. SystemClock tests wait for real timers through runUntil and check the order of events,
 * not precise times.
 */
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::ManualClock;
using platform::ManualExecutor;
using platform::TimerHandle;

TEST(ManualClock, FiresDueTimersInDeadlineOrderWithNowAtEachDeadline)
{
    ManualClock clock;
    ManualExecutor executor;
    const auto start = clock.now();
    std::vector<std::string> fired;
    // Builds a callback that logs its name with the milliseconds since the start, such as "c@300".
    // The name is captured by value because the parameter is gone by the time the timer fires.
    auto record = [&](std::string name) {
        return [&, name] { fired.push_back(name + "@" + std::to_string((clock.now() - start) / 1ms)); };
    };
    // Scheduled out of deadline order on purpose. b1 and b2 share a deadline and must fire in
    // scheduling order, while late falls 1 ms beyond the window and stays pending.
    auto c = clock.scheduleAfter(300ms, executor, record("c"));
    auto a = clock.scheduleAfter(100ms, executor, record("a"));
    auto b1 = clock.scheduleAfter(200ms, executor, record("b1"));
    auto b2 = clock.scheduleAfter(200ms, executor, record("b2"));
    auto late = clock.scheduleAfter(301ms, executor, record("late"));

    clock.advance(300ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@100", "b1@200", "b2@200", "c@300"}));
    EXPECT_EQ(clock.now() - start, 300ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ManualClock, TimersScheduledByFiringTimersInsideTheWindowFireInOrder)
{
    ManualClock clock;
    ManualExecutor executor;
    std::vector<long> firedAt;
    const auto start = clock.now();
    // Keeps every handle of the chain alive, since dropping one would cancel its timer.
    std::vector<TimerHandle> handles;
    // Each firing schedules the next one 7 s later, like a chain of task sleeps.
    std::function<void()> chain = [&] {
        firedAt.push_back((clock.now() - start) / 1s);
        handles.push_back(clock.scheduleAfter(7s, executor, chain));
    };
    handles.push_back(clock.scheduleAfter(7s, executor, chain));
    auto marker = clock.scheduleAfter(10s, executor, [&] { firedAt.push_back(-10); });

    // The chain fires at 7, 14, 21 and 28 s and the marker at 10 s logs -10 between them. The next
    // link would be due at 35 s, outside the window.
    clock.advance(30s);
    EXPECT_EQ(firedAt, (std::vector<long>{7, -10, 14, 21, 28}));
}

TEST(ManualClock, RepeatingTimerOverOneSimulatedHourKeepsItsCadence)
{
    ManualClock clock;
    ManualExecutor executor;
    const auto start = clock.now();
    int ticks = 0;
    bool onCadence = true;
    auto timer = clock.scheduleRepeating(
        1s, executor,
        [&] {
            ++ticks;
            // ticks has already been incremented, so the first call expects 1 s after the start
            // and call n expects n seconds. The 100 ms tolerance must not shift any of them.
            onCadence = onCadence && clock.now() - start == ticks * 1s;
        },
        100ms);
    EXPECT_EQ(timer.tolerance(), 100ms);
    clock.advance(1h);
    EXPECT_EQ(ticks, 3600);
    EXPECT_TRUE(onCadence);
    timer.cancel();
    // Another hour without a tick shows that cancel() ended the repetition and not just the next
    // firing.
    clock.advance(1h);
    EXPECT_EQ(ticks, 3600);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, CancelledTimersNeverFire)
{
    ManualClock clock;
    ManualExecutor executor;
    std::vector<std::string> fired;
    auto cancelled = clock.scheduleAfter(1s, executor, [&] { fired.push_back("cancelled"); });
    {
        // The handle dies at the end of this block, which cancels the timer.
        auto scoped = clock.scheduleAfter(1s, executor, [&] { fired.push_back("scoped"); });
    }
    auto replaced = clock.scheduleAfter(1s, executor, [&] { fired.push_back("replaced"); });
    // Assigning an empty handle over a live one cancels the timer it held.
    replaced = TimerHandle();
    auto kept = clock.scheduleAfter(1s, executor, [&] { fired.push_back("kept"); });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isActive());
    // Checked before time moves: cancelled timers leave the pending count at once, not when their
    // deadline passes.
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(1s);
    EXPECT_EQ(fired, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Once a timer is due, its callback may already sit in the executor's queue. Cancelling at that
// point must still keep it from running, so callers can rely on cancel() right up to the moment of
// the call.
TEST(ManualClock, PostedCallbackIsSkippedWhenCancelledBeforeItRuns)
{
    ManualClock clock;
    ManualExecutor executor;
    int fired = 0;
    // A wrapper advance() does not drive, so the fired callback waits in the queue.
    struct Holding final : platform::Executor {
        ManualExecutor& inner;
        explicit Holding(ManualExecutor& inner) : inner(inner) {}
        void post(Work work) override { inner.post(std::move(work)); }
    } holding(executor);
    auto timer = clock.scheduleAfter(1s, holding, [&] { ++fired; });
    clock.advance(1s);
    EXPECT_EQ(executor.pending(), 1u);
    timer.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(fired, 0);
}

TEST(ManualClock, WallTimeMovesWithAdvanceAndCanBeSet)
{
    ManualClock clock;
    const auto start = clock.wallNow();
    EXPECT_EQ(std::chrono::floor<std::chrono::days>(start), std::chrono::sys_days{std::chrono::year{2025} / 1 / 6});
    clock.advance(90min);
    EXPECT_EQ(clock.wallNow() - start, 90min);

    const auto moment = std::chrono::sys_days{std::chrono::year{2030} / 3 / 4} + 5h;
    const auto monotonic = clock.now();
    // Setting the wall time leaves the monotonic time alone, so timers are not affected; later
    // advances count on from the new moment.
    clock.setWallNow(moment);
    EXPECT_EQ(clock.wallNow(), moment);
    EXPECT_EQ(clock.now(), monotonic);
    clock.advance(1s);
    EXPECT_EQ(clock.wallNow(), moment + 1s);
}

TEST(ManualClock, TimerAtOrBeforeNowFiresOnTheNextAdvance)
{
    ManualClock clock;
    ManualExecutor executor;
    int fired = 0;
    // A deadline in the past does not run the callback during scheduling. It waits for the clock
    // to process due timers, which fireDue() does without moving time.
    auto past = clock.scheduleAt(clock.now() - 1s, executor, [&] { ++fired; });
    EXPECT_EQ(fired, 0);
    clock.fireDue();
    EXPECT_EQ(fired, 1);
}

TEST(Clock, RepeatingTimerRejectsNonPositiveIntervals)
{
    ManualClock clock;
    ManualExecutor executor;
    EXPECT_THROW((void)clock.scheduleRepeating(0s, executor, [] {}), std::invalid_argument);
}

TEST(SystemClock, FiresATimerOnItsExecutorAndReportsRealTime)
{
    platform::SystemClock clock;
    ManualExecutor executor;
    const auto before = clock.now();
    // A plain bool is enough, because the callback runs on this thread, inside runUntil, and not
    // on a thread of the clock.
    bool fired = false;
    auto timer = clock.scheduleAfter(1ms, executor, [&] { fired = true; });
    executor.runUntil([&] { return fired; });
    EXPECT_GE(clock.now() - before, 1ms);
    const auto wallDrift = clock.wallNow() - std::chrono::system_clock::now();
    EXPECT_LT(wallDrift, 1s);
}

TEST(SystemClock, CancelledTimerNeverRuns)
{
    platform::SystemClock clock;
    ManualExecutor executor;
    bool cancelledRan = false;
    bool laterRan = false;
    auto cancelled = clock.scheduleAfter(1ms, executor, [&] { cancelledRan = true; });
    cancelled.cancel();
    // Due after the cancelled timer, so once it has run the earlier deadline has passed too and
    // the test needs no sleep of its own.
    auto later = clock.scheduleAfter(2ms, executor, [&] { laterRan = true; });
    executor.runUntil([&] { return laterRan; });
    executor.runUntilIdle();
    EXPECT_FALSE(cancelledRan);
}

// Blocking work may still read the shared clock while the process exits (the blocking pool is
// never joined). An exit handler registered before the clock's first use runs after every static
// made later is destroyed: the clock must still be there. The sanitizer build aborts on a call
// into a destroyed clock.
TEST(SystemClock, TheSharedClockOutlivesStaticDestruction)
{
    // The threadsafe style re-executes the test binary for the child. Otherwise an earlier use of
    // shared() in this process could have created the clock before the exit handler was
    // registered, and the order under test would be lost.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { (void)platform::SystemClock::shared().now(); });
            (void)platform::SystemClock::shared().now();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
