#pragma once

#include <string_view>

namespace tarnwell {

// One summary of the last provider health check.
enum class OverallStatus { ok, degraded, down, unknown };

// "ok", "degraded", "down", "unknown".
std::string_view to_string(OverallStatus status);

} // namespace tarnwell
