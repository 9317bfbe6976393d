#pragma once

#include "Platform/UI/Published.hpp"

#include <cstdint>

namespace tarnwell {

// The machine's power and load as training would weigh them; not measured yet, so the values
// stay at their unknown defaults.
class SystemStateMonitor {
public:
    platform::Published<bool> isOnACPower{false};
    platform::Published<double> cpuIdlePercent{0};
    platform::Published<std::int64_t> batteryLevel{-1}; // -1: unknown
};

} // namespace tarnwell
