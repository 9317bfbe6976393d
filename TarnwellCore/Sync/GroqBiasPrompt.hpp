#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "TarnwellCore/Sync/PromptConfig.hpp"

// The vocabulary prompt that biases cloud transcription towards the user's terms.
namespace tarnwell::GroqBiasPrompt {

// Characters (grapheme clusters) of the joined prompt.
inline constexpr std::size_t charBudget = 800;

// The terms, trimmed of white space and line breaks, empty ones and repeats dropped (a repeat is a
// term equal to an earlier one after lower-casing and canonical composition; the first spelling
// stays), joined by ", " in order while the text stays within `budget` characters. The first term
// that would overflow ends the list, even when a later, shorter one would fit. Hints are not used.
// Empty when no term fits.
std::string build(const std::vector<PromptConfig::Term>& terms, std::size_t budget = charBudget);

} // namespace tarnwell::GroqBiasPrompt
