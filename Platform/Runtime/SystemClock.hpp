#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/TimerQueue.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// The real clocks; timers are dispatched by a thread of the clock's own.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    // The process-wide clock; never destroyed.
    static SystemClock& shared();

    TimePoint now() const override;
    WallTimePoint wallNow() const override;

protected:
    void add(TimePoint deadline, std::shared_ptr<Timer> timer) override;

private:
    void dispatchLoop();

    std::mutex mutex_;
    std::condition_variable changed_;
    TimerQueue timers_;
    bool stopping_ = false;
    std::thread dispatcher_;
};

} // namespace platform
