// The executor over Qt's event loop, and what closing it promises the application that owns it.
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// One event loop for the whole process; never destroyed, like the application's own.
QCoreApplication& eventLoop()
{
    static int argc = 1;
    static char name[] = "qt-executor-tests";
    static char* argv[] = {name, nullptr};
    static auto* const application = new QCoreApplication(argc, argv);
    return *application;
}

// Runs posted work, and the work it posts in turn: a sleeping task wakes in two hops (the timer's
// callback, then the task's resumption), and each turn of the loop runs only what was posted before it.
void turnTheLoop()
{
    constexpr int hopsOfAWakeUp = 2;
    for (int turn = 0; turn < hopsOfAWakeUp; ++turn) {
        QCoreApplication::sendPostedEvents();
    }
}

TEST(QtMainExecutorTest, RunsPostedWorkOnTheLoopInPostingOrder)
{
    QtMainExecutor& executor = QtMainExecutor::open(eventLoop());
    std::vector<int> ran;
    executor.post([&ran] { ran.push_back(1); });
    executor.post([&ran] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty()) << "work waits for the loop";
    turnTheLoop();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    executor.close();
}

TEST(QtMainExecutorTest, OnceClosedNeitherQueuedNorLaterWorkRuns)
{
    QtMainExecutor& executor = QtMainExecutor::open(eventLoop());
    bool queuedRan = false;
    bool laterRan = false;
    executor.post([&queuedRan] { queuedRan = true; });
    executor.close();
    executor.post([&laterRan] { laterRan = true; });
    turnTheLoop();
    EXPECT_FALSE(queuedRan);
    EXPECT_FALSE(laterRan);
}

// What the application's main executor serves: state that dies with the application.
struct Owner {
    int wakeUps = 0;
};

// Counts the wake-up in `seen` before touching the owner: `seen` outlives the owner, so a wake-up
// shows in any build, not only as a use after free under ASan.
Task<void> sleepThenCount(Owner& owner, int& seen)
{
    co_await sleepFor(1s);
    ++seen;
    ++owner.wakeUps;
}

// The application's teardown: a task asleep when its owner goes has its timer fire afterwards
// (on the clock's thread in the application); it must neither reach the freed executor nor wake
// into the freed owner.
TEST(QtMainExecutorTest, ATaskAsleepWhenItsOwnerGoesNeverWakes)
{
    ManualClock clock;
    int wakeUps = 0;
    QtMainExecutor& executor = QtMainExecutor::open(eventLoop());
    auto owner = std::make_unique<Owner>();
    spawn(executor, sleepThenCount(*owner, wakeUps), clock);
    turnTheLoop();
    ASSERT_EQ(clock.pendingTimers(), 1U) << "the task did not go to sleep";

    executor.close();
    owner.reset();
    clock.advance(2s);
    turnTheLoop();
    EXPECT_EQ(clock.pendingTimers(), 0U) << "the timer fired";
    EXPECT_EQ(wakeUps, 0) << "the task woke after its owner went";
}

} // namespace
} // namespace platform
