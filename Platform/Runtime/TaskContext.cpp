/*
 * Finds the running task's context through the promise current on this thread; the cancellation
 * checks build on that lookup, so outside a task they find nothing cancelled and never throw.
 */
#include "Platform/Runtime/TaskContext.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/detail/PromiseBase.hpp"

namespace platform {

const TaskContext* currentTaskContext() noexcept
{
    const detail::PromiseBase* promise = detail::currentPromise();
    return promise != nullptr ? &promise->context : nullptr;
}

bool isCancelled() noexcept
{
    const TaskContext* context = currentTaskContext();
    return context != nullptr && context->stopToken.stop_requested();
}

void checkCancellation()
{
    if (isCancelled()) {
        throw CancellationError();
    }
}

} // namespace platform
