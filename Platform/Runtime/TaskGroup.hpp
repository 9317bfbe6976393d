#pragma once

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/GroupState.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <coroutine>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

template <class T>
class GroupAwaiter {
public:
    explicit GroupAwaiter(std::shared_ptr<GroupState<T>> state) : state_(std::move(state)) {}

    bool await_ready() const { return state_->allDone(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle)
    {
        auto waiter = std::make_shared<Wakeup>(handle, *handle.promise().context.executor);
        state_->addWaiter(waiter);
        return waiter->suspend();
    }
    auto await_resume() { return state_->results(); }

private:
    std::shared_ptr<GroupState<T>> state_;
};

} // namespace detail

// Children added inside a task run concurrently, at most `maxConcurrent` at a time (the rest wait
// in adding order), on the adding task's executor unless the group names one, sharing its clock.
// Cancelling the parent, cancelAll(), or the first child to fail cancels the others. all() waits
// for every child, also after cancellation (they stop at their next suspension point), so children
// may borrow from the parent's frame while it awaits all(). Destroying the group cancels children
// still running; await all() first.
template <class T>
class TaskGroup {
public:
    using Results = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit TaskGroup(std::size_t maxConcurrent = unbounded)
        : state_(std::make_shared<detail::GroupState<T>>(maxConcurrent))
    {
    }
    TaskGroup(std::size_t maxConcurrent, Executor& executor) : TaskGroup(maxConcurrent) { executor_ = &executor; }
    ~TaskGroup() { state_->cancelAll(); }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Call from inside a task: children take its clock and cancellation.
    void add(Task<T> task)
    {
        const TaskContext* current = currentTaskContext();
        if (current == nullptr) {
            throw std::logic_error("TaskGroup::add must be called from inside a task");
        }
        TaskContext parent = *current;
        if (executor_ != nullptr) {
            parent.executor = executor_;
        }
        state_->add(std::move(task), parent);
    }

    // The values in adding order, or the first failure (in finishing order) once all have ended.
    Task<Results> all() { return awaitAll(state_); }

    void cancelAll() { state_->cancelAll(); }
    bool isCancelled() const noexcept { return state_->isCancelled(); }

private:
    static Task<Results> awaitAll(std::shared_ptr<detail::GroupState<T>> state)
    {
        co_return co_await detail::GroupAwaiter<T>(std::move(state));
    }

    std::shared_ptr<detail::GroupState<T>> state_;
    Executor* executor_ = nullptr;
};

} // namespace platform
