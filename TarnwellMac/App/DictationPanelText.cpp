#include "TarnwellMac/App/DictationPanelText.hpp"

#include "Platform/Foundation/Text.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwell::DictationPanelText {

namespace {
constexpr float barScale = 40;
constexpr float randomSteps = 16777216; // 2^24
} // namespace

std::string preview(std::string_view text, std::size_t length)
{
    return platform::Text::prefix(text, length);
}

std::string quotedPreview(std::string_view preview, std::size_t length)
{
    const bool reachedLength = platform::Text::graphemeCount(preview) >= length;
    return "«" + std::string(preview) + (reachedLength ? "…" : "") + "»";
}

float barHeight(float audioLevel, float randomFactor)
{
    return std::max(audioLevel * barScale * randomFactor, minimumBarHeight);
}

float barRandomFactor(std::uint32_t uniformUpTo2Pow24)
{
    return static_cast<float>(uniformUpTo2Pow24) / randomSteps + 0.5f;
}

std::string downloadPercentage(double fraction)
{
    // A fraction outside 0...1 (or not a number) is a progress report gone wrong: show the nearest
    // sensible figure rather than convert an unbounded value to an integer.
    const double bounded = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return std::to_string(static_cast<int>(std::round(bounded * 100))) + "%";
}

} // namespace tarnwell::DictationPanelText
