#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskContext.hpp"

#include <coroutine>
#include <utility>

namespace platform::detail {

class PromiseBase;

// The promise whose coroutine body runs on this thread right now. Set whenever a task resumes,
// cleared whenever it suspends, so plain functions can ask isCancelled().
PromiseBase*& currentPromise() noexcept;

template <class A>
decltype(auto) awaiterOf(A&& awaitable)
{
    if constexpr (requires { std::forward<A>(awaitable).operator co_await(); }) {
        return std::forward<A>(awaitable).operator co_await();
    } else {
        return std::forward<A>(awaitable);
    }
}

// Wraps every co_await inside a task to keep currentPromise() right across suspensions.
template <class Awaiter>
struct TrackedAwaiter {
    Awaiter inner;
    PromiseBase* promise;

    bool await_ready() { return inner.await_ready(); }

    template <class P>
    auto await_suspend(std::coroutine_handle<P> handle)
    {
        currentPromise() = nullptr;
        // Once inner has suspended, another thread may already own the frame: touch nothing after.
        return inner.await_suspend(handle);
    }

    decltype(auto) await_resume()
    {
        currentPromise() = promise;
        return inner.await_resume();
    }
};

// Shared by every coroutine type of the runtime: the context, and the parent to resume at the end.
class PromiseBase {
public:
    TaskContext context;

    void setContinuation(std::coroutine_handle<> parent, Executor* parentExecutor) noexcept
    {
        continuation_ = parent;
        continuationExecutor_ = parentExecutor;
    }

    // At the final suspension: the parent to transfer to, or a no-op when the parent must resume
    // on another executor (this task hopped away with resumeOn) and was posted there.
    std::coroutine_handle<> finish() noexcept;

    template <class A>
    auto await_transform(A&& awaitable)
    {
        using Awaiter = decltype(awaiterOf(std::forward<A>(awaitable)));
        return TrackedAwaiter<Awaiter>{awaiterOf(std::forward<A>(awaitable)), this};
    }

private:
    std::coroutine_handle<> continuation_;
    Executor* continuationExecutor_ = nullptr;
};

// initial_suspend of every runtime coroutine: lazy start, and marks the body as running.
struct InitialAwaiter {
    PromiseBase* promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { currentPromise() = promise; }
};

} // namespace platform::detail
