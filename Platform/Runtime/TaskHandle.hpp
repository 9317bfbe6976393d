#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/CancellableWait.hpp"
#include "Platform/Runtime/detail/SpawnState.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <memory>
#include <utility>

namespace platform {

namespace detail {

// Suspends until a spawned task ends, or the waiting task is cancelled.
template <class T>
class CompletionAwaiter {
public:
    explicit CompletionAwaiter(std::shared_ptr<SpawnState<T>> state) : state_(std::move(state)) {}

    bool await_ready() const { return state_->isDone(); }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        const TaskContext& context = handle.promise().context;
        if (!wait_.admit(context)) {
            return false;
        }
        auto waiter = wait_.arm(handle, context);
        state_->addWaiter(waiter);
        return waiter->suspend();
    }

    T await_resume()
    {
        wait_.end();
        return state_->read();
    }

private:
    std::shared_ptr<SpawnState<T>> state_;
    CancellableWait<CancellableWakeup> wait_;
};

} // namespace detail

// A detached task started by spawn(). Dropping the handle does not cancel the task.
template <class T>
class TaskHandle {
public:
    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    void cancel() const noexcept { state_->stopSource().request_stop(); }
    bool isCancelled() const noexcept { return state_->stopSource().stop_requested(); }
    bool isDone() const { return state_->isDone(); }

    // co_await handle.value(): the task's value or exception. Cancelling the waiting task ends the
    // wait with CancellationError but leaves the spawned task running. T is copied when copyable
    // (any number of readers), moved otherwise (one reader).
    Task<T> value() const { return awaitValue(state_); }

    // Blocks the calling thread until the task ends. Never call it on the task's own executor.
    T get() const { return state_->waitAndRead(); }

private:
    static Task<T> awaitValue(std::shared_ptr<detail::SpawnState<T>> state)
    {
        co_return co_await detail::CompletionAwaiter<T>(std::move(state));
    }

    std::shared_ptr<detail::SpawnState<T>> state_;
};

} // namespace platform
