/*
 * Checks which of an operation, its time limit and a cancelled caller decides the result of a
 * timed call. Small coroutines stand in for the cloud call: one answers after a delay, one fails
 * after a delay, and one ignores cancellation. They sleep on a manual clock, so the tests place
 * events exactly before, at or after the limit without real waiting. The conversion from seconds
 * to a clock duration is tested on its own.
 */
#include "TestSupport/TaskFixture.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "TarnwellMacDictation/WithGroqTimeout.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using platform::Task;
using tarnwell::GroqTimeoutError;
using tarnwell::withGroqTimeout;

namespace {

Task<std::string> answerAfter(platform::Clock::Duration delay, std::string text)
{
    co_await platform::sleepFor(delay);
    co_return text;
}

Task<std::string> failAfter(platform::Clock::Duration delay)
{
    co_await platform::sleepFor(delay);
    // The co_await above makes this a coroutine, so the error reaches whoever awaits the task, not
    // the code that creates it.
    throw std::runtime_error("cloud failed");
}

// A cloud call that does not notice cancellation: it answers only when the test says so.
Task<std::string> deaf(std::shared_ptr<platform::Continuation<std::string>> answer)
{
    // The continuation is stored in shared memory, so the test can still resume it after the
    // caller has timed out.
    auto keep = [answer](platform::Continuation<std::string> next) { *answer = next; };
    co_return co_await platform::withContinuation<std::string>(std::move(keep));
}

Task<std::string> timed(double seconds, Task<std::string> operation)
{
    co_return co_await withGroqTimeout(seconds, std::move(operation));
}

} // namespace

using WithGroqTimeoutTests = testsupport::TaskFixture;

TEST_F(WithGroqTimeoutTests, AFasterOperationGivesItsValueAndCancelsTheTimer)
{
    auto handle = start(timed(8, answerAfter(3s, "cleaned")));
    advance(3s);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), "cleaned");
    // The 8 s timer must not stay on the clock once the operation has won at 3 s.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WithGroqTimeoutTests, AnOperationThatFailsFirstGivesItsOwnError)
{
    auto handle = start(timed(8, failAfter(2s)));
    advance(2s);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), std::runtime_error);
}

TEST_F(WithGroqTimeoutTests, TimesOutAtItsDeadlineEvenWhenTheOperationIgnoresCancellation)
{
    auto answer = std::make_shared<platform::Continuation<std::string>>(nullptr);
    auto handle = start(timed(8, deaf(answer)));
    // One nanosecond short of the limit the call must still be waiting; the next advance lands
    // exactly on it.
    advance(8s - 1ns);
    EXPECT_FALSE(handle.isDone());
    advance(1ns);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), GroqTimeoutError);
    // The late answer finds nobody waiting.
    EXPECT_FALSE(answer->resume("late"));
}

TEST_F(WithGroqTimeoutTests, CancellingTheCallerEndsWithCancellationNotATimeout)
{
    auto handle = start(timed(8, answerAfter(30s, "late")));
    // The clock has not moved, so neither the 30 s answer nor the 8 s limit is due, and
    // cancellation alone ends the call.
    handle.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), platform::CancellationError);
}

TEST(GroqTimeoutDurationTests, NegativeIsImmediateHugeIsCappedAndNaNIsRefused)
{
    EXPECT_EQ(tarnwell::groqTimeoutDuration(-1), platform::Clock::Duration::zero());
    EXPECT_EQ(tarnwell::groqTimeoutDuration(8), std::chrono::duration_cast<platform::Clock::Duration>(8s));
    // Infinity is clamped to 1e9 seconds before the cast, which keeps the result below the largest
    // duration.
    EXPECT_LT(tarnwell::groqTimeoutDuration(std::numeric_limits<double>::infinity()), platform::Clock::Duration::max());
    EXPECT_THROW(tarnwell::groqTimeoutDuration(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}
