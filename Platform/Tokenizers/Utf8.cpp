/*
 * Walks UTF-8 with ICU's U8_NEXT, which moves an index past one character or one ill-formed
 * subpart and yields a negative value for the latter. On such a value codePoints gives up on the
 * whole text, while repaired writes U+FFFD through append and goes on.
 */
#include "Platform/Tokenizers/Utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace platform::utf8 {
namespace {

// ICU gets unsigned bytes, so a lead byte such as 0xE2 reads as 226 even where char is signed.
const std::uint8_t* bytesOf(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

} // namespace

std::optional<std::vector<CodePoint>> codePoints(std::string_view text)
{
    const auto* bytes = bytesOf(text);
    const auto length = static_cast<std::int32_t>(text.size());
    std::vector<CodePoint> points;
    // A code point takes at least one byte, so the byte count is an upper bound and the vector
    // never reallocates.
    points.reserve(text.size());
    std::int32_t index = 0;
    while (index < length) {
        // Taken before U8_NEXT moves the index: in "aéb" the offsets are 0, 1 and 3.
        const auto offset = static_cast<std::size_t>(index);
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) {
            return std::nullopt;
        }
        points.push_back({static_cast<char32_t>(c), offset});
    }
    return points;
}

std::string repaired(std::string_view bytes)
{
    const auto* data = bytesOf(bytes);
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::string out;
    // Only a first guess: a lone 0xFF grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(data, index, length, c);
        if (c < 0) {
            append(out, 0xFFFD);
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    return out;
}

// Picks the shortest form by range and puts six bits in each continuation byte: U+20AC becomes E2
// 82 AC. The value itself is not checked.
void append(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace platform::utf8
