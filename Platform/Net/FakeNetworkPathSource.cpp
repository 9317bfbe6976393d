#include "Platform/Net/FakeNetworkPathSource.hpp"

namespace platform {

void FakeNetworkPathSource::start(Handler handler)
{
    const std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
}

void FakeNetworkPathSource::stop()
{
    const std::lock_guard guard(mutex_);
    handler_ = nullptr;
}

void FakeNetworkPathSource::deliver(bool satisfied)
{
    // Held across the call: updates stay one at a time and stop() waits for a running one.
    const std::lock_guard guard(mutex_);
    if (handler_) {
        handler_(satisfied);
    }
}

bool FakeNetworkPathSource::isStarted() const
{
    const std::lock_guard guard(mutex_);
    return handler_ != nullptr;
}

} // namespace platform
