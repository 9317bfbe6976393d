/*
 * Checks how TaskGroup starts, bounds, cancels and collects its children. Helper coroutines build
 * a group inside a task, add children and await all(), while the children record their progress in
 * a Tracker owned by the test. Most tests keep everything on the test thread and a manual clock,
 * so the Tracker needs no lock; one puts the children on a real pool to compare thread ids.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;
using platform::TaskGroup;
using runtime_test::TaskTest;

namespace {

// `started` and `ended` keep the order of events, and `peak` is the largest number of children
// that ran at the same time.
struct Tracker {
    int running = 0;
    int peak = 0;
    std::vector<int> started;
    std::vector<std::string> ended;
};

Task<int> tracked(Tracker& tracker, int id, platform::Clock::Duration work)
{
    tracker.started.push_back(id);
    // Counts this child in before comparing, so the peak includes it.
    tracker.peak = std::max(tracker.peak, ++tracker.running);
    try {
        co_await platform::sleepFor(work);
    } catch (const CancellationError&) {
        // Both ways out lower the count, so `running` is zero exactly when each started child has
        // ended.
        --tracker.running;
        tracker.ended.push_back(std::to_string(id) + " cancelled");
        throw;
    }
    --tracker.running;
    tracker.ended.push_back(std::to_string(id));
    co_return id * 10;
}

Task<int> failing(platform::Clock::Duration after)
{
    co_await platform::sleepFor(after);
    throw std::runtime_error("chunk failed");
}

Task<std::vector<int>> reverseFinishers(Tracker& tracker)
{
    TaskGroup<int> group;
    for (int id = 0; id < 4; ++id) {
        // Child 0 sleeps 4s and child 3 only 1s, so they finish in the reverse of the order they
        // were added.
        group.add(tracked(tracker, id, std::chrono::seconds(4 - id)));
    }
    co_return co_await group.all();
}

Task<std::vector<int>> bounded(Tracker& tracker, int children, std::size_t limit)
{
    TaskGroup<int> group(limit);
    for (int id = 0; id < children; ++id) {
        group.add(tracked(tracker, id, 1s));
    }
    co_return co_await group.all();
}

Task<std::vector<int>> oneFails(Tracker& tracker)
{
    TaskGroup<int> group(2);
    group.add(tracked(tracker, 0, 5s));
    group.add(failing(1s));
    group.add(tracked(tracker, 2, 5s)); // queued behind the bound, never starts
    co_return co_await group.all();
}

} // namespace

TEST_F(TaskTest, GroupReturnsValuesInAddingOrder)
{
    Tracker tracker;
    auto handle = start(reverseFinishers(tracker));
    clock.advance(4s);
    // Results follow the order of add(), although the children ended as 3, 2, 1, 0.
    EXPECT_EQ(handle.get(), (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(tracker.ended, (std::vector<std::string>{"3", "2", "1", "0"}));
}

TEST_F(TaskTest, GroupRunsAtMostItsBoundAtOnceInAddingOrder)
{
    Tracker tracker;
    auto handle = start(bounded(tracker, 40, 16));
    // A freed place is filled at once: 16 children start immediately, 16 more after one second and
    // the last 8 after two, which makes 40.
    EXPECT_EQ(tracker.started.size(), 16u);
    clock.advance(1s);
    EXPECT_EQ(tracker.started.size(), 32u);
    clock.advance(1s);
    EXPECT_EQ(tracker.started.size(), 40u);
    clock.advance(1s);
    const auto values = handle.get();
    ASSERT_EQ(values.size(), 40u);
    EXPECT_EQ(values[39], 390);
    EXPECT_EQ(tracker.peak, 16);
    EXPECT_TRUE(std::is_sorted(tracker.started.begin(), tracker.started.end()));
}

TEST_F(TaskTest, FirstFailureCancelsTheRestAndIsRethrownOnceAllEnded)
{
    Tracker tracker;
    auto handle = start(oneFails(tracker));
    clock.advance(1s);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), std::runtime_error);
    // Only child 0 is recorded: the failing child does not use the tracker, and child 2 was still
    // queued when the failure ended the group.
    EXPECT_EQ(tracker.started, (std::vector<int>{0}));
    EXPECT_EQ(tracker.ended, (std::vector<std::string>{"0 cancelled"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TaskTest, CancellingTheParentCancelsChildrenAndWaitsForThem)
{
    Tracker tracker;
    auto handle = start(bounded(tracker, 3, 2));
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_THROW(handle.get(), CancellationError);
    // By the time the parent reports its cancellation, both running children have unwound; the
    // third never started.
    EXPECT_EQ(tracker.running, 0);
    EXPECT_EQ(tracker.started, (std::vector<int>{0, 1}));
}

namespace {

Task<std::thread::id> threadOfChild()
{
    co_return std::this_thread::get_id();
}

Task<std::vector<std::thread::id>> onPool(platform::Executor& pool, std::thread::id& parentResumedOn)
{
    // The children run on `pool`, while the coroutine that awaits them stays on its own executor.
    TaskGroup<std::thread::id> group(4, pool);
    for (int i = 0; i < 8; ++i) {
        group.add(threadOfChild());
    }
    auto ids = co_await group.all();
    parentResumedOn = std::this_thread::get_id();
    co_return ids;
}

Task<void> addOutsideAndCancelInside(int& finished)
{
    TaskGroup<void> group;
    // The counter is a parameter, not a capture: the lambda object is a temporary that dies with
    // this statement, while the coroutine frame keeps its own parameters and may run later.
    group.add([](int& count) -> Task<void> {
        ++count;
        co_return;
    }(finished));
    co_await group.all();
    // Marks the group as cancelled even though it has no child left to cancel.
    group.cancelAll();
    EXPECT_TRUE(group.isCancelled());
}

} // namespace

TEST_F(TaskTest, GroupChildrenCanRunOnAPoolWhileTheParentStaysHome)
{
    platform::ThreadPool pool(4);
    std::thread::id parentResumedOn;
    auto handle = start(onPool(pool, parentResumedOn));
    // The children end on pool threads, so this thread has to keep running its executor until the
    // parent has been resumed and is done.
    executor.runUntil([&] { return handle.isDone(); });
    const auto ids = handle.get();
    ASSERT_EQ(ids.size(), 8u);
    for (const auto& id : ids) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(parentResumedOn, std::this_thread::get_id());
}

TEST_F(TaskTest, VoidGroupAndMisuse)
{
    int finished = 0;
    auto handle = start(addOutsideAndCancelInside(finished));
    EXPECT_NO_THROW(handle.get());
    EXPECT_EQ(finished, 1);

    TaskGroup<void> outside;
    // The test body is not a task, and add() refuses to be called from there.
    EXPECT_THROW(outside.add(addOutsideAndCancelInside(finished)), std::logic_error);
}
