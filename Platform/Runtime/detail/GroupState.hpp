/*
 * Runs a group of child tasks with a bound on how many run at once and collects their outcomes by
 * index. add() starts a child or queues it; each child that ends reports to finished(), which
 * stores its outcome and starts the next queued one. The first failure, or a cancelled parent,
 * leads to cancelAll(). One mutex guards the bookkeeping, while starting children, requesting stop
 * and waking the waiter happen outside it.
 */
#pragma once

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/detail/DetachedCoroutine.hpp"
#include "Platform/Runtime/detail/Outcome.hpp"
#include "Platform/Runtime/detail/Wakeup.hpp"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::detail {

// The children of a TaskGroup: running, queued behind the concurrency bound, or finished.
template <class T>
class GroupState : public std::enable_shared_from_this<GroupState<T>> {
public:
    // A bound of 0 becomes 1; otherwise every child would queue with none running to start it.
    explicit GroupState(std::size_t maxConcurrent) : maxConcurrent_(maxConcurrent == 0 ? 1 : maxConcurrent) {}

    // The first child fixes where children run and links the parent's cancellation to the group.
    void add(Task<T> task, const TaskContext& parent)
    {
        // Outside the lock: a parent already cancelled runs the callback (cancelAll) right here.
        std::call_once(linked_, [&] {
            // Held weakly, so the link to the parent does not itself keep the group alive.
            parentLink_ = linkCancellation(parent.stopToken, [weak = this->weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->cancelAll();
                }
            });
        });
        std::optional<DetachedCoroutine> toStart;
        TaskContext childContext;
        {
            const std::lock_guard lock(mutex_);
            if (!context_) {
                context_ = TaskContext{parent.executor, parent.clock, source_.get_token()};
            }
            const std::size_t index = outcomes_.size();
            outcomes_.emplace_back();
            // The sink owns a reference to the group, so a running child can still report after
            // other owners let go.
            auto sink = [self = this->shared_from_this(), index](Outcome<T> outcome) {
                self->finished(index, std::move(outcome));
            };
            DetachedCoroutine child = runDetached(std::move(task), std::move(sink));
            // Checked under the lock: cancelAll() requests the stop before locking, so a child is
            // either refused here or already queued when cancelAll() empties the queue.
            if (source_.stop_requested()) {
                outcomes_.back().setException(std::make_exception_ptr(CancellationError()));
                ++finished_;
                return; // `child` is destroyed unstarted
            }
            if (running_ < maxConcurrent_) {
                ++running_;
                toStart.emplace(std::move(child));
                childContext = *context_;
            } else {
                queued_.emplace_back(index, std::move(child));
            }
        }
        if (toStart) {
            std::move(*toStart).start(childContext);
        }
    }

    // Stops running children and drops queued ones (they end with CancellationError).
    void cancelAll()
    {
        // Comes before the lock because stop callbacks run inside this call, and code they reach
        // may need mutex_.
        source_.request_stop();
        std::deque<Queued> dropped; // destroyed unstarted, outside the lock
        std::shared_ptr<Wakeup> waiter;
        {
            const std::lock_guard lock(mutex_);
            dropped.swap(queued_);
            for (const auto& [index, child] : dropped) {
                outcomes_[index].setException(std::make_exception_ptr(CancellationError()));
            }
            // Dropped children never reach finished(), so they are counted here. running_ stays as
            // it is, since they never took a slot.
            finished_ += dropped.size();
            waiter = takeWaiterIfAllDone();
        }
        wake(waiter);
    }

    bool isCancelled() const noexcept { return source_.stop_requested(); }

    bool allDone() const
    {
        const std::lock_guard lock(mutex_);
        return finished_ == outcomes_.size();
    }

    // Wakes `waiter` when every child has finished (at once if they have).
    void addWaiter(std::shared_ptr<Wakeup> waiter)
    {
        {
            const std::lock_guard lock(mutex_);
            // Tested under the lock that guards finished_, so the last child cannot end between
            // this test and storing the waiter.
            if (finished_ != outcomes_.size()) {
                waiter_ = std::move(waiter);
                return;
            }
        }
        wake(waiter);
    }

    // Once all are done: the first failure in finishing order, else the values in adding order.
    auto results()
    {
        const std::lock_guard lock(mutex_);
        // Set only by children that ran. The values below are moved out of their outcomes, so
        // results() is good for one call.
        if (firstFailure_) {
            std::rethrow_exception(firstFailure_);
        }
        if constexpr (std::is_void_v<T>) {
            for (auto& outcome : outcomes_) {
                outcome.take(); // children dropped unstarted throw CancellationError
            }
        } else {
            std::vector<T> values;
            values.reserve(outcomes_.size());
            for (auto& outcome : outcomes_) {
                values.push_back(outcome.take());
            }
            return values;
        }
    }

private:
    void finished(std::size_t index, Outcome<T> outcome)
    {
        // Read before the outcome is moved into its slot.
        const bool failed = outcome.failure() != nullptr;
        std::optional<DetachedCoroutine> next;
        TaskContext childContext;
        std::shared_ptr<Wakeup> waiter;
        {
            const std::lock_guard lock(mutex_);
            if (failed && !firstFailure_) {
                firstFailure_ = outcome.failure();
            }
            outcomes_[index] = std::move(outcome);
            ++finished_;
            --running_;
            // A failed child starts no successor, as cancelAll() below empties the queue. With a
            // bound of 2 and five children, two run and three wait; a success takes running_ from
            // 2 to 1 and back to 2, leaving two queued.
            if (!queued_.empty() && !failed) {
                next.emplace(std::move(queued_.front().second));
                queued_.pop_front();
                ++running_;
                childContext = *context_;
            }
            // Null while queued children remain; after a failure, cancelAll() counts those and may
            // take the waiter itself.
            waiter = takeWaiterIfAllDone();
        }
        if (failed) {
            // Called after unlocking, because it takes mutex_ again.
            cancelAll(); // the first error cancels the siblings
        }
        if (next) {
            std::move(*next).start(childContext);
        }
        wake(waiter);
    }

    // Needs mutex_ held. Taking the waiter empties the slot, so it is handed out once.
    std::shared_ptr<Wakeup> takeWaiterIfAllDone()
    {
        return finished_ == outcomes_.size() ? std::exchange(waiter_, nullptr) : nullptr;
    }

    static void wake(const std::shared_ptr<Wakeup>& waiter)
    {
        // Cancelling the wait may have claimed the wake-up first; then there is nothing to release
        // here.
        if (waiter && waiter->claim()) {
            waiter->release();
        }
    }

    using Queued = std::pair<std::size_t, DetachedCoroutine>;

    const std::size_t maxConcurrent_;
    mutable std::mutex mutex_;
    std::stop_source source_;
    // Empty until the first add(). Its stop token comes from source_, so cancelling the group does
    // not cancel the parent.
    std::optional<TaskContext> context_;
    // Children keep an index and not a reference, because growth moves the elements.
    std::vector<Outcome<T>> outcomes_;
    std::deque<Queued> queued_;
    std::size_t running_ = 0;
    std::size_t finished_ = 0;
    std::exception_ptr firstFailure_;
    std::shared_ptr<Wakeup> waiter_;
    std::once_flag linked_;
    CancelLink parentLink_; // last: deregistered before the rest goes
};

} // namespace platform::detail
