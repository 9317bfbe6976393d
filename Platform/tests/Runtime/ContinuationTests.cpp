/*
 * Tests the bridge from callback APIs to coroutines: a task suspends in withContinuation and goes
 * on once someone resumes the continuation it handed out. A Slot carries that continuation from
 * the suspended task to the test, which resumes it from another thread, fails it, cancels the
 * wait, or lets a deadline win. The rule throughout is that the first outcome settles the wait,
 * and a later resume returns false and changes nothing.
 */
#include "RuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Continuation;
using platform::Task;
using runtime_test::TaskTest;

namespace {

// Stands in for a callback API: keeps the continuation until the test resumes it.
struct Slot {
    // Empty until the task reaches its wait. The coroutines hold the Slot by reference, so it must
    // outlive them.
    std::optional<Continuation<std::string>> next;
};

Task<std::string> waitForCallback(Slot& slot)
{
    co_return co_await platform::withContinuation<std::string>(
        [&slot](Continuation<std::string> next) { slot.next.emplace(next); });
}

Task<std::string> resumedBeforeStartReturns()
{
    // Resumes inside the start function, before the task has finished suspending; the value must
    // not be lost.
    co_return co_await platform::withContinuation<std::string>(
        [](Continuation<std::string> next) { next.resume("at once"); });
}

Task<void> startThrows()
{
    // An exception from the start function surfaces at the co_await, so the task fails and does
    // not wait for a resume that cannot come.
    co_await platform::withContinuation<void>([](Continuation<void>) { throw std::logic_error("could not register"); });
}

Task<std::string> firstOfCallbackOrDeadline(Slot& slot)
{
    const auto first = co_await platform::race(
        platform::withContinuation<std::string>([&slot](Continuation<std::string> next) { slot.next.emplace(next); }),
        platform::sleepFor(6s));
    // The variant's index tells who won: 0 is the callback's text, 1 the sleep, which has no value
    // to return.
    co_return first.index() == 0 ? std::get<0>(first) : "deadline";
}

} // namespace

TEST_F(TaskTest, ContinuationResumedFromAnotherThreadContinuesOnTheTasksExecutor)
{
    Slot slot;
    auto handle = start(waitForCallback(slot));
    ASSERT_TRUE(slot.next);
    // Starts as true so that the final check passes only if the second resume really returned
    // false. It is read after join(), so it needs no lock.
    bool second = true;
    std::thread callback([&] {
        slot.next->resume("from the callback");
        second = slot.next->resume("ignored");
    });
    executor.runUntil([&] { return handle.isDone(); });
    callback.join();
    EXPECT_EQ(handle.get(), "from the callback");
    EXPECT_FALSE(second);
}

TEST_F(TaskTest, ContinuationMayBeResumedBeforeStartReturnsOrFailTheWait)
{
    EXPECT_EQ(start(resumedBeforeStartReturns()).get(), "at once");
    EXPECT_THROW(start(startThrows()).get(), std::logic_error);

    Slot slot;
    auto failed = start(waitForCallback(slot));
    // A failure counts as the one outcome just like a value: this call returns true and the resume
    // after it is refused.
    EXPECT_TRUE(slot.next->resumeThrowing(std::make_exception_ptr(std::runtime_error("device gone"))));
    EXPECT_FALSE(slot.next->resume("late"));
    executor.runUntilIdle();
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST_F(TaskTest, CancellingAContinuationWaitEndsItAndLaterResumesAreIgnored)
{
    Slot slot;
    auto handle = start(waitForCallback(slot));
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_FALSE(slot.next->resume("after cancellation"));
    executor.runUntilIdle();
}

TEST_F(TaskTest, ContinuationRacesADeadline)
{
    Slot early;
    auto callbackFirst = start(firstOfCallbackOrDeadline(early));
    clock.advance(2s);
    early.next->resume("cloud text");
    executor.runUntilIdle();
    EXPECT_EQ(callbackFirst.get(), "cloud text");

    Slot late;
    auto deadlineFirst = start(firstOfCallbackOrDeadline(late));
    // The clock already stands at 2 s from the first race, so this deadline falls at 8 s, exactly
    // where the advance ends.
    clock.advance(6s);
    EXPECT_EQ(deadlineFirst.get(), "deadline");
    EXPECT_FALSE(late.next->resume("too late"));
    executor.runUntilIdle();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}
