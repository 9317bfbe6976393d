#include "Platform/Runtime/detail/PromiseBase.hpp"

namespace platform::detail {

PromiseBase*& currentPromise() noexcept
{
    thread_local PromiseBase* current = nullptr;
    return current;
}

std::coroutine_handle<> PromiseBase::finish() noexcept
{
    currentPromise() = nullptr;
    const std::coroutine_handle<> parent = continuation_;
    Executor* const home = continuationExecutor_;
    if (!parent) {
        return std::noop_coroutine();
    }
    if (home == nullptr || home == context.executor) {
        return parent;
    }
    home->post([parent] { parent.resume(); });
    return std::noop_coroutine();
}

} // namespace platform::detail
