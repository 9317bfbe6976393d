#pragma once

#include <bit>
#include <cstdint>

namespace platform::whisper {

// Two neighbouring elements of a product's depth as bfloat16 (the upper half of a float32,
// rounded to nearest, ties to even), `first` in the low half: the unit of the processor's
// bfloat16 dot products, which multiply pairs and add both products to one float32 sum.
inline std::uint32_t bfloat16Bits(float value) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // A NaN keeps its sign and stays a NaN whatever its payload; rounding could carry it into
    // an infinity.
    if ((bits & 0x7fffffffu) > 0x7f800000u) return (bits >> 16) | 0x0040u;
    return (bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16;
}

inline std::uint32_t bfloat16Pair(float first, float second) noexcept
{
    return bfloat16Bits(first) | (bfloat16Bits(second) << 16);
}

// The float32 that bfloat16 `bits` stand for, exactly.
inline float bfloat16Value(std::uint32_t bits) noexcept
{
    return std::bit_cast<float>((bits & 0xffffu) << 16);
}

} // namespace platform::whisper
