#pragma once

#include "Platform/Runtime/Executor.hpp"

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace platform::detail {

// A suspended coroutine waiting for the first of several events (completion, timer, cancellation).
// The first claim() decides the outcome; the coroutine resumes on its executor only once both the
// winner has released it and await_suspend has finished, so no event can resume a half-suspended
// frame. Held by shared_ptr so that late losers touch only this object, never the frame.
class Wakeup {
public:
    Wakeup(std::coroutine_handle<> handle, Executor& executor) noexcept : handle_(handle), executor_(executor) {}

    // True for the first caller only.
    bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
    bool isClaimed() const noexcept { return claimed_.load(std::memory_order_acquire); }
    // By the winner of claim(), after writing the outcome.
    void release();
    // The last step of await_suspend: false when already released (the caller then does not suspend).
    bool suspend() noexcept { return pending_.fetch_sub(1, std::memory_order_acq_rel) != 1; }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<int> pending_{2};
    std::coroutine_handle<> handle_;
    Executor& executor_;
};

// A wakeup that cancellation may claim too; `cancelled` tells the resumed coroutine who won.
struct CancellableWakeup : Wakeup {
    using Wakeup::Wakeup;

    void cancel()
    {
        if (claim()) {
            cancelled = true;
            release();
        }
    }

    bool cancelled = false; // written by the winning claim before release()
};

// Runs a callback when a stop token is triggered (at once if it already was); held by pointer so
// that awaiters stay movable until they suspend.
using CancelLink = std::unique_ptr<std::stop_callback<std::function<void()>>>;

inline CancelLink linkCancellation(const std::stop_token& token, std::function<void()> onStop)
{
    return std::make_unique<std::stop_callback<std::function<void()>>>(token, std::move(onStop));
}

} // namespace platform::detail
