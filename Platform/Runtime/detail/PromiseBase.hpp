#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TaskContext.hpp"

#include <atomic>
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
        // An exception means it did not suspend; the body goes on here.
        try {
            return inner.await_suspend(handle);
        } catch (...) {
            currentPromise() = promise;
            throw;
        }
    }

    decltype(auto) await_resume()
    {
        currentPromise() = promise;
        return inner.await_resume();
    }
};

// Shared by every coroutine type of the runtime: the context, and the parent to resume at the end.
//
// A parent starts its child by resuming it from inside await_suspend. If the child ends before
// that call returns, the parent simply does not suspend; otherwise the child resumes the parent
// when it ends. The handshake flag decides which case happened, even when the child ends on
// another thread meanwhile. Unlike symmetric transfer, this keeps the stack flat without relying
// on the compiler turning transfers into tail calls (it does not in sanitizer builds).
class PromiseBase {
public:
    TaskContext context;

    // Runs `self` (this promise's coroutine) as a child of `parent` until it first suspends or ends;
    // true when it ended, in which case the parent must not suspend.
    bool startAsChildOf(std::coroutine_handle<> self, std::coroutine_handle<> parent, const TaskContext& parentContext);

    // At the final suspension: what to resume next.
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
    std::atomic<bool> handshake_{false}; // set first by the child's end or by the parent's suspension
};

// initial_suspend of every runtime coroutine: lazy start, and marks the body as running.
struct InitialAwaiter {
    PromiseBase* promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { currentPromise() = promise; }
};

} // namespace platform::detail
