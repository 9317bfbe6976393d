/*
 * Checks the relay with reader tasks that append "reader:value" to a shared log, so one comparison
 * shows who resumed, in which order and with what. The tests cover readers before and after the
 * fulfilment, and one cancelled while waiting.
 */
#include "TestSupport/TaskFixture.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "TarnwellMacDictation/SingleAssignmentRelay.hpp"

#include <string>
#include <vector>

using platform::Task;
using tarnwell::SingleAssignmentRelay;

namespace {

// The relay and log are held by reference and must outlive the task; the name is copied into the
// coroutine.
Task<void> readInto(SingleAssignmentRelay<std::string>& relay, std::vector<std::string>& log, std::string reader)
{
    const std::string value = co_await relay.value();
    log.push_back(reader + ":" + value);
}

} // namespace

using SingleAssignmentRelayTests = testsupport::TaskFixture;

TEST_F(SingleAssignmentRelayTests, WaitersResumeInOrderWithTheFirstValueAndLaterFulfilsAreIgnored)
{
    SingleAssignmentRelay<std::string> relay;
    std::vector<std::string> log;
    auto first = start(readInto(relay, log, "first"));
    auto second = start(readInto(relay, log, "second"));
    EXPECT_TRUE(log.empty());

    relay.fulfill("record-x");
    relay.fulfill("record-y");
    executor.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first:record-x", "second:record-x"}));

    // A reader arriving after the fulfilment returns without suspending.
    auto late = platform::spawn(executor, readInto(relay, log, "late"), clock);
    // A single executor step must be enough, which shows that the late reader did not suspend.
    executor.runOne();
    EXPECT_TRUE(late.isDone());
    EXPECT_EQ(log.back(), "late:record-x");
}

TEST_F(SingleAssignmentRelayTests, ACancelledReaderStopsWaitingAndOthersStillGetTheValue)
{
    SingleAssignmentRelay<std::string> relay;
    std::vector<std::string> log;
    auto cancelled = start(readInto(relay, log, "cancelled"));
    auto kept = start(readInto(relay, log, "kept"));
    cancelled.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(cancelled.isDone());
    EXPECT_THROW(cancelled.get(), platform::CancellationError);

    // The relay still lists the cancelled reader's continuation, so fulfilling resumes that one
    // too; it must add nothing to the log.
    relay.fulfill("id");
    executor.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"kept:id"}));
}
