#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Collects one event per metered engine call (speech, clean-up) for the service's usage report.
// Recording never blocks on the network and never fails; any thread may record.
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

    // The one tracker of the process, made on first use.
    static UsageTracker& shared();

    UsageTracker() = default;
    UsageTracker(const UsageTracker&) = delete;
    UsageTracker& operator=(const UsageTracker&) = delete;

    // Appends the event to the queue; the caller continues once the tracker holds it.
    void record(Event event);

    // The events recorded and not yet sent, oldest first.
    std::vector<Event> queuedEvents() const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> queue_;
};

} // namespace tarnwell
