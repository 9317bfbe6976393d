#pragma once

#include "Platform/UI/Published.hpp"

namespace tarnwell {

// Holds a view model's busy flag up for one action: true from construction, false again however
// the action ends (result, error or cancellation), so a control never stays disabled for good.
class BusyScope {
public:
    explicit BusyScope(platform::Published<bool>& flag) : flag_(flag) { flag_.set(true); }
    ~BusyScope() { flag_.set(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    platform::Published<bool>& flag_;
};

} // namespace tarnwell
