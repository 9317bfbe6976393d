#pragma once

#include <cstdint>
#include <string>

namespace tarnwell::PercentText {

// A fraction (0.876) as whole percent, truncated toward zero (87). A value that is not finite
// gives 0; one beyond the integer range is held at its end, so no conversion is undefined.
std::int64_t wholePercent(double fraction);

// wholePercent followed by "%": "87%".
std::string wholePercentText(double fraction);

} // namespace tarnwell::PercentText
