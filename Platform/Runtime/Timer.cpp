/*
 * Fires a timer by posting a job that shares ownership of it, so the timer lives until that job is
 * gone.
 */
#include "Platform/Runtime/Timer.hpp"

#include <utility>

namespace platform {

Timer::Timer(Duration interval, Duration tolerance, Executor& executor, std::function<void()> callback)
    : interval_(interval), tolerance_(tolerance), executor_(executor), callback_(std::move(callback))
{
}

void Timer::fire()
{
    executor_.post([self = shared_from_this()] {
        if (!self->isCancelled()) {
            self->callback_();
        }
    });
}

} // namespace platform
