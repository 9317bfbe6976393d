/*
 * Checks how a race between two text sources settles for the task waiting on it. A success wins at
 * once, while failures end the race when as many have arrived as were expected, and the first of
 * them is the one reported. Table rows play a sequence of calls before or after the waiter starts,
 * and the outcome is compared as one string. A separate test looks at the state between a first
 * failure and a later success.
 */
#include "TestSupport/TaskFixture.hpp"

#include "TarnwellMacDictation/MacDictationRace.hpp"

#include <stdexcept>
#include <string>

using platform::Task;
using Race = tarnwell::MacDictationRace<std::string>;

namespace {

// The coroutine keeps a reference, so the race must outlive the task.
Task<std::string> waitOn(Race& race)
{
    co_return co_await race.waitForFirstSuccess();
}

std::exception_ptr failure(const std::string& what)
{
    return std::make_exception_ptr(std::runtime_error(what));
}

// Folds value and error into one comparable string. An exception not derived from
// std::runtime_error passes through and fails the test.
std::string outcome(const platform::TaskHandle<std::string>& handle)
{
    try {
        return "won by " + handle.get();
    } catch (const std::runtime_error& error) {
        return std::string("failed with ") + error.what();
    }
}

} // namespace

using MacDictationRaceTests = testsupport::TaskFixture;

TEST_F(MacDictationRaceTests, FirstSuccessWinsAndTheRaceFailsOnlyWithTheEarliestOfTheExpectedFailures)
{
    const struct {
        const char* reason;
        std::size_t expectedFailures;
        bool waitFirst;
        std::function<void(Race&)> play;
        const char* outcome;
    } cases[] = {
        {"local fails, cloud succeeds", 2, true,
         [](Race& race) {
             race.fail(failure("local"));
             race.succeed("cloud");
         },
         "won by cloud"},
        {"both fail: the first failure is reported", 2, true,
         [](Race& race) {
             race.fail(failure("cloud"));
             race.fail(failure("local"));
         },
         "failed with cloud"},
        {"a success before the waiter arrives is returned at once", 2, false, [](Race& race) { race.succeed("cloud"); },
         "won by cloud"},
        {"a failure after the success is dropped", 2, true,
         [](Race& race) {
             race.succeed("local");
             race.fail(failure("cloud"));
             race.fail(failure("other"));
         },
         "won by local"},
        {"a success after the failure is dropped", 2, false,
         [](Race& race) {
             // With two failures expected, the second one settles the race with the stored "local"
             // error, so the success that follows changes nothing.
             race.fail(failure("local"));
             race.fail(failure("cloud"));
             race.succeed("late");
         },
         "failed with local"},
        {"offline: the local failure alone fails the race", 1, true, [](Race& race) { race.fail(failure("local")); },
         "failed with local"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        Race race(row.expectedFailures);
        if (row.waitFirst) {
            auto waiter = start(waitOn(race));
            // Nothing has been played yet, so a waiter that is done here did not suspend.
            EXPECT_FALSE(waiter.isDone());
            row.play(race);
            // Gives the resumed waiter its turn before the result is read.
            executor.runUntilIdle();
            ASSERT_TRUE(waiter.isDone());
            EXPECT_EQ(outcome(waiter), row.outcome);
        } else {
            row.play(race);
            auto waiter = start(waitOn(race));
            // The race was settled before the wait began, so starting the task is enough to finish
            // it.
            ASSERT_TRUE(waiter.isDone());
            EXPECT_EQ(outcome(waiter), row.outcome);
        }
    }
}

TEST_F(MacDictationRaceTests, OneFailureOfTwoExpectedKeepsTheWaiterWaiting)
{
    Race race(2);
    auto waiter = start(waitOn(race));
    race.fail(failure("local"));
    executor.runUntilIdle();
    // One failure of two leaves the other source able to win.
    EXPECT_FALSE(waiter.isDone());
    race.succeed("cloud");
    executor.runUntilIdle();
    EXPECT_EQ(outcome(waiter), "won by cloud");
}
