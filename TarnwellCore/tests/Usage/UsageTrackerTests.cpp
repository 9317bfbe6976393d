/*
 * Exercises the ways queued usage events leave the tracker: by count, by timer, when a reporter is
 * configured, and on request. A test records events through the fixture, then lets time and work
 * move by hand: the manual executor runs posted work and the manual clock moves only when
 * advanced. Batches end in a fake reporter, whose stored ids show what was sent, in which order
 * and how often. Because sends can be given a duration, the tests can also place events and flush
 * requests in the middle of a running send.
 */
#include "TarnwellCore/Sync/UsageTracker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/LogCapture.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

UsageTracker::Event event(std::string id)
{
    // Only the id varies, so two events built from the same id compare equal, which the first test
    // relies on.
    return UsageTracker::Event{.clientEventId = std::move(id),
                               .eventTs = 1'700'000'000'000,
                               .provider = "local",
                               .model = "whisper-small",
                               .tier = "",
                               .operation = "stt",
                               .audioSeconds = 1.5,
                               .latencyMs = 12};
}

// A reporter standing in for the service: records each batch it was handed, can fail, and can take
// its time on the manual clock like a slow server.
struct FakeReporter {
    // One successful send: the device id it carried and the event ids in the order they were
    // handed over.
    struct Batch {
        std::string deviceId;
        std::vector<std::string> ids;
    };

    std::vector<Batch> batches; // those that reached the "server", in arrival order
    bool failing = false;
    std::chrono::seconds sendTime{0};

    // The coroutine takes its arguments by value, so they live in its own frame across the sleep.
    // It reads the reporter through the pointer afterwards, so the reporter must outlive a send in
    // progress.
    static platform::Task<void> send(FakeReporter* self, std::string deviceId, std::vector<UsageTracker::Event> events)
    {
        co_await platform::sleepFor(self->sendTime);
        // Read after the sleep, so the flag's value at the end of the send decides the outcome.
        // Throwing here leaves the batch list untouched.
        if (self->failing) {
            throw std::runtime_error("server unreachable");
        }
        Batch batch{.deviceId = std::move(deviceId)};
        for (const auto& e : events) {
            batch.ids.push_back(e.clientEventId);
        }
        self->batches.push_back(std::move(batch));
    }

    UsageTracker::Reporter reporter()
    {
        // A plain lambda that only starts the static coroutine. Were it a coroutine itself, its
        // captured pointer would live in the lambda object, which could be gone when the send
        // resumes.
        return [this](std::string deviceId, std::vector<UsageTracker::Event> events) {
            return send(this, std::move(deviceId), std::move(events));
        };
    }

    std::vector<std::string> allSentIds() const
    {
        std::vector<std::string> ids;
        for (const auto& b : batches) {
            ids.insert(ids.end(), b.ids.begin(), b.ids.end());
        }
        return ids;
    }
};

// The upper bound is excluded: ids("e", 0, 3) gives e0, e1, e2, and an equal pair of bounds gives
// an empty list.
std::vector<std::string> ids(const std::string& prefix, int from, int to)
{
    std::vector<std::string> result;
    for (int i = from; i < to; ++i) {
        result.push_back(prefix + std::to_string(i));
    }
    return result;
}

class UsageTrackerTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so work already posted finishes while the
    // tracker, clock and reporter still exist. The reporter is declared last and would otherwise
    // go first.
    ~UsageTrackerTest() override { executor.runUntilIdle(); }

    void recordAll(const std::vector<std::string>& eventIds)
    {
        for (const auto& id : eventIds) {
            tracker.record(event(id));
        }
        // The executor runs after the last event is recorded, so work posted to it sees the whole
        // group and not a part of it.
        executor.runUntilIdle();
    }

    // The executor and the clock come before the tracker because its initializer uses both.
    platform::ManualExecutor executor;
    platform::ManualClock clock;
    UsageTracker tracker{clock, executor};
    FakeReporter server;
};

TEST_F(UsageTrackerTest, KeepsRecordedEventsInOrder)
{
    EXPECT_TRUE(tracker.queuedEvents().empty());
    tracker.record(event("a"));
    tracker.record(event("b"));
    const auto queued = tracker.queuedEvents();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0], event("a"));
    EXPECT_EQ(queued[1].clientEventId, "b");
}

TEST_F(UsageTrackerTest, TakesEventsFromManyThreadsWithoutLosingAny)
{
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) tracker.record(event(std::to_string(t) + "-" + std::to_string(i)));
        });
    }
    // Destroying a jthread joins it, so every writer has finished before the count is read.
    writers.clear();
    EXPECT_EQ(tracker.pendingCount(), static_cast<std::size_t>(threads * perThread));
}

TEST_F(UsageTrackerTest, EventsWaitForTheReporterAndGoOutTogetherOnceConfigured)
{
    recordAll(ids("e", 0, 25));
    // Twenty-five events are past the size trigger of twenty and ten minutes are past the timer,
    // yet without a reporter the queue just keeps them.
    clock.advance(10min);
    EXPECT_EQ(tracker.pendingCount(), 25u);

    const platform::LogCapture log;
    tracker.configure("mac-install", server.reporter());
    executor.runUntilIdle();
    EXPECT_TRUE(log.contains("usage tracker configured"));
    EXPECT_FALSE(log.contains("mac-install")) << "the device id may be a bearer token: never logged";
    // The backlog leaves as one batch of 25; it is not cut at the size trigger.
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].deviceId, "mac-install");
    EXPECT_EQ(server.batches[0].ids, ids("e", 0, 25));
    EXPECT_EQ(tracker.pendingCount(), 0u);
}

TEST_F(UsageTrackerTest, QuietPeriodSendsSixtySecondsAfterItsFirstEvent)
{
    tracker.configure("d", server.reporter());
    recordAll({"first"});
    clock.advance(30s);
    recordAll(ids("later", 0, 18)); // 19 in all: below the size trigger, and no new timer
    // The clock now stands 59 s after the first event, and the next second completes the 60. Had
    // the later events restarted the timer, the batch would come at 90 s instead.
    clock.advance(29s);
    EXPECT_TRUE(server.batches.empty());
    clock.advance(1s);
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].ids.size(), 19u);
    clock.advance(10min);
    EXPECT_EQ(server.batches.size(), 1u) << "nothing left, nothing scheduled";
}

TEST_F(UsageTrackerTest, TwentiethEventSendsAtOnceAndCancelsTheTimedFlush)
{
    tracker.configure("d", server.reporter());
    recordAll(ids("e", 0, 19));
    EXPECT_TRUE(server.batches.empty());
    recordAll({"e19"});
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].ids, ids("e", 0, 20));
    // Passes the point, 60 s after the first event, where the timer would have fired.
    clock.advance(2min);
    EXPECT_EQ(server.batches.size(), 1u);
}

TEST_F(UsageTrackerTest, FailedSendKeepsEveryEventUntilTheNextEventTriesAgain)
{
    tracker.configure("d", server.reporter());
    server.failing = true;
    const platform::LogCapture log;
    recordAll(ids("e", 0, 3));
    // Three events are under the size trigger, so it is the timer that makes this failing attempt.
    clock.advance(60s);
    EXPECT_EQ(tracker.pendingCount(), 3u);
    EXPECT_TRUE(log.contains("flush failed, 3 events retained: server unreachable"));

    server.failing = false;
    clock.advance(30min);
    EXPECT_TRUE(server.batches.empty()) << "no retry timer of its own";
    // The new event starts a fresh 60 s wait, and the batch then carries the three retained events
    // ahead of it, in recording order.
    recordAll({"e3"});
    clock.advance(60s);
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].ids, ids("e", 0, 4));
}

TEST_F(UsageTrackerTest, FlushTriggeredDuringASendWaitsForItAndSendsNothingTwice)
{
    tracker.configure("d", server.reporter());
    server.sendTime = 10s;
    recordAll(ids("a", 0, 20)); // first send starts and takes 10 s
    recordAll(ids("b", 0, 20)); // reaches the trigger again during that send
    clock.advance(5s);
    auto flush = platform::spawn(executor, tracker.flushNow(), clock); // asked for during the send too
    executor.runUntilIdle();
    // A batch is stored at the end of its send, so at 5 s nothing has arrived although the first
    // send is under way.
    EXPECT_TRUE(server.batches.empty());

    clock.advance(5s);
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].ids, ids("a", 0, 20));
    // The first send is over at 10 s, but the flush asked for at 5 s also covers the b events, so
    // it stays open until their send ends at 20 s.
    EXPECT_FALSE(flush.isDone());

    clock.advance(10s);
    ASSERT_EQ(server.batches.size(), 2u) << "one more flush for everything asked meanwhile";
    EXPECT_EQ(server.batches[1].ids, ids("b", 0, 20));
    EXPECT_TRUE(flush.isDone());
    clock.advance(10min);
    // Twenty a events plus twenty b events; a resend of either group would push the total above
    // 40.
    EXPECT_EQ(server.allSentIds().size(), 40u);
    EXPECT_EQ(tracker.pendingCount(), 0u);
}

TEST_F(UsageTrackerTest, EventsRecordedDuringASuccessfulSendStayQueuedBehindIt)
{
    tracker.configure("d", server.reporter());
    server.sendTime = 10s;
    recordAll(ids("a", 0, 3));
    auto flush = platform::spawn(executor, tracker.flushNow(), clock);
    executor.runUntilIdle();
    clock.advance(4s);
    recordAll(ids("b", 0, 2)); // below the trigger: a timed flush 60 s from now
    // Completes the 10 s send. Success removes what that send carried, so the two events recorded
    // at 4 s must still be queued.
    clock.advance(6s);
    ASSERT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.batches[0].ids, ids("a", 0, 3));
    EXPECT_EQ(tracker.pendingCount(), 2u);
    EXPECT_TRUE(flush.isDone());
    // The b events came at 4 s, so their timer fires at 64 s: 54 s from now, plus 10 s for the
    // send itself.
    clock.advance(54s + 10s);
    ASSERT_EQ(server.batches.size(), 2u);
    EXPECT_EQ(server.batches[1].ids, ids("b", 0, 2));
}

TEST_F(UsageTrackerTest, FlushNowSendsAtOnceAndReplacesThePendingTimer)
{
    tracker.configure("d", server.reporter());
    recordAll(ids("e", 0, 2));
    auto flush = platform::spawn(executor, tracker.flushNow(), clock);
    executor.runUntilIdle();
    EXPECT_TRUE(flush.isDone());
    ASSERT_EQ(server.batches.size(), 1u);
    // The timer started by the first event would fire in this minute; a second batch would mean it
    // had survived the flush.
    clock.advance(60s);
    EXPECT_EQ(server.batches.size(), 1u);
}

} // namespace
} // namespace tarnwell
