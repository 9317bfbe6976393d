#pragma once

#include "Platform/Foundation/Dates.hpp"
#include "TarnwellMac/UI/Stats/CascadeProviderStatus.hpp"

#include <optional>
#include <vector>

namespace tarnwell {

class CascadeLLMService;

// The last health check of the clean-up cascade: its results in provider order and when it ran.
// Empty until something runs the cascade's health check.
struct CascadeHealthReading {
    std::vector<CascadeProviderStatus> statuses;
    std::optional<platform::Dates::TimePoint> lastChecked;

    // The cascade's stored results, then their date (two separate reads). Never fails.
    static CascadeHealthReading read(const CascadeLLMService& cascade);
};

} // namespace tarnwell
