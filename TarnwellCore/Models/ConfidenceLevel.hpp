#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The confidence band of a dictation; the raw value is what a record keeps in "confidenceLevel".
enum class ConfidenceLevel {
    silent,
    soft,
    swipe,
};

std::string to_string(ConfidenceLevel level);
// None for a text that names no level.
std::optional<ConfidenceLevel> confidenceLevelFromString(std::string_view text);

} // namespace tarnwell
