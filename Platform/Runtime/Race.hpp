#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/AsTask.hpp"
#include "Platform/Runtime/detail/CancellableWait.hpp"
#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The winner's index and value (std::monostate for a void task).
template <class... Ts>
using RaceResult = std::variant<RaceValue<Ts>...>;

namespace detail {

// Suspends until the first contender ends; cancelling the caller stops every contender.
template <class... Ts>
class RaceAwaiter {
public:
    explicit RaceAwaiter(Task<Ts>... tasks) : tasks_(std::move(tasks)...) {}

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        const TaskContext& context = handle.promise().context;
        if (!wait_.admit(context)) {
            return false;
        }
        auto state = wait_.arm(handle, context, [](State& armed) { armed.contenders.request_stop(); });
        state_ = state;
        const TaskContext contenderContext{context.executor, context.clock, state->contenders.get_token()};
        startAll(contenderContext, std::index_sequence_for<Ts...>{});
        return state->suspend();
    }

    RaceResult<Ts...> await_resume()
    {
        State& state = *wait_.end();
        if (state.error) {
            std::rethrow_exception(state.error);
        }
        return std::move(*state.result);
    }

private:
    struct State : CancellableWakeup {
        using CancellableWakeup::CancellableWakeup;
        std::stop_source contenders;
        std::optional<RaceResult<Ts...>> result;
        std::exception_ptr error;
    };

    template <std::size_t... I>
    void startAll(const TaskContext& context, std::index_sequence<I...>)
    {
        (start<I>(context), ...);
    }

    // Contenders start in order, inline; once one has finished the rest never start.
    template <std::size_t I>
    void start(const TaskContext& context)
    {
        using T = std::tuple_element_t<I, std::tuple<Ts...>>;
        if (state_->isClaimed()) {
            return;
        }
        runDetached(std::move(std::get<I>(tasks_)), [state = state_](Outcome<T> outcome) {
            if (!state->claim()) {
                return; // a loser ending late: its result is dropped
            }
            try {
                if constexpr (std::is_void_v<T>) {
                    outcome.take();
                    state->result.emplace(std::in_place_index<I>);
                } else {
                    state->result.emplace(std::in_place_index<I>, outcome.take());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            state->contenders.request_stop();
            state->release();
        }).startInline(context);
    }

    std::tuple<Task<Ts>...> tasks_;
    CancellableWait<State> wait_;
    std::shared_ptr<State> state_; // the armed state, shared with the contenders' completions
};

template <class... Ts>
Task<RaceResult<Ts...>> raceTasks(Task<Ts>... tasks)
{
    co_return co_await RaceAwaiter<Ts...>(std::move(tasks)...);
}

} // namespace detail

// co_await race(a, b, ...): tasks or awaitables (sleepFor, runBlocking, handle.value()) run
// concurrently on the caller's executor; the first to end wins. Its value (or exception) is
// returned as the variant alternative of its position, and the others are cancelled. The wait ends
// at once; losers run on detached until they notice the cancellation, so they must own what they
// touch. Cancelling the caller cancels every contender and throws CancellationError.
template <class... As>
auto race(As&&... contenders)
{
    return detail::raceTasks(detail::asTask(std::forward<As>(contenders))...);
}

} // namespace platform
