#pragma once

#include "Platform/Runtime/Timer.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Pending timers in deadline order (ties in scheduling order). Not locked: each clock guards its own.
class TimerQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void add(TimePoint deadline, std::shared_ptr<Timer> timer);
    // Removes the earliest live timer due at or before `now`; a repeating one goes back one
    // interval after its deadline. Cancelled timers are dropped on the way.
    std::optional<std::pair<TimePoint, std::shared_ptr<Timer>>> popDue(TimePoint now);
    std::optional<TimePoint> nextDeadline();
    // Timers neither fired (one-shots) nor cancelled.
    std::size_t liveCount() const;
    void clear();

private:
    struct Entry {
        TimePoint deadline;
        std::uint64_t sequence;
        std::shared_ptr<Timer> timer;
        // Heap order: the earliest deadline on top, ties by scheduling order.
        bool operator<(const Entry& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };

    void dropCancelled();

    std::vector<Entry> entries_; // a heap
    std::uint64_t nextSequence_ = 0;
};

} // namespace platform
