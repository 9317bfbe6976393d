#pragma once

#include "Platform/Runtime/Clock.hpp"
#include "TarnwellCore/Sync/APIClient.hpp"
#include "TarnwellMac/Training/SystemStateMonitor.hpp"

#include <memory>
#include <optional>

namespace tarnwell {

// Would decide when training runs; holds what that decision needs and nothing more yet.
class TrainingTrigger {
public:
    TrainingTrigger(std::shared_ptr<APIClient> apiClient, std::shared_ptr<SystemStateMonitor> monitor)
        : apiClient(std::move(apiClient)), monitor(std::move(monitor))
    {
    }

    std::shared_ptr<APIClient> apiClient; // none when the service address does not parse
    std::shared_ptr<SystemStateMonitor> monitor;
    std::optional<platform::Clock::WallTimePoint> lastCheckDate;
};

} // namespace tarnwell
