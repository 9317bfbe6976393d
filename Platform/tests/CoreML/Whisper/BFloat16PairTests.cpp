// Rounding to bfloat16 and the choice of the encoder's weight precision.
#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace platform::whisper {
namespace {

TEST(BFloat16Pair, RoundsToTheNearestTiesToEven)
{
    struct Case {
        std::uint32_t input;
        std::uint32_t expected;
        const char* reason;
    };
    // The low 16 bits decide the rounding, and 0x8000 is the tie: 0x3f80 is even and stays, 0x3f81
    // is odd and moves to 0x3f82. Rounding 0x7fffffff up would carry into the sign bit, and
    // cutting 0x7f800001 short would leave infinity, so NaN needs its own path.
    const Case cases[] = {
        {0x3f800000u, 0x3f80u, "1 is exact"},
        {0x3f808000u, 0x3f80u, "a tie rounds to the even neighbour below"},
        {0x3f818000u, 0x3f82u, "a tie rounds to the even neighbour above"},
        {0x3f808001u, 0x3f81u, "just past a tie rounds up"},
        {0xbf807fffu, 0xbf80u, "just short of a tie rounds down, negative too"},
        {0x7f7fffffu, 0x7f80u, "the largest float overflows to infinity"},
        {0xff800000u, 0xff80u, "infinity stays infinity"},
        {0x7fffffffu, 0x7fffu, "a NaN whose payload would carry stays a NaN"},
        {0x7f800001u, 0x7fc0u, "a NaN with only low payload bits stays a NaN (quiet)"},
        {0x00000001u, 0x0000u, "the smallest subnormal rounds to zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(bfloat16Bits(std::bit_cast<float>(c.input)), c.expected);
    }
}

TEST(BFloat16Pair, PutsTheFirstElementInTheLowHalf)
{
    // The halves are 0x3f80 and 0xc000, so the pair is 0xc0003f80; two different values expose a
    // swap.
    const std::uint32_t pair = bfloat16Pair(1.0f, -2.0f);
    EXPECT_EQ(bfloat16Value(pair), 1.0f);
    EXPECT_EQ(bfloat16Value(pair >> 16), -2.0f);
}

TEST(WeightPrecision, BFloat16WhereTheProcessorHasItUnlessFloat32IsAskedFor)
{
    // Without processor support each row expects float32, so the test holds on either kind of
    // machine.
    const WeightPrecision fastest = canRunBFloat16() ? WeightPrecision::bfloat16 : WeightPrecision::float32;
    struct Case {
        std::optional<std::string> value;
        WeightPrecision expected;
        const char* reason;
    };
    const Case cases[] = {
        {"float32", WeightPrecision::float32, "forced float32"},
        {"bfloat16", fastest, "asked for bfloat16, granted where the processor has it"},
        {"", fastest, "empty: the default"},
        {"half", fastest, "an unknown name: the default"},
        {std::nullopt, fastest, "unset: the default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Env::Values values;
        // An unset variable is left out of the map, which keeps it distinct from an empty one.
        if (c.value) values[kWeightPrecisionVariable] = *c.value;
        EXPECT_EQ(encoderWeightPrecision(Env::fromMap(values)), c.expected);
    }
}

} // namespace
} // namespace platform::whisper
