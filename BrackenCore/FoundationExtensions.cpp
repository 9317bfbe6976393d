/*
 * Small helpers for numbers, text, globs and paths. The most involved is lastNaturalBoundary,
 * which asks lastOf for the last break character of a group, trims the text up to it and lets
 * longEnough count its tokens with the caller's encoder. lastOf walks backwards one code point at
 * a time through previousCodePoint, so multi-byte break characters are matched whole.
 */
#include "BrackenCore/FoundationExtensions.hpp"

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Text.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fnmatch.h>

namespace bracken {

namespace {

// Decodes the code point that ends just before `end`; `start` receives its first byte.
char32_t previousCodePoint(std::string_view text, std::size_t end, std::size_t& start)
{
    // Needs end > 0. Steps back over continuation bytes until it meets the lead byte.
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = end - start;
    if (lead < 0x80 || length == 1) return lead;
    // The mask keeps the lead byte's payload bits: for three bytes 0xFF >> 4 is 0x0F, so E2 80 93
    // decodes to 0x2013, the en dash.
    char32_t point = lead & (0xFF >> (length + 1));
    for (std::size_t i = start + 1; i < end; ++i) point = (point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return point;
}

// The end (exclusive) of the last code point of `text` that is in `group`, or nothing.
std::optional<std::size_t> lastOf(std::string_view text, std::u32string_view group)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = 0;
        if (group.find(previousCodePoint(text, end, start)) != std::u32string_view::npos) return end;
        end = start;
    }
    return std::nullopt;
}

bool longEnough(const std::string& candidate, int minTokenCount,
                const std::function<std::vector<int>(const std::string&)>& encode)
{
    // The signed cast makes a negative minimum compare as smaller than any count; unsigned
    // arithmetic would turn it into a huge one.
    return static_cast<long long>(encode(candidate).size()) >= minTokenCount;
}

} // namespace

float rounded(float value, int places)
{
    // For 3.14159 and 2 places the divisor is 100: 314.159 rounds to 314, giving 3.14.
    const float divisor = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * divisor) / divisor;
}

std::optional<std::string> lastNaturalBoundary(const std::string& text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode)
{
    static constexpr std::array<std::u32string_view, 2> kGroups{U".!?\n", U",;:-\u2013"};
    // Each group offers only its last occurrence. With "One. Two, three four" the candidates are
    // "One.", then "One. Two,", then "One. Two, three" from the space search below; the first with
    // enough tokens wins.
    for (const auto group : kGroups) {
        if (const auto end = lastOf(text, group)) {
            const std::string candidate =
                platform::Text::trimmingWhitespaceAndNewlines(std::string_view(text).substr(0, *end));
            if (longEnough(candidate, minTokenCount, encode)) return candidate;
        }
    }
    if (const auto end = lastOf(text, U" ")) {
        // *end lies just past the one-byte space, so subtracting 1 leaves the space out, whereas
        // punctuation found above stays in.
        const std::string candidate =
            platform::Text::trimmingWhitespaceAndNewlines(std::string_view(text).substr(0, *end - 1));
        if (longEnough(candidate, minTokenCount, encode)) return candidate;
    }
    return std::nullopt;
}

std::string trimmingFromEnd(const std::string& text, std::string_view character, int upto)
{
    std::string_view rest = text;
    // The empty check matters because every string ends with an empty one. Removing "," from
    // "a,,," at most 2 times leaves "a,"; a limit of 0 or less removes nothing.
    for (int removed = 0; removed < upto && !character.empty() && rest.ends_with(character); ++removed) {
        rest.remove_suffix(character.size());
    }
    return std::string(rest);
}

std::vector<std::string> matching(const std::vector<std::string>& strings, const std::string& glob)
{
    std::vector<std::string> matches;
    for (const auto& candidate : strings) {
        if (::fnmatch(glob.c_str(), candidate.c_str(), 0) == 0) matches.push_back(candidate);
    }
    return matches;
}

std::string resolveAbsolutePath(const std::string& path)
{
    std::string expanded = path;
    // Only a bare "~" or "~/" is expanded; "~name/x" counts as a relative path. substr(1) keeps
    // the slash that joins the home folder to the rest.
    if (expanded == "~" || expanded.starts_with("~/")) expanded = platform::Paths::home().string() + expanded.substr(1);
    if (expanded.starts_with('/')) return expanded;
    std::error_code error;
    // Joined without normalising, so "../a" keeps its dots.
    return (std::filesystem::current_path(error) / expanded).string();
}

} // namespace bracken
