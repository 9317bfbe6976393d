#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/detail/PromiseBase.hpp"

#include <coroutine>
#include <exception>
#include <utility>

namespace platform::detail {

// A coroutine that owns itself once started and frees its frame when it ends. Before start() it
// is owned by this object, so one that never starts is simply destroyed.
class DetachedCoroutine {
public:
    struct promise_type : PromiseBase {
        DetachedCoroutine get_return_object() noexcept
        {
            return DetachedCoroutine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        InitialAwaiter initial_suspend() noexcept { return {this}; }
        auto final_suspend() noexcept
        {
            struct SelfDestroy {
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<> handle) const noexcept
                {
                    currentPromise() = nullptr;
                    handle.destroy();
                }
                void await_resume() const noexcept {}
            };
            return SelfDestroy{};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };

    DetachedCoroutine(DetachedCoroutine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    DetachedCoroutine& operator=(DetachedCoroutine&&) = delete;
    ~DetachedCoroutine()
    {
        if (handle_) {
            handle_.destroy();
        }
    }

    // Runs the first step later, on the context's executor.
    void start(const TaskContext& context) &&
    {
        const auto handle = release(context);
        context.executor->post([handle] { handle.resume(); });
    }
    // Runs the first step now, on the calling thread (which must be the context's executor).
    void startInline(const TaskContext& context) && { release(context).resume(); }

private:
    explicit DetachedCoroutine(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    std::coroutine_handle<> release(const TaskContext& context)
    {
        handle_.promise().context = context;
        return std::exchange(handle_, {});
    }

    std::coroutine_handle<promise_type> handle_;
};

} // namespace platform::detail
