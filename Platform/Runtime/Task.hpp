#pragma once

#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/DetachedCoroutine.hpp"
#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/PromiseBase.hpp"

#include <cassert>
#include <coroutine>
#include <exception>
#include <utility>

namespace platform {

template <class T = void>
class Task;

namespace detail {

template <class T>
class TaskPromiseStorage : public PromiseBase {
public:
    template <class U = T>
    void return_value(U&& value)
    {
        outcome.setValue(std::forward<U>(value));
    }
    Outcome<T> outcome;
};

template <>
class TaskPromiseStorage<void> : public PromiseBase {
public:
    void return_void() noexcept { outcome.setValue(); }
    Outcome<void> outcome;
};

template <class T>
class TaskPromise final : public TaskPromiseStorage<T> {
public:
    Task<T> get_return_object() noexcept;
    InitialAwaiter initial_suspend() noexcept { return {this}; }
    auto final_suspend() noexcept
    {
        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<TaskPromise> handle) const noexcept
            {
                return handle.promise().finish();
            }
            void await_resume() const noexcept {}
        };
        return FinalAwaiter{};
    }
    void unhandled_exception() noexcept { this->outcome.setException(std::current_exception()); }
};

} // namespace detail

// A lazy coroutine: nothing runs until it is awaited (it then runs in the awaiting task's context,
// sharing its executor, clock and cancellation) or spawned. Values and exceptions reach the
// awaiter. Take parameters by value: a lazy task may outlive the caller's temporaries, and a lambda
// coroutine's captures live in the lambda, not in the task.
//
// g++ 12 miscompiles a closure or aggregate with owning members (a lambda capturing a std::string
// or shared_ptr, `Request{.url = ...}`) initialised in place inside a co_await expression: it is
// built at one address and moved and destroyed at another. Values returned by functions and
// classes with constructors are fine. Build such values as named locals first, then co_await:
//     auto work = [path] { return readFile(path); };
//     auto bytes = co_await runBlocking(pool, std::move(work));
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using ValueType = T;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { destroy(); }

    auto operator co_await() && noexcept { return Awaiter{handle_}; }
    auto operator co_await() & noexcept { return Awaiter{handle_}; }

private:
    friend class detail::TaskPromise<T>;

    struct Awaiter {
        std::coroutine_handle<promise_type> child;

        bool await_ready() const noexcept { return false; }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> parent) const
        {
            assert(child && !child.done() && "a task can be awaited once");
            return !child.promise().startAsChildOf(child, parent, parent.promise().context);
        }
        T await_resume() const { return child.promise().outcome.take(); }
    };

    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    void destroy() noexcept
    {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

namespace detail {

// Runs `task` to its end as a self-owning coroutine and hands the outcome to `sink`.
template <class T, class Sink>
DetachedCoroutine runDetached(Task<T> task, Sink sink)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.setValue();
        } else {
            outcome.setValue(co_await std::move(task));
        }
    } catch (...) {
        outcome.setException(std::current_exception());
    }
    sink(std::move(outcome));
}

} // namespace detail

} // namespace platform
