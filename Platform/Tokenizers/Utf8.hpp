#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::utf8 {

struct CodePoint {
    char32_t value;
    std::size_t offset; // byte offset of the first byte in the source text
};

// The code points of well-formed UTF-8, or nothing when the text is ill-formed.
std::optional<std::vector<CodePoint>> codePoints(std::string_view text);

// Well-formed UTF-8 from arbitrary bytes: each maximal ill-formed subpart becomes U+FFFD.
std::string repaired(std::string_view bytes);

void append(std::string& out, char32_t codePoint);

} // namespace platform::utf8
