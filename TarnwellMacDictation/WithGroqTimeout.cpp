#include "TarnwellMacDictation/WithGroqTimeout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace tarnwell {

namespace {

// Far beyond any cloud call, and far from overflowing a steady_clock time point.
constexpr double longestTimeoutSeconds = 1e9;

} // namespace

platform::Clock::Duration groqTimeoutDuration(double seconds)
{
    if (std::isnan(seconds)) {
        throw std::invalid_argument("withGroqTimeout: the time-out is not a number");
    }
    const double bounded = std::clamp(seconds, 0.0, longestTimeoutSeconds);
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(bounded));
}

} // namespace tarnwell
