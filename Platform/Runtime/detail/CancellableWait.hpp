#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <memory>
#include <utility>

namespace platform::detail {

// The cancellation prologue and epilogue that every suspending awaiter shares. `State` is a
// CancellableWakeup (or derives from one) constructed from the coroutine and its executor.
template <class State>
class CancellableWait {
public:
    // False when the task is already cancelled: the awaiter must not suspend, and end() throws.
    bool admit(const TaskContext& context) noexcept
    {
        cancelledEarly_ = context.stopToken.stop_requested();
        return !cancelledEarly_;
    }

    // The state that will wake the coroutine; cancelling the task runs `onCancel` on it and then
    // claims the wake-up (at once if the task was cancelled meanwhile).
    template <class OnCancel>
    std::shared_ptr<State> arm(std::coroutine_handle<> handle, const TaskContext& context, OnCancel onCancel)
    {
        state_ = std::make_shared<State>(handle, *context.executor);
        cancelLink_ = linkCancellation(context.stopToken, [state = state_, onCancel = std::move(onCancel)] {
            onCancel(*state);
            state->cancel();
        });
        return state_;
    }

    std::shared_ptr<State> arm(std::coroutine_handle<> handle, const TaskContext& context)
    {
        return arm(handle, context, [](State&) {});
    }

    // For a wait whose start failed after arm(): nothing may resume it any more.
    void abandon() noexcept
    {
        state_->claim();
        cancelLink_.reset();
    }

    // Ends the wait: throws CancellationError when the task was cancelled before or while waiting;
    // otherwise the armed state, or null when the awaiter never armed one.
    State* end()
    {
        cancelLink_.reset();
        if (cancelledEarly_ || (state_ && state_->cancelled)) {
            throw CancellationError();
        }
        return state_.get();
    }

private:
    bool cancelledEarly_ = false;
    std::shared_ptr<State> state_;
    CancelLink cancelLink_;
};

} // namespace platform::detail
