#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <coroutine>

namespace platform {

namespace detail {

struct ResumeOnAwaiter {
    Executor& executor;

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) const
    {
        handle.promise().context.executor = &executor;
        executor.post([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace detail

// co_await resumeOn(executor): the rest of the task (its sleeps and awaits included) runs there.
// When the task ends, an awaiting parent still resumes on its own executor.
inline detail::ResumeOnAwaiter resumeOn(Executor& executor)
{
    return detail::ResumeOnAwaiter{executor};
}

} // namespace platform
