#include "TarnwellMac/UI/Shared/PercentText.hpp"

#include <cmath>
#include <limits>

namespace tarnwell::PercentText {

std::int64_t wholePercent(double fraction)
{
    const double percent = std::trunc(fraction * 100);
    if (!std::isfinite(percent)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or beyond it (or below -2^63) is held at the end.
    constexpr double limit = 9223372036854775808.0;
    if (percent >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (percent < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(percent);
}

std::string wholePercentText(double fraction)
{
    return std::to_string(wholePercent(fraction)) + "%";
}

} // namespace tarnwell::PercentText
