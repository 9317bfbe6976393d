#pragma once

#include <cstdint>

namespace platform {

// IEEE 754 binary16. Conversions from float and double round to nearest, ties to even;
// NaN stays NaN (payload kept where it fits, quiet bit set), overflow gives infinity.
class Float16 {
public:
    constexpr Float16() noexcept = default;
    explicit Float16(float value) noexcept;
    explicit Float16(double value) noexcept;

    static constexpr Float16 fromBits(std::uint16_t bits) noexcept {
        Float16 half;
        half.bits_ = bits;
        return half;
    }

    constexpr std::uint16_t bits() const noexcept { return bits_; }
    float toFloat() const noexcept;
    explicit operator float() const noexcept { return toFloat(); }

    static constexpr Float16 infinity() noexcept { return fromBits(0x7C00); }
    static constexpr Float16 negativeInfinity() noexcept { return fromBits(0xFC00); }
    static constexpr Float16 greatestFiniteMagnitude() noexcept { return fromBits(0x7BFF); }

    // Bitwise identity; use toFloat() for numeric comparison.
    friend constexpr bool identical(Float16 a, Float16 b) noexcept { return a.bits_ == b.bits_; }

private:
    std::uint16_t bits_ = 0;
};

static_assert(sizeof(Float16) == 2);

} // namespace platform
