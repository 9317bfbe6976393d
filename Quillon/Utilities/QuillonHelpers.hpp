#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillon/Core/Models/TranscriptionSegment.hpp"

// Small text and path helpers of the engine, for its callers.
namespace quillon {

// A leading tilde becomes the home folder; a path that then starts with "/" is kept, any other
// is taken from the current directory.
std::string resolveAbsolutePath(const std::string& path);

// The text without "<", "|" and ">" at both ends: "<|en|>" gives "en".
std::string trimmingSpecialTokenCharacters(std::string_view text);

// The text without spaces and tabs at both ends; line breaks stay.
std::string trimmingSpacesAndTabs(std::string_view text);

// The text for loose comparison: lower-cased, hyphens as spaces, punctuation removed, runs of
// spaces as one, white space and line breaks trimmed. "Hello, World-wide!" gives "hello world wide".
std::string normalized(std::string_view text);

// Whether a segment starting at the same time is in the list; nothing else is compared.
bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

} // namespace quillon
