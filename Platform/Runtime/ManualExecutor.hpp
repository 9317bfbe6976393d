#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Queues work until a test runs it; posting is thread-safe, running happens on the caller.
class ManualExecutor final : public Executor {
public:
    void post(Work work) override;

    // Runs the oldest queued item; false when the queue was empty.
    bool runOne();
    // Runs work, including work posted meanwhile, until the queue is empty; returns the count run.
    std::size_t runUntilIdle();
    // Runs work until `done()` holds, waiting for work posted from other threads while idle.
    void runUntil(const std::function<bool()>& done);
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
};

} // namespace platform
