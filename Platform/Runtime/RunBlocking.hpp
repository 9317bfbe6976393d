#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/CancellableWait.hpp"
#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace platform {

namespace detail {

template <class F>
auto invokeBlocking(F& fn, const std::stop_token& token)
{
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        return fn(token);
    } else {
        return fn();
    }
}

template <class F>
using BlockingResult = decltype(invokeBlocking(std::declval<F&>(), std::declval<const std::stop_token&>()));

// Suspends while fn runs on the pool; resumes with its outcome, or at once on cancellation.
template <class F>
class RunBlockingAwaiter {
public:
    using Result = BlockingResult<F>;

    RunBlockingAwaiter(Executor& pool, F fn) : pool_(pool), fn_(std::make_shared<F>(std::move(fn))) {}

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        const TaskContext& context = handle.promise().context;
        if (!wait_.admit(context)) {
            return false;
        }
        auto state = wait_.arm(handle, context);
        pool_.post([state, fn = fn_, token = context.stopToken] {
            Outcome<Result> outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    invokeBlocking(*fn, token);
                    outcome.setValue();
                } else {
                    outcome.setValue(invokeBlocking(*fn, token));
                }
            } catch (...) {
                outcome.setException(std::current_exception());
            }
            if (state->claim()) {
                state->outcome = std::move(outcome);
                state->release();
            }
        });
        return state->suspend();
    }

    Result await_resume() { return wait_.end()->outcome.take(); }

private:
    struct State : CancellableWakeup {
        using CancellableWakeup::CancellableWakeup;
        Outcome<Result> outcome;
    };

    Executor& pool_;
    std::shared_ptr<F> fn_;
    CancellableWait<State> wait_;
};

} // namespace detail

// co_await runBlocking(pool, fn): runs fn() (or fn(stopToken)) on `pool` and resumes on the
// task's executor with its result or exception. Cancellation ends the wait at once with
// CancellationError while fn keeps running to its end, so fn must own what it touches (capture by
// value); the stop token lets it end early. A task already cancelled does not start fn.
template <class F>
detail::RunBlockingAwaiter<std::decay_t<F>> runBlocking(Executor& pool, F&& fn)
{
    return detail::RunBlockingAwaiter<std::decay_t<F>>(pool, std::forward<F>(fn));
}

} // namespace platform
