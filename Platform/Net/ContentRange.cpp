/*
 * Parses a Content-Range value strictly from left to right: each number is cut off the front of
 * the view together with its separator, so the next step starts right behind it.
 */
#include "Platform/Net/ContentRange.hpp"

#include <charconv>

namespace platform {
namespace {

// Decimal digits up to `stop` (or the end); none when there are no digits or the value overflows.
std::optional<std::uint64_t> number(std::string_view& text, std::optional<char> stop)
{
    const auto end = stop ? text.find(*stop) : text.size();
    if (end == std::string_view::npos || end == 0) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + end, value);
    // from_chars stops at the first non-digit, so "12x-" ends before the separator and is refused.
    if (error != std::errc() || next != text.data() + end) {
        return std::nullopt;
    }
    text.remove_prefix(stop ? end + 1 : end);
    return value;
}

} // namespace

std::optional<ContentRange> ContentRange::parse(std::string_view value)
{
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) {
        return std::nullopt;
    }
    value.remove_prefix(unit.size());
    const auto first = number(value, '-');
    const auto last = first ? number(value, '/') : std::nullopt;
    // Keeps length() from wrapping below zero; "5-5" is valid and one byte long.
    if (!last || *last < *first) {
        return std::nullopt;
    }
    ContentRange range{.first = *first, .last = *last};
    if (value != "*") {
        range.completeLength = number(value, std::nullopt);
        // The last position is inclusive: "bytes 0-99/100" passes, "bytes 0-99/99" does not.
        if (!range.completeLength || range.last >= *range.completeLength) {
            return std::nullopt;
        }
    }
    return range;
}

} // namespace platform
