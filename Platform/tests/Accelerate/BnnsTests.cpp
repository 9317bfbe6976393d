#include "Platform/Accelerate/Bnns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace platform {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<Float16> halves(const std::vector<float>& values)
{
    std::vector<Float16> result;
    for (const float value : values) result.emplace_back(value);
    return result;
}

TEST(BNNS, SoftmaxMatchesTheDefinition)
{
    std::mt19937 generator(7);
    std::normal_distribution<float> logit(0.0f, 8.0f);
    std::vector<float> input(51865);
    for (float& value : input) value = logit(generator);
    input[17] = -kInf;
    std::vector<float> output(input.size());
    BNNS::softmax(input, output);

    double denominator = 0;
    for (const float value : input) denominator += std::exp(static_cast<double>(value));
    double total = 0;
    for (std::size_t i = 0; i < input.size(); i += 997) {
        EXPECT_NEAR(output[i], std::exp(static_cast<double>(input[i])) / denominator, 1e-6);
    }
    for (const float value : output) total += value;
    EXPECT_NEAR(total, 1.0, 1e-4);
    EXPECT_EQ(output[17], 0.0f);
}

TEST(BNNS, SoftmaxOfSuppressedLogits)
{
    std::vector<float> output(3);
    BNNS::softmax(halves({-kInf, 2.0f, -kInf}), output);
    EXPECT_EQ(output, (std::vector<float>{0.0f, 1.0f, 0.0f}));
    BNNS::softmax(std::vector<float>{-kInf, -kInf, -kInf}, output);
    EXPECT_EQ(output, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(BNNS, LogSoftmaxAndLogSumExp)
{
    const std::vector<float> input{1.0f, 2.0f, 3.0f, -kInf};
    const double expected = std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0));
    EXPECT_NEAR(BNNS::logSumExp(input), expected, 1e-6);
    EXPECT_NEAR(BNNS::logSumExp(halves(input)), expected, 1e-6);
    EXPECT_EQ(BNNS::logSumExp(std::vector<float>{-kInf, -kInf}), -kInf);
    EXPECT_EQ(BNNS::logSumExp(std::vector<float>{}), -kInf);
    EXPECT_NEAR(BNNS::logSumExp(std::vector<float>{1000.0f, 1000.0f}), 1000.0 + std::log(2.0), 1e-3); // no overflow

    std::vector<float> output(4);
    BNNS::logSoftmax(input, output);
    EXPECT_NEAR(output[2], 3.0 - expected, 1e-6);
    EXPECT_EQ(output[3], -kInf);
    std::vector<Float16> halfOutput(4);
    BNNS::logSoftmax(halves(input), halfOutput);
    EXPECT_EQ(halfOutput[2].bits(), Float16(static_cast<float>(3.0 - expected)).bits());
    EXPECT_EQ(halfOutput[3].bits(), 0xFC00);
}

TEST(BNNS, LinearScalesInHalfPrecision)
{
    std::vector<Float16> output(3);
    BNNS::linear(halves({1.0f, -3.0f, 65504.0f}), Float16(2.0f), output);
    EXPECT_EQ(output[0].toFloat(), 2.0f);
    EXPECT_EQ(output[1].toFloat(), -6.0f);
    EXPECT_EQ(output[2].bits(), 0x7C00); // overflows to infinity
}

TEST(BNNS, MaxAndArgmaxTakeTheFirstLargest)
{
    struct Case {
        std::vector<float> values;
        float largest;
        std::size_t index;
    };
    const Case cases[] = {
        {{1.0f, 5.0f, 5.0f, 2.0f}, 5.0f, 1},
        {{-kInf, -kInf}, -kInf, 0},
        {{std::nanf(""), 1.0f, 0.5f}, 1.0f, 1},
        {{-2.0f}, -2.0f, 0},
        {{}, -kInf, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BNNS::max(c.values), c.largest);
        EXPECT_EQ(BNNS::argmax(c.values), c.index);
        EXPECT_EQ(BNNS::max(halves(c.values)), c.largest);
        EXPECT_EQ(BNNS::argmax(halves(c.values)), c.index);
    }
}

TEST(BNNS, TopKIsSortedWithTiesInIndexOrder)
{
    const std::vector<float> values{0.1f, 0.4f, 0.2f, 0.4f, std::nanf(""), 0.05f};
    const auto top = BNNS::topK(values, 3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].index, 1u);
    EXPECT_EQ(top[1].index, 3u);
    EXPECT_EQ(top[2].index, 2u);
    EXPECT_EQ(top[2].value, 0.2f);
    EXPECT_EQ(BNNS::topK(values, 10).size(), values.size());
    EXPECT_EQ(BNNS::topK(values, 10).back().index, 4u); // NaN last
    EXPECT_TRUE(BNNS::topK(values, 0).empty());

    // A NaN among the first candidates gives way to any number after it.
    const std::vector<float> nanFirst{std::nanf(""), 0.1f, 0.3f};
    const auto kept = BNNS::topK(nanFirst, 2);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].index, 2u);
    EXPECT_EQ(kept[1].index, 1u);
}

} // namespace
} // namespace platform
