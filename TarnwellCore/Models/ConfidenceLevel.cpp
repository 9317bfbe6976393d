/*
 * Converts confidence levels to their stored text and back; the two functions must use the same
 * spellings.
 */
#include "TarnwellCore/Models/ConfidenceLevel.hpp"

namespace tarnwell {

std::string to_string(ConfidenceLevel level)
{
    switch (level) {
    case ConfidenceLevel::silent:
        return "silent";
    case ConfidenceLevel::soft:
        return "soft";
    case ConfidenceLevel::swipe:
        return "swipe";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "swipe";
}

std::optional<ConfidenceLevel> confidenceLevelFromString(std::string_view text)
{
    // Comparison is exact, so "Silent" gives none.
    if (text == "silent") return ConfidenceLevel::silent;
    if (text == "soft") return ConfidenceLevel::soft;
    if (text == "swipe") return ConfidenceLevel::swipe;
    return std::nullopt;
}

} // namespace tarnwell
