/*
 * Builds, once per process, the table that pairs each byte with a code point, in both directions
 * and as UTF-8 text.
 */
#include "Platform/Tokenizers/ByteLevelMapping.hpp"

#include "Platform/Tokenizers/Utf8.hpp"

namespace platform {
namespace {

// Bytes that are printable Latin-1 characters keep their own code point.
bool keepsItsCodePoint(unsigned byte)
{
    return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

} // namespace

const ByteLevelMapping& ByteLevelMapping::shared()
{
    static const ByteLevelMapping mapping;
    return mapping;
}

ByteLevelMapping::ByteLevelMapping()
{
    bytes_.fill(-1);
    // Bytes that can't keep their own value take code points from 256 upward in byte order. Bytes
    // 0 to 32 all move, so the space, 32, becomes 256 + 32 = 288, "Ġ". In total 68 bytes move,
    // which gives bytes_ its 324 entries.
    char32_t next = 256;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t point = keepsItsCodePoint(byte) ? byte : next++;
        codePoints_[byte] = point;
        utf8::append(texts_[byte], point);
        bytes_[point] = static_cast<std::int16_t>(byte);
    }
}

std::optional<std::uint8_t> ByteLevelMapping::byte(char32_t codePoint) const
{
    if (codePoint >= bytes_.size() || bytes_[codePoint] < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(bytes_[codePoint]);
}

} // namespace platform
