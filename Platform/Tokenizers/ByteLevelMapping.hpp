#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The byte-level BPE alphabet: every byte stands for one printable code point, so that
// token strings never hold control characters or spaces ("Ġ" is the space byte).
class ByteLevelMapping {
public:
    static const ByteLevelMapping& shared();

    char32_t codePoint(std::uint8_t byte) const { return codePoints_[byte]; }
    // The UTF-8 spelling of the byte's code point.
    const std::string& text(std::uint8_t byte) const { return texts_[byte]; }
    std::optional<std::uint8_t> byte(char32_t codePoint) const;

private:
    ByteLevelMapping();

    std::array<char32_t, 256> codePoints_{};
    std::array<std::string, 256> texts_;
    std::array<std::int16_t, 324> bytes_{}; // indexed by code point; -1 where no byte maps
};

} // namespace platform
