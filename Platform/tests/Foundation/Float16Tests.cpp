#include "Platform/Foundation/Float16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace platform {
namespace {

struct Conversion {
    double value;
    std::uint16_t bits;
};

// Exactly representable in float, so the float and double paths must agree.
const Conversion kConversions[] = {
    {0.0, 0x0000},
    {-0.0, 0x8000},
    {1.0, 0x3C00},
    {-2.0, 0xC000},
    {0.5, 0x3800},
    {0.1, 0x2E66},
    {-10000.0, 0xF0E2},
    {65504.0, 0x7BFF}, // largest finite
    {65519.0, 0x7BFF}, // below the overflow tie
    {65520.0, 0x7C00}, // the tie rounds to even, which is infinity
    {-1e9, 0xFC00},
    {0x1p-14, 0x0400},                 // smallest normal
    {0x1p-24, 0x0001},                 // smallest subnormal
    {0x1p-25, 0x0000},                 // tie between 0 and 2^-24: even is 0
    {0x1.8p-25, 0x0001},               // above the tie
    {0x1.8p-24, 0x0002},               // tie between 1 and 2 ulps: even is 2
    {0x1.ff8p-15, 0x03FF},             // largest subnormal
    {0x1.ffcp-15, 0x0400},             // tie with the smallest normal: even is 0x0400
    {0x1.ffap-15, 0x03FF},             // below that tie
    {1.0 + 0x1p-11, 0x3C00},           // tie, even mantissa kept
    {1.0 + 3 * 0x1p-11, 0x3C02},       // tie, odd mantissa rounds up
    {1.0 + 0x1p-11 + 0x1p-20, 0x3C01}, // just above the tie
    {0x1p-30, 0x0000},
    {-0x1p-30, 0x8000},
};

TEST(Float16, ConvertsToKnownBitPatterns)
{
    for (const auto& conversion : kConversions) {
        SCOPED_TRACE(conversion.value);
        EXPECT_EQ(Float16(conversion.value).bits(), conversion.bits);
        EXPECT_EQ(Float16(static_cast<float>(conversion.value)).bits(), conversion.bits);
    }
    EXPECT_EQ(Float16(-std::numeric_limits<float>::infinity()).bits(), 0xFC00);
    EXPECT_EQ(Float16(std::numeric_limits<double>::infinity()).bits(), 0x7C00);
    EXPECT_EQ(Float16::negativeInfinity().toFloat(), -std::numeric_limits<float>::infinity());
}

TEST(Float16, DoubleIsRoundedOnceNotThroughFloat)
{
    // Via float the 2^-40 is lost first and the tie then rounds down to 0x3C00.
    EXPECT_EQ(Float16(1.0 + 0x1p-11 + 0x1p-40).bits(), 0x3C01);
}

TEST(Float16, NaNStaysNaN)
{
    const float quiet = std::numeric_limits<float>::quiet_NaN();
    for (const Float16 half : {Float16(quiet), Float16(-quiet), Float16(static_cast<double>(quiet))}) {
        EXPECT_EQ(half.bits() & 0x7C00, 0x7C00);
        EXPECT_NE(half.bits() & 0x03FF, 0);
        EXPECT_TRUE(std::isnan(half.toFloat()));
    }
    // A signalling NaN whose payload lives only in the low bits must not become infinity.
    EXPECT_TRUE(std::isnan(Float16(std::bit_cast<float>(0x7F800001u)).toFloat()));
}

TEST(Float16, EveryHalfSurvivesARoundTripThroughFloat)
{
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = Float16::fromBits(static_cast<std::uint16_t>(bits));
        const float widened = half.toFloat();
        if (std::isnan(widened)) {
            EXPECT_EQ(bits & 0x7C00, 0x7C00u);
            continue;
        }
        ASSERT_EQ(Float16(widened).bits(), bits);
        ASSERT_EQ(Float16(static_cast<double>(widened)).bits(), bits);
    }
    EXPECT_EQ(Float16::fromBits(0x0001).toFloat(), 0x1p-24f);
    EXPECT_EQ(Float16::fromBits(0x7BFF).toFloat(), 65504.0f);
    EXPECT_EQ(Float16::fromBits(0xF0E2).toFloat(), -10000.0f);
}

TEST(Float16, FloatAndDoublePathsAgreeOnRandomFloats)
{
    std::mt19937 generator(42);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    for (int i = 0; i < 200000; ++i) {
        const float value = std::bit_cast<float>(anyBits(generator));
        if (std::isnan(value)) continue;
        ASSERT_EQ(Float16(value).bits(), Float16(static_cast<double>(value)).bits()) << value;
    }
}

} // namespace
} // namespace platform
