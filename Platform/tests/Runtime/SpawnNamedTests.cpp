/*
 * Checks that a failure in a task started with spawnNamed() reaches the failure sink under the
 * task's name, and still reaches whoever holds the handle. The sink is not passed to spawnNamed();
 * that it exists during the test is enough. Each test spawns, runs the first step up to the sleep,
 * then advances the clock and compares the reports.
 */
#include "RuntimeTestSupport.hpp"

#include "Platform/Runtime/DetachedFailureSink.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Task;
using runtime_test::TaskTest;

namespace {

Task<int> failAfterASecond()
{
    co_await platform::sleepFor(1s);
    throw std::runtime_error("disk full");
}

Task<int> answerAfterASecond()
{
    co_await platform::sleepFor(1s);
    co_return 42;
}

// Collects each reported failure as "name: message". `reports` is declared before the sink that
// writes to it, so it is also destroyed after it.
class SpawnNamedTest : public TaskTest {
protected:
    std::vector<std::string> reports;
    platform::DetachedFailureSink sink{[this](std::string_view name, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            reports.push_back(std::string(name) + ": " + caught.what());
        }
    }};
};

} // namespace

TEST_F(SpawnNamedTest, AFailureNobodyAwaitsIsReportedWithTheTaskName)
{
    platform::spawnNamed("history.save", executor, failAfterASecond(), clock);
    executor.runUntilIdle();
    // The task is only asleep at this point; nothing has failed yet.
    EXPECT_TRUE(reports.empty());
    advance(1s);
    EXPECT_EQ(reports, std::vector<std::string>{"history.save: disk full"});
}

TEST_F(SpawnNamedTest, TheAwaiterStillGetsTheFailure)
{
    auto handle = platform::spawnNamed("history.save", executor, failAfterASecond(), clock);
    executor.runUntilIdle();
    advance(1s);
    EXPECT_THROW(handle.get(), std::runtime_error);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SpawnNamedTest, ValuesAndCancellationsAreNotReported)
{
    auto answered = platform::spawnNamed("answer", executor, answerAfterASecond(), clock);
    auto cancelled = platform::spawnNamed("cancelled", executor, answerAfterASecond(), clock);
    executor.runUntilIdle();
    // Comes while both tasks sleep, so one ends by cancellation and the other by its value.
    cancelled.cancel();
    advance(1s);
    EXPECT_EQ(answered.get(), 42);
    EXPECT_THROW(cancelled.get(), platform::CancellationError);
    EXPECT_TRUE(reports.empty());
}
