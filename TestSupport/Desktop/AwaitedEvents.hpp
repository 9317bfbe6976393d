#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace desktop_test {

// Events from other threads (key presses seen, hotkey pushes), in their order, awaited with a
// bound.
template <class Event>
class AwaitedEvents {
public:
    static constexpr std::chrono::milliseconds defaultLimit{10'000};

    void add(Event event)
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Waits until an event satisfies `matches` (or the bound passed); true when one did.
    template <class Predicate>
    bool waitUntil(Predicate matches, std::chrono::milliseconds limit = defaultLimit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return std::ranges::any_of(events_, matches); });
    }

    // Waits until `event` arrived (or the bound passed); true when it did.
    bool waitFor(const Event& event, std::chrono::milliseconds limit = defaultLimit)
    {
        return waitUntil([&](const Event& arrived) { return arrived == event; }, limit);
    }

    std::vector<Event> all()
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

} // namespace desktop_test
