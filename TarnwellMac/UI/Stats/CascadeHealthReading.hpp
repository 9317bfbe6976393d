#pragma once

#include "Platform/Foundation/Dates.hpp"
#include "TarnwellMac/UI/Stats/CascadeProviderStatus.hpp"

#include <optional>
#include <vector>

namespace tarnwell {

// The last health check of the clean-up cascade: its results in provider order and when it ran.
// Nothing in the application runs that check, so the reading it gives the screen is empty.
struct CascadeHealthReading {
    std::vector<CascadeProviderStatus> statuses;
    std::optional<platform::Dates::TimePoint> lastChecked;
};

} // namespace tarnwell
