/*
 * Checks the bulk float16 conversions in both directions against the scalar Float16 class.
 * Widening covers each 16-bit pattern, while narrowing takes a sweep over the float patterns plus
 * chosen edge values.
 */
#include "Platform/CoreML/Whisper/Float16Conversion.hpp"
#include "TestSupport/EveryVectorLevel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

// The bulk paths (F16C, and the portable loop) must agree bit for bit with the scalar
// conversions, including subnormals, infinities, NaN and the odd tail after the last full vector.
class Float16Conversion : public testing::EveryVectorLevel {};

TEST_P(Float16Conversion, BulkConversionsAgreeWithTheScalarOnes)
{
    // The three extra elements wrap round to patterns 0, 1 and 2 and leave a tail after the last
    // full vector.
    std::vector<Float16> every(65536 + 3);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = Float16::fromBits(static_cast<std::uint16_t>(i));
    std::vector<float> widened(every.size());
    float16::toFloat(every.data(), widened.data(), every.size());
    for (std::size_t i = 0; i < every.size(); ++i) {
        const float expected = every[i].toFloat();
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(widened[i])) << i;
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(expected)) << i;
        }
    }

    std::vector<float> samples;
    // The bound lies one step below the maximum, so adding the step cannot wrap bits round and
    // loop forever.
    for (std::uint32_t bits = 0; bits < 0xFFFFFFFFu - 40503u; bits += 40503u) {
        const float value = std::bit_cast<float>(bits);
        if (!std::isnan(value)) samples.push_back(value);
    }
    // 65519 rounds down to 65504, and 65520 is the tie that becomes infinity. 2.9802322e-8 is half
    // the smallest subnormal and ties to zero; the next float up rounds to that subnormal.
    samples.insert(samples.end(), {65519.0f, 65520.0f, 5.9604645e-8f, 2.9802322e-8f, 2.9802326e-8f, -0.0f});
    std::vector<Float16> narrowed(samples.size());
    float16::fromFloat(samples.data(), narrowed.data(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(narrowed[i].bits(), Float16(samples[i]).bits()) << samples[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Float16Conversion, ::testing::ValuesIn(Float16Conversion::avx2Levels),
                         Float16Conversion::name);

} // namespace
} // namespace platform
