#pragma once

#include <chrono>
#include <memory>

namespace platform {

class Timer;

// Owns a scheduled timer: destroying or resetting the handle cancels it.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<Timer> timer);
    ~TimerHandle();

    TimerHandle(TimerHandle&& other) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

    // Cancelling on the timer's own executor means the callback never runs afterwards; from
    // another thread a callback already past its check may still run once.
    void cancel() noexcept;
    // True while the handle holds a timer it has not cancelled (fired one-shots included).
    bool isActive() const noexcept;
    std::chrono::nanoseconds tolerance() const noexcept;

private:
    std::shared_ptr<Timer> timer_;
};

} // namespace platform
