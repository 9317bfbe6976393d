/*
 * Trims and normalises text, tests segment lists by start time and forwards path resolution to
 * bracken; the functions do not call one another.
 */
#include "Quillon/Utilities/QuillonHelpers.hpp"

#include <algorithm>

#include "BrackenCore/FoundationExtensions.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Quillon/Utilities/Constants.hpp"

namespace quillon {

std::string resolveAbsolutePath(const std::string& path)
{
    return bracken::resolveAbsolutePath(path);
}

std::string trimmingSpacesAndTabs(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A first match guarantees a last one, so only first is checked: "  ab " has first 2 and last
    // 3, giving length 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string trimmingSpecialTokenCharacters(std::string_view text)
{
    const auto first = text.find_first_not_of(Constants::specialTokenCharacters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(Constants::specialTokenCharacters);
    return std::string(text.substr(first, last - first + 1));
}

std::string normalized(std::string_view text)
{
    std::u32string kept;
    for (const char32_t scalar : platform::Text::scalars(platform::Text::lowercased(text))) {
        // Tested ahead of punctuation so that a hyphen leaves a space and keeps the words apart.
        if (scalar == U'-') {
            kept.push_back(U' ');
        } else if (!platform::Text::isPunctuation(scalar)) {
            kept.push_back(scalar);
        }
    }
    // Done after the loop, since replaced hyphens and dropped punctuation can leave spaces side by
    // side: "a - b" becomes three spaces, then one.
    kept.erase(std::unique(kept.begin(), kept.end(), [](char32_t a, char32_t b) { return a == U' ' && b == U' '; }),
               kept.end());
    return platform::Text::trimmingWhitespaceAndNewlines(platform::Text::fromScalars(kept));
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment)
{
    return std::any_of(segments.begin(), segments.end(),
                       [&](const TranscriptionSegment& other) { return other.start == segment.start; });
}

} // namespace quillon
