/*
 * Checks the vDSP functions on short vectors worked out by hand: the reductions, the elementwise
 * operations and copies with their length checks, and the conversions between float and half.
 */
#include "Platform/Accelerate/Vdsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace platform {
namespace {

TEST(vDSP, Reductions)
{
    struct Case {
        std::vector<float> values;
        float mean, rms, maxMagnitude, minMagnitude;
    };
    // Empty input gives 0 throughout, not a division by zero. In the fourth row the values cancel
    // to a mean of 0 while their squares add up to 5.875, so the rms is the root of 1.46875.
    const Case cases[] = {
        {{}, 0, 0, 0, 0},
        {{-3.0f}, -3.0f, 3.0f, 3.0f, 3.0f},
        {{1.0f, -1.0f, 1.0f, -1.0f}, 0.0f, 1.0f, 1.0f, 1.0f},
        {{0.5f, -2.0f, 0.25f, 1.25f}, 0.0f, std::sqrt((0.25f + 4.0f + 0.0625f + 1.5625f) / 4), 2.0f, 0.25f},
        {{3.0f, 4.0f}, 3.5f, std::sqrt(12.5f), 4.0f, 3.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(vDSP::meanv(c.values), c.mean);
        EXPECT_FLOAT_EQ(vDSP::rmsqv(c.values), c.rms);
        EXPECT_FLOAT_EQ(vDSP::maxmgv(c.values), c.maxMagnitude);
        EXPECT_FLOAT_EQ(vDSP::minmgv(c.values), c.minMagnitude);
    }
}

TEST(vDSP, ElementwiseOperationsAndCopies)
{
    const std::vector<float> a{1.0f, -2.0f, 3.5f};
    const std::vector<float> b{0.5f, 2.0f, -1.0f};
    std::vector<float> result(3);
    vDSP::vadd(a, b, result);
    EXPECT_EQ(result, (std::vector<float>{1.5f, 0.0f, 2.5f}));
    vDSP::vsmul(result, 2.0f, result); // in place
    EXPECT_EQ(result, (std::vector<float>{3.0f, 0.0f, 5.0f}));
    vDSP::mmov(a, result);
    EXPECT_EQ(result, a);
    vDSP::vclr(result);
    EXPECT_EQ(result, (std::vector<float>(3, 0.0f)));
    std::vector<float> shorter(2);
    // An output of another length has to be refused, not filled as far as it goes.
    EXPECT_THROW(vDSP::vadd(a, b, shorter), std::invalid_argument);
    EXPECT_THROW(vDSP::mmov(a, shorter), std::invalid_argument);
}

TEST(vDSP, HalfFloatConversions)
{
    const std::vector<float> wide{-10000.0f, 0.1f, 1e6f, -0.0f};
    std::vector<Float16> half(4);
    vDSP::convert(wide, half);
    // 10000 is 1250 * 2^3, which a half holds exactly, so it comes back unchanged below.
    EXPECT_EQ(half[0].bits(), 0xF0E2);
    // The nearest half to 0.1 is 1638 / 16384, the 0.0999755859375 expected on the way back.
    EXPECT_EQ(half[1].bits(), 0x2E66);
    // 1e6 is above 65504 and becomes infinity; the zero in the next line keeps its sign bit.
    EXPECT_EQ(half[2].bits(), 0x7C00);
    EXPECT_EQ(half[3].bits(), 0x8000);
    std::vector<float> back(4);
    vDSP::convert(half, back);
    EXPECT_EQ(back[0], -10000.0f);
    EXPECT_EQ(back[1], 0.0999755859375f);
    EXPECT_TRUE(std::isinf(back[2]));
}

} // namespace
} // namespace platform
