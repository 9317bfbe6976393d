#include "TestSupport/Gate.hpp"

namespace testsupport {

void Gate::open()
{
    // Notified under the lock: the waiter may destroy the gate as soon as it sees it open.
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
}

bool Gate::isOpen() const
{
    const std::lock_guard lock(mutex_);
    return open_;
}

void Gate::wait() const
{
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
}

} // namespace testsupport
