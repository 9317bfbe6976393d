#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"

namespace tarnwell {

// The one queue of usage events, one per metered engine call (speech, clean-up). Engines record
// without waiting for the network; batches go to the service through a reporter that the
// application installs: 60 s after the first event of a quiet period, or at once when 20 events
// wait. A failed send keeps every event for the next attempt, which the next recorded event,
// configure() or flushNow() starts. Nothing is persisted.
//
// At most one flush sends at a time: a flush triggered while another is sending runs after it, so
// no event is sent twice. Any thread may call every member.
class UsageTracker {
public:
    struct Event {
        std::string clientEventId;
        std::int64_t eventTs = 0; // milliseconds since 1970-01-01 UTC
        std::string provider;
        std::string model;
        std::string tier;
        std::string operation;
        std::optional<int> inputTokens;
        std::optional<int> outputTokens;
        std::optional<double> audioSeconds;
        std::optional<std::int64_t> latencyMs;
        std::optional<std::string> recordId;

        bool operator==(const Event&) const = default;
    };

    // Sends one batch for the device id; throws to keep the batch queued.
    using Reporter = std::function<platform::Task<void>(std::string deviceId, std::vector<Event> events)>;

    static constexpr std::chrono::seconds defaultFlushInterval{60};
    static constexpr std::size_t defaultSizeTrigger = 20;

    // The one tracker of the process, made on first use: system clock, shared thread pool.
    static UsageTracker& shared();

    // A token count as a reply gave it, clamped to what an event holds (0 to INT_MAX), so that
    // hostile numbers neither wrap nor overflow; absent stays absent.
    static std::optional<int> tokenCount(std::optional<std::int64_t> reported);
    // The sum of two reported counts, clamped the same way; absent when both are.
    static std::optional<int> tokenSum(std::optional<std::int64_t> first, std::optional<std::int64_t> second);

    // On the system clock and the shared thread pool.
    UsageTracker();
    // Timed flushes run on `clock`; flushes run on `executor`, which must queue its work rather than
    // run it inside post(). Both must outlive the tracker.
    UsageTracker(platform::Clock& clock, platform::Executor& executor,
                 platform::Clock::Duration flushInterval = defaultFlushInterval,
                 std::size_t sizeTrigger = defaultSizeTrigger);
    ~UsageTracker();
    UsageTracker(const UsageTracker&) = delete;
    UsageTracker& operator=(const UsageTracker&) = delete;

    // Replaces the device id (initially "unknown") and the reporter; queued events go out at once.
    void configure(std::string deviceId, Reporter reporter);

    // Appends the event; flushes at once when the queue has reached the size trigger, otherwise
    // starts the flush interval unless a timed flush is already pending. Never fails.
    void record(Event event);

    // Cancels a pending timed flush and flushes; ends when that flush has ended (after the one in
    // flight, when one is sending). Never throws a reporter's error.
    platform::Task<void> flushNow();

    std::size_t pendingCount() const;
    // The events recorded and not yet sent, oldest first.
    std::vector<Event> queuedEvents() const;

private:
    struct State;

    std::shared_ptr<State> state_;
};

void to_json(nlohmann::ordered_json& json, const UsageTracker::Event& event);
void from_json(const nlohmann::json& json, UsageTracker::Event& event);

} // namespace tarnwell
