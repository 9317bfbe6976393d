#include "TarnwellCore/Sync/UsageTracker.hpp"

namespace tarnwell {

UsageTracker& UsageTracker::shared() {
    static UsageTracker tracker;
    return tracker;
}

void UsageTracker::record(Event event) {
    const std::lock_guard guard(mutex_);
    queue_.push_back(std::move(event));
}

std::vector<UsageTracker::Event> UsageTracker::queuedEvents() const {
    const std::lock_guard guard(mutex_);
    return queue_;
}

} // namespace tarnwell
