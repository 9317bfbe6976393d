#pragma once

#include "Platform/Runtime/Clock.hpp"

#include <chrono>
#include <mutex>
#include <optional>

namespace tarnwell {

// Thins a stream of progress figures down to what a screen needs: the first figure, then one per
// interval, and always the finished one (1 or more). Safe to call from any thread.
class ProgressThrottle {
public:
    // About ten figures a second.
    static constexpr std::chrono::milliseconds interval{100};

    explicit ProgressThrottle(platform::Clock& clock) : clock_(clock) {}

    // Whether `fraction` should be published; counts it as published when it should.
    bool admit(std::optional<double> fraction)
    {
        const auto now = clock_.now();
        const std::lock_guard lock(mutex_);
        const bool finished = fraction && *fraction >= 1.0;
        if (last_ && now - *last_ < interval && !finished) {
            return false;
        }
        last_ = now;
        return true;
    }

private:
    platform::Clock& clock_;
    std::mutex mutex_;
    std::optional<platform::Clock::TimePoint> last_;
};

} // namespace tarnwell
