/*
 * Posts the resumption only when await_suspend has already counted down; otherwise suspend()
 * returns false and the coroutine carries on without suspending.
 */
#include "Platform/Runtime/detail/Wakeup.hpp"

namespace platform::detail {

void Wakeup::release()
{
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::coroutine_handle<> handle = handle_;
        executor_.post([handle] { handle.resume(); });
    }
}

} // namespace platform::detail
