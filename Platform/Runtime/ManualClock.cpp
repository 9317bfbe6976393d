/*
 * Holds monotonic time as a stored value and derives wall time from it by an offset. advance() and
 * fireDue() both end in advanceTo(), which takes due timers one at a time and fires them.
 */
#include "Platform/Runtime/ManualClock.hpp"

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Timer.hpp"

#include <utility>

namespace platform {

namespace {

constexpr auto defaultWallStart = std::chrono::sys_days{std::chrono::year{2025} / 1 / 6};

} // namespace

ManualClock::ManualClock() : ManualClock(WallTimePoint{defaultWallStart}) {}

ManualClock::ManualClock(WallTimePoint wallStart) : wallAtZero_(wallStart) {}

Clock::TimePoint ManualClock::now() const
{
    const std::lock_guard lock(mutex_);
    return now_;
}

Clock::WallTimePoint ManualClock::wallNow() const
{
    const std::lock_guard lock(mutex_);
    return wallAtZero_ + std::chrono::duration_cast<WallTimePoint::duration>(now_.time_since_epoch());
}

void ManualClock::setWallNow(WallTimePoint wall)
{
    const std::lock_guard lock(mutex_);
    // Stores the wall time that belongs to monotonic zero: at now_ = 10 s, setting 12:00:00 stores
    // 11:59:50, and 5 s later wallNow() gives 12:00:05.
    wallAtZero_ = wall - std::chrono::duration_cast<WallTimePoint::duration>(now_.time_since_epoch());
}

void ManualClock::advance(Duration delta)
{
    advanceTo(now() + delta);
}

void ManualClock::fireDue()
{
    advanceTo(now());
}

std::size_t ManualClock::pendingTimers() const
{
    const std::lock_guard lock(mutex_);
    return timers_.liveCount();
}

void ManualClock::waitForPendingTimers(std::size_t count) const
{
    std::unique_lock lock(mutex_);
    added_.wait(lock, [&] { return timers_.liveCount() >= count; });
}

void ManualClock::add(TimePoint deadline, std::shared_ptr<Timer> timer)
{
    const std::lock_guard lock(mutex_);
    timers_.add(deadline, std::move(timer));
    added_.notify_all();
}

void ManualClock::advanceTo(TimePoint target)
{
    for (;;) {
        std::shared_ptr<Timer> timer;
        {
            const std::lock_guard lock(mutex_);
            auto due = timers_.popDue(target);
            if (!due) {
                // Never steps back: work run by a timer may already have advanced the clock past
                // this target.
                if (target > now_) {
                    now_ = target;
                }
                return;
            }
            // An overdue timer fires at the present time, not at its earlier deadline.
            if (due->first > now_) {
                now_ = due->first;
            }
            timer = std::move(due->second);
        }
        // Fired with the mutex released, since the callback may run right here and read the clock
        // or schedule timers.
        timer->fire();
        if (auto* manual = dynamic_cast<ManualExecutor*>(&timer->executor())) {
            manual->runUntilIdle();
        }
    }
}

} // namespace platform
