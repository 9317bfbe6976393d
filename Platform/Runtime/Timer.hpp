#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// One scheduled timer, shared by the clock that fires it and the TimerHandle that may cancel it.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Duration = std::chrono::nanoseconds;

    // `interval` zero makes a one-shot timer. The tolerance is kept for callers that read it;
    // the clocks here fire at the deadline.
    Timer(Duration interval, Duration tolerance, Executor& executor, std::function<void()> callback);

    Duration interval() const { return interval_; }
    Duration tolerance() const { return tolerance_; }
    bool repeats() const { return interval_ > Duration::zero(); }
    Executor& executor() const { return executor_; }

    // Posts the callback to the timer's executor. The job re-checks cancellation, so a cancel
    // between the deadline and the executor's turn still wins.
    void fire();

    void cancel() noexcept { cancelled_.store(true); }
    bool isCancelled() const noexcept { return cancelled_.load(); }

private:
    Duration interval_;
    Duration tolerance_;
    Executor& executor_;
    std::function<void()> callback_;
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
