#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The computed parts of the two floating panels' content: what a view shows for a given state,
// kept out of the toolkit so it can be checked without a display.
namespace tarnwell::DictationPanelText {

// Previews arrive already cut to these lengths, in user-perceived characters.
inline constexpr std::size_t editPreviewLength = 60;
inline constexpr std::size_t improvingPreviewLength = 80;

// The first `length` user-perceived characters of `text` (all of it when shorter).
std::string preview(std::string_view text, std::size_t length);

// "«" + preview + "…" + "»", the ellipsis only when the preview reached `length` characters.
std::string quotedPreview(std::string_view preview, std::size_t length);

// The level meter: 20 bars, each max(level × 40 × r, 4) points high for a random r in [0.5, 1.5].
inline constexpr int levelBarCount = 20;
inline constexpr float minimumBarHeight = 4;
float barHeight(float audioLevel, float randomFactor);
// r from a uniform random integer in 0...2^24 (inclusive).
float barRandomFactor(std::uint32_t uniformUpTo2Pow24);

// "37%": the fraction as a percentage, rounded to the nearest integer with halves away from zero;
// a fraction outside 0...1 is clamped into it and one that is not a number reads as 0.
std::string downloadPercentage(double fraction);

} // namespace tarnwell::DictationPanelText
