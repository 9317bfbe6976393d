#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/CancellableWait.hpp"
#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

namespace detail {

template <class T>
struct ContinuationState : CancellableWakeup {
    using CancellableWakeup::CancellableWakeup;
    Outcome<T> outcome;
};

} // namespace detail

// The resuming side of withContinuation(): copyable, usable from any thread. Only the first
// resume counts; later ones (and any after the waiting task was cancelled) return false.
template <class T>
class Continuation {
public:
    explicit Continuation(std::shared_ptr<detail::ContinuationState<T>> state) : state_(std::move(state)) {}

    template <class U = T>
    requires(!std::is_void_v<U>) bool resume(U value) const
    {
        return finish([&](auto& outcome) { outcome.setValue(std::move(value)); });
    }

    template <class U = T>
    requires std::is_void_v<U>
    bool resume() const
    {
        return finish([](auto& outcome) { outcome.setValue(); });
    }

    bool resumeThrowing(std::exception_ptr error) const
    {
        return finish([&](auto& outcome) { outcome.setException(std::move(error)); });
    }

private:
    template <class Set>
    bool finish(Set set) const
    {
        if (!state_->claim()) {
            return false;
        }
        set(state_->outcome);
        state_->release();
        return true;
    }

    std::shared_ptr<detail::ContinuationState<T>> state_;
};

namespace detail {

// Suspends until the continuation handed to `start` is resumed, or the task is cancelled.
template <class T, class Start>
class ContinuationAwaiter {
public:
    explicit ContinuationAwaiter(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        const TaskContext& context = handle.promise().context;
        if (!wait_.admit(context)) {
            return false;
        }
        auto state = wait_.arm(handle, context);
        try {
            start_(Continuation<T>(state));
        } catch (...) {
            wait_.abandon();
            throw;
        }
        return state->suspend();
    }

    T await_resume() { return wait_.end()->outcome.take(); }

private:
    Start start_;
    CancellableWait<ContinuationState<T>> wait_;
};

} // namespace detail

// co_await withContinuation<T>(start): calls start(continuation) and suspends until something
// resumes the continuation (from any thread; the task goes on on its own executor), which may
// happen before start returns. Cancelling the task ends the wait at once with CancellationError;
// `start` should then let its callback find out through resume() returning false.
//     auto key = co_await withContinuation<Key>([&monitor](Continuation<Key> next) {
//         monitor.onNextKey([next](Key k) { next.resume(k); });
//     });
template <class T, class Start>
detail::ContinuationAwaiter<T, std::decay_t<Start>> withContinuation(Start&& start)
{
    return detail::ContinuationAwaiter<T, std::decay_t<Start>>(std::forward<Start>(start));
}

} // namespace platform
