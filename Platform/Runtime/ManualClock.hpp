#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/TimerQueue.hpp"

#include <condition_variable>
#include <mutex>

namespace platform {

// A clock that moves only when a test says so.
class ManualClock final : public Clock {
public:
    // Wall time starts at Monday 2025-01-06 00:00:00 UTC unless given.
    ManualClock();
    explicit ManualClock(WallTimePoint wallStart);

    TimePoint now() const override;
    WallTimePoint wallNow() const override;
    // Sets the wall time from now on; monotonic time is unaffected and advance() moves both.
    void setWallNow(WallTimePoint wall);

    // Moves time forward by `delta`, firing due timers one by one in deadline order with now()
    // set to each deadline. A timer whose executor is a ManualExecutor is run there at once
    // (runUntilIdle), so timers that its work schedules inside the window fire in order too.
    void advance(Duration delta);
    // Fires timers already due without moving time.
    void fireDue();
    std::size_t pendingTimers() const;
    // Blocks until at least `count` timers are pending: for tests whose tasks schedule from other threads.
    void waitForPendingTimers(std::size_t count) const;

protected:
    void add(TimePoint deadline, std::shared_ptr<Timer> timer) override;

private:
    void advanceTo(TimePoint target);

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    TimerQueue timers_;
    TimePoint now_{};
    WallTimePoint wallAtZero_;
};

} // namespace platform
