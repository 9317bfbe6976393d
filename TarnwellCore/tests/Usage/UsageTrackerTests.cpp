#include "TarnwellCore/Sync/UsageTracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

UsageTracker::Event event(std::string id) {
    return UsageTracker::Event{.clientEventId = std::move(id),
                               .eventTs = 1'700'000'000'000,
                               .provider = "local",
                               .model = "whisper-small",
                               .tier = "",
                               .operation = "stt",
                               .audioSeconds = 1.5,
                               .latencyMs = 12};
}

TEST(UsageTracker, KeepsRecordedEventsInOrder) {
    UsageTracker tracker;
    EXPECT_TRUE(tracker.queuedEvents().empty());
    tracker.record(event("a"));
    tracker.record(event("b"));
    const auto queued = tracker.queuedEvents();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0], event("a"));
    EXPECT_EQ(queued[1].clientEventId, "b");
}

TEST(UsageTracker, TakesEventsFromManyThreadsWithoutLosingAny) {
    UsageTracker tracker;
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&tracker, t] {
            for (int i = 0; i < perThread; ++i) tracker.record(event(std::to_string(t) + "-" + std::to_string(i)));
        });
    }
    writers.clear();
    EXPECT_EQ(tracker.queuedEvents().size(), static_cast<std::size_t>(threads * perThread));
}

} // namespace
} // namespace tarnwell
