#include "Platform/Runtime/SystemClock.hpp"

#include "Platform/Runtime/Timer.hpp"

#include <memory>
#include <utility>

namespace platform {

SystemClock::SystemClock() : dispatcher_([this] { dispatchLoop(); }) {}

SystemClock::~SystemClock()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    dispatcher_.join();
}

SystemClock& SystemClock::shared()
{
    // Never destroyed, like the shared blocking pool: work still in flight there at exit (an HTTP
    // transfer reading its deadline) must not meet a clock that static destruction took away.
    static SystemClock* const clock = std::make_unique<SystemClock>().release();
    return *clock;
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTimePoint SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

void SystemClock::add(TimePoint deadline, std::shared_ptr<Timer> timer)
{
    const std::lock_guard lock(mutex_);
    timers_.add(deadline, std::move(timer));
    changed_.notify_all();
}

void SystemClock::dispatchLoop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (auto due = timers_.popDue(now())) {
            // Post outside the lock: an executor may run the callback inline, and it may schedule.
            lock.unlock();
            due->second->fire();
            lock.lock();
            continue;
        }
        if (const auto next = timers_.nextDeadline()) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
    timers_.clear();
}

} // namespace platform
