#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace platform {

// IEEE 754 binary16. Conversions from float and double round to nearest, ties to even;
// NaN stays NaN (a float's payload kept where it fits, quiet bit set), overflow gives infinity.
// Header-only, so the vector routines of Platform/Accelerate use it without linking this layer.
class Float16 {
public:
    constexpr Float16() noexcept = default;
    explicit Float16(float value) noexcept;
    explicit Float16(double value) noexcept;

    static constexpr Float16 fromBits(std::uint16_t bits) noexcept
    {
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

namespace detail {

inline constexpr std::uint16_t kInfinityBits = 0x7C00;

// Rounds value >> shift to nearest, ties to even.
inline std::uint32_t shiftRoundingToEven(std::uint32_t value, unsigned shift)
{
    const std::uint32_t quotient = value >> shift;
    const std::uint32_t remainder = value & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1u);
    return (remainder > half || (remainder == half && (quotient & 1u))) ? quotient + 1u : quotient;
}

inline std::uint16_t halfBitsFromFloat(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

    if (magnitude >= 0x7F800000u) { // infinity or NaN
        if (magnitude == 0x7F800000u) return sign | kInfinityBits;
        return static_cast<std::uint16_t>(sign | kInfinityBits | 0x0200u | ((magnitude >> 13) & 0x03FFu));
    }
    if (magnitude >= 0x477FF000u) return sign | kInfinityBits; // 65520 and above round up to infinity
    if (magnitude < 0x38800000u) {                             // below 2^-14: subnormal half or zero
        const unsigned exponent = magnitude >> 23;
        if (exponent < 102) return sign; // below 2^-25 rounds to zero
        const std::uint32_t mantissa = (magnitude & 0x007FFFFFu) | 0x00800000u;
        return static_cast<std::uint16_t>(sign | shiftRoundingToEven(mantissa, 126u - exponent));
    }
    // Re-bias the exponent from 127 to 15; a carry out of the mantissa bumps the exponent.
    return static_cast<std::uint16_t>(sign | shiftRoundingToEven(magnitude - 0x38000000u, 13));
}

// Exact for every double: frexp and ldexp only move the binary point, nearbyint rounds ties to even.
inline std::uint16_t halfBitsFromDouble(double value)
{
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return sign | kInfinityBits | 0x0200u;
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude) || magnitude >= 65520.0) return sign | kInfinityBits;
    if (magnitude < 0x1p-14) {
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(magnitude * 0x1p24)));
    }
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    auto significand = static_cast<std::uint32_t>(std::nearbyint(std::ldexp(fraction, 11)));
    int biased = exponent - 1 + 15;
    if (significand == 2048u) {
        significand = 1024u;
        ++biased;
    }
    if (biased >= 31) return sign | kInfinityBits;
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(biased) << 10) | (significand - 1024u));
}

} // namespace detail

inline Float16::Float16(float value) noexcept : bits_(detail::halfBitsFromFloat(value)) {}

inline Float16::Float16(double value) noexcept : bits_(detail::halfBitsFromDouble(value)) {}

inline float Float16::toFloat() const noexcept
{
    const std::uint32_t sign = static_cast<std::uint32_t>(bits_ & 0x8000u) << 16;
    const std::uint32_t exponent = (bits_ >> 10) & 0x1Fu;
    const std::uint32_t mantissa = bits_ & 0x03FFu;

    if (exponent == 0x1Fu)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x00400000u : 0u));
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
    const float subnormal = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -subnormal : subnormal;
}

} // namespace platform
