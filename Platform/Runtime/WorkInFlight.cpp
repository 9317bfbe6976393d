#include "Platform/Runtime/WorkInFlight.hpp"

#include <utility>

namespace platform {

WorkInFlight::Hold::Hold(std::shared_ptr<WorkInFlight> owner) : owner_(std::move(owner)) {}

WorkInFlight::Hold::~Hold()
{
    release();
}

WorkInFlight::Hold& WorkInFlight::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void WorkInFlight::Hold::release()
{
    if (const auto owner = std::exchange(owner_, nullptr)) {
        owner->released();
    }
}

std::shared_ptr<WorkInFlight> WorkInFlight::make()
{
    std::shared_ptr<WorkInFlight> made(new WorkInFlight());
    made->self_ = made;
    return made;
}

WorkInFlight::Hold WorkInFlight::hold()
{
    {
        const std::lock_guard lock(mutex_);
        ++held_;
    }
    return Hold(self_.lock());
}

void WorkInFlight::waitForNone()
{
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return held_ == 0; });
}

void WorkInFlight::released()
{
    const std::lock_guard lock(mutex_);
    if (--held_ == 0) {
        none_.notify_all();
    }
}

} // namespace platform
