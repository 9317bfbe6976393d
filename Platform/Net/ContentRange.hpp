#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The byte range a 206 answer carries: "Content-Range: bytes <first>-<last>/<complete length or *>".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;                      // inclusive
    std::optional<std::uint64_t> completeLength; // absent for "*"

    std::uint64_t length() const { return last - first + 1; }
    // Whether the range runs to the end of a known complete length.
    bool reachesEnd() const { return completeLength && last + 1 == *completeLength; }

    // The range of a header value; none when it is not exactly that form, when last < first, or
    // when the range lies beyond the complete length.
    static std::optional<ContentRange> parse(std::string_view value);
};

} // namespace platform
