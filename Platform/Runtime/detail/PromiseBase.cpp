/*
 * Tracks the running coroutine per thread and settles whether a parent goes on by itself or is
 * resumed by its child. Both sides exchange the same flag, and whichever comes second sees true
 * and carries the parent on.
 */
#include "Platform/Runtime/detail/PromiseBase.hpp"

namespace platform::detail {

PromiseBase*& currentPromise() noexcept
{
    thread_local PromiseBase* current = nullptr;
    return current;
}

bool PromiseBase::startAsChildOf(std::coroutine_handle<> self, std::coroutine_handle<> parent,
                                 const TaskContext& parentContext)
{
    context = parentContext;
    continuation_ = parent;
    continuationExecutor_ = parentContext.executor;
    // What finish() reads is set before this, as the child may end inside the call.
    self.resume();
    return handshake_.exchange(true, std::memory_order_acq_rel);
}

std::coroutine_handle<> PromiseBase::finish() noexcept
{
    currentPromise() = nullptr;
    const std::coroutine_handle<> parent = continuation_;
    Executor* const home = continuationExecutor_;
    if (!parent || !handshake_.exchange(true, std::memory_order_acq_rel)) {
        return std::noop_coroutine(); // no parent, or it is still in await_suspend and goes on there
    }
    if (home == context.executor) {
        return parent;
    }
    home->post([parent] { parent.resume(); });
    return std::noop_coroutine();
}

} // namespace platform::detail
