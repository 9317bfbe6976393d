/*
 * Checks the BNNS routines in float and half precision against their scalar definitions, once for
 * each vector level the fixture is instantiated with. The short tests pin hand-worked values and
 * the edge cases: empty input, nothing but negative infinity, NaN, ties and overflow. The long
 * test then runs 87-element vectors, which reach both the block loop and the tail, and compares
 * the results with the reference functions defined just before it.
 */
#include "Platform/Accelerate/Bnns.hpp"
#include "TestSupport/EveryVectorLevel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Each routine at every level: the AVX-512 paths and the portable ones most processors take.
class BNNSRoutines : public testing::EveryVectorLevel {};

// Lets one list of float literals drive both overloads; a value that half precision cannot hold is
// rounded here.
std::vector<Float16> halves(const std::vector<float>& values)
{
    std::vector<Float16> result;
    for (const float value : values) result.emplace_back(value);
    return result;
}

TEST_P(BNNSRoutines, SoftmaxMatchesTheDefinition)
{
    std::mt19937 generator(7);
    std::normal_distribution<float> logit(0.0f, 8.0f);
    // 51865 is 3241 blocks of sixteen and nine more, so the tail is covered as well.
    std::vector<float> input(51865);
    for (float& value : input) value = logit(generator);
    // exp of negative infinity is zero, so this element must come out as exactly 0, not merely
    // close to it.
    input[17] = -kInf;
    std::vector<float> output(input.size());
    BNNS::softmax(input, output);

    double denominator = 0;
    for (const float value : input) denominator += std::exp(static_cast<double>(value));
    double total = 0;
    // Steps of 997 sample 53 positions from 0 to 51844; the sum below takes in every element, so
    // an error between the samples can still show.
    for (std::size_t i = 0; i < input.size(); i += 997) {
        EXPECT_NEAR(output[i], std::exp(static_cast<double>(input[i])) / denominator, 1e-6);
    }
    for (const float value : output) total += value;
    EXPECT_NEAR(total, 1.0, 1e-4);
    EXPECT_EQ(output[17], 0.0f);
}

TEST_P(BNNSRoutines, SoftmaxOfSuppressedLogits)
{
    std::vector<float> output(3);
    // The one finite logit takes the whole probability, since exp(2 - 2) / 1 is 1.
    BNNS::softmax(halves({-kInf, 2.0f, -kInf}), output);
    EXPECT_EQ(output, (std::vector<float>{0.0f, 1.0f, 0.0f}));
    // By the definition this would be 0 / 0. The routine has to give zeros instead of NaN, and has
    // to overwrite the 1 left in output by the call before.
    BNNS::softmax(std::vector<float>{-kInf, -kInf, -kInf}, output);
    EXPECT_EQ(output, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST_P(BNNSRoutines, LogSoftmaxAndLogSumExp)
{
    const std::vector<float> input{1.0f, 2.0f, 3.0f, -kInf};
    // About 3.4076, the log of 30.19; negative infinity adds nothing to the sum.
    const double expected = std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0));
    EXPECT_NEAR(BNNS::logSumExp(input), expected, 1e-6);
    EXPECT_NEAR(BNNS::logSumExp(halves(input)), expected, 1e-6);
    EXPECT_EQ(BNNS::logSumExp(std::vector<float>{-kInf, -kInf}), -kInf);
    // An empty sum is 0, and its log is negative infinity.
    EXPECT_EQ(BNNS::logSumExp(std::vector<float>{}), -kInf);
    // exp(1000) overflows even a double, so the largest value has to be taken out before the
    // exponentials: 1000 + log(2) is about 1000.693. Floats of that size lie about 6e-5 apart,
    // hence the wider tolerance.
    EXPECT_NEAR(BNNS::logSumExp(std::vector<float>{1000.0f, 1000.0f}), 1000.0 + std::log(2.0), 1e-3); // no overflow

    std::vector<float> output(4);
    BNNS::logSoftmax(input, output);
    EXPECT_NEAR(output[2], 3.0 - expected, 1e-6);
    EXPECT_EQ(output[3], -kInf);
    std::vector<Float16> halfOutput(4);
    BNNS::logSoftmax(halves(input), halfOutput);
    // Comparing bits requires the half result to be the exact answer, about -0.4076, rounded to
    // the nearest half. 0xFC00 below is negative infinity.
    EXPECT_EQ(halfOutput[2].bits(), Float16(static_cast<float>(3.0 - expected)).bits());
    EXPECT_EQ(halfOutput[3].bits(), 0xFC00);
}

TEST_P(BNNSRoutines, LinearScalesInHalfPrecision)
{
    std::vector<Float16> output(3);
    // 65504 is the largest finite half, so doubling it leaves the range.
    BNNS::linear(halves({1.0f, -3.0f, 65504.0f}), Float16(2.0f), output);
    EXPECT_EQ(output[0].toFloat(), 2.0f);
    EXPECT_EQ(output[1].toFloat(), -6.0f);
    EXPECT_EQ(output[2].bits(), 0x7C00); // overflows to infinity
}

TEST_P(BNNSRoutines, LinearRoundsEachProductLikeOneConversion)
{
    // Five blocks and a tail: products that overflow, land on a tie between two halves, go
    // subnormal, and NaN, each in a block and in the tail.
    std::vector<float> values(87, 1.0f);
    const float alpha = 1.5f;
    // Times 1.5 these give 90000, above the largest half; 1.5 + 1.5 * 2^-10, midway between two
    // neighbouring halves; 4.5 * 2^-24, a tie between two subnormals that goes to the even 4 *
    // 2^-24; NaN; and -4.875, which is exact.
    const float specials[] = {60000.0f, 1.0f + 0x1p-10f, 3 * 0x1p-24f, std::nanf(""), -3.25f};
    for (std::size_t i = 0; i < std::size(specials); ++i) {
        // Lands on 7, 23, 39, 55 and 71, lane 7 of each of the five blocks; the next line fills 80
        // to 84, inside the tail of 80 to 86.
        values[7 + 16 * i] = specials[i];
        values[80 + i] = specials[i];
    }
    const auto input = halves(values);
    std::vector<Float16> output(input.size());
    BNNS::linear(input, Float16(alpha), output);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The product of two halves is exact in float, as 11 by 11 significant bits fit in 24, so
        // the reference rounds once. Bits are compared because NaN is not equal to itself.
        EXPECT_EQ(output[i].bits(), Float16(input[i].toFloat() * alpha).bits()) << "at " << i;
    }
}

TEST_P(BNNSRoutines, MaxAndArgmaxTakeTheFirstLargest)
{
    struct Case {
        std::vector<float> values;
        float largest;
        std::size_t index;
    };
    // Of equal values the first index wins, and NaN is passed over even in front. Empty input
    // gives negative infinity and index 0, the same answer as a vector of negative infinities, so
    // the result alone does not tell the two apart.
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

TEST_P(BNNSRoutines, TopKIsSortedWithTiesInIndexOrder)
{
    // The two 0.4 values tie and come out as 1, then 3, followed by 0.2 at index 2. A k above the
    // length returns all six entries.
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

// Five blocks of sixteen lanes and a tail of seven.
constexpr std::size_t kLongLength = 87;
const float kNaN = std::nanf("");

// Starting from negative infinity makes that the answer for input that is empty or only NaN.
float referenceMax(const std::vector<float>& values)
{
    float largest = -kInf;
    for (const float value : values) {
        if (!std::isnan(value)) largest = std::max(largest, value);
    }
    return largest;
}

// NaN equals nothing, so in a vector of only NaN the search fails and the index falls back to 0.
std::size_t referenceArgmax(const std::vector<float>& values)
{
    const auto found = std::find(values.begin(), values.end(), referenceMax(values));
    return found == values.end() ? 0 : static_cast<std::size_t>(found - values.begin());
}

std::vector<std::size_t> referenceTopK(const std::vector<float>& values, std::size_t k)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Numbers go before NaN, and two NaNs count as equivalent. A bare > would make NaN equivalent
    // to every number, which is not a valid ordering for a sort. Stability keeps ties in index
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (std::isnan(values[a]) != std::isnan(values[b])) return std::isnan(values[b]);
        return !std::isnan(values[a]) && values[a] > values[b];
    });
    order.resize(std::min(k, order.size()));
    return order;
}

// Taking out the largest keeps each exponent at or below zero, so nothing overflows. It needs a
// finite largest value, since infinity minus infinity is NaN; the long test handles the other
// vectors before it calls this.
double referenceLogSumExp(const std::vector<float>& values)
{
    const double largest = referenceMax(values);
    double sum = 0;
    for (const float value : values) sum += std::exp(value - largest);
    return largest + std::log(sum);
}

// Values exact in half precision, so that both element types hold the same vector; rounding
// makes ties, which top-k has to keep in index order.
std::vector<float> halfExactNormals(std::size_t count)
{
    std::mt19937 generator(11);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    std::vector<float> values(count);
    for (float& value : values) value = Float16(normal(generator)).toFloat();
    return values;
}

TEST_P(BNNSRoutines, LongVectorsAgreeWithTheirDefinitions)
{
    struct Case {
        const char* reason;
        float fill; // every element, before the placed ones; NaN keeps the random values
        std::vector<std::pair<std::size_t, float>> placed;
    };
    // Indexes 0 to 79 lie in blocks and 80 to 86 in the tail, so 20 falls in the second block and
    // 85 in the tail. In the row with 10 at both 70 and 33, index 33 has to win although it is
    // listed second.
    const Case cases[] = {
        {"the largest in a full block", kNaN, {{20, 10.0f}}},
        {"the largest in the tail", kNaN, {{85, 10.0f}}},
        {"the largest twice: the first one counts", kNaN, {{70, 10.0f}, {33, 10.0f}}},
        {"NaN in a block is never the largest", kNaN, {{5, kNaN}, {40, kNaN}}},
        {"NaN in the tail is never the largest", kNaN, {{86, kNaN}}},
        {"positive infinity is the largest", kNaN, {{50, kInf}}},
        {"only negative infinity and NaN", -kInf, {{0, kNaN}, {17, kNaN}, {81, kNaN}}},
        {"only NaN", kNaN, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto values = halfExactNormals(kLongLength);
        // A NaN fill with nothing placed means a vector of only NaN; with placed elements it keeps
        // the random values instead.
        if (!std::isnan(c.fill) || c.placed.empty()) std::fill(values.begin(), values.end(), c.fill);
        for (const auto& [index, value] : c.placed) values[index] = value;
        const auto halfValues = halves(values);

        EXPECT_EQ(BNNS::max(values), referenceMax(values));
        EXPECT_EQ(BNNS::max(halfValues), referenceMax(values));
        EXPECT_EQ(BNNS::argmax(halfValues), referenceArgmax(values));
        EXPECT_EQ(BNNS::containsNaN(halfValues),
                  std::any_of(values.begin(), values.end(), [](float value) { return std::isnan(value); }));
        for (const std::size_t k : {1u, 5u, 40u}) {
            std::vector<std::size_t> indexes;
            for (const auto& entry : BNNS::topK(values, k)) indexes.push_back(entry.index);
            EXPECT_EQ(indexes, referenceTopK(values, k)) << "k = " << k;
        }
        const float largest = referenceMax(values);
        // With an infinite largest value, of either sign, logSumExp returns that value and
        // largestProbability gives 0. NaN elements do not change this, so this check has to come
        // before the NaN one.
        if (!std::isfinite(largest)) {
            EXPECT_EQ(BNNS::logSumExp(values), largest);
            EXPECT_EQ(BNNS::largestProbability(halfValues), 0.0f);
            continue;
        }
        // A NaN among numbers makes the sum NaN, as by the definition.
        if (std::any_of(values.begin(), values.end(), [](float value) { return std::isnan(value); })) {
            EXPECT_TRUE(std::isnan(BNNS::logSumExp(values)));
            EXPECT_TRUE(std::isnan(BNNS::largestProbability(halfValues)));
            continue;
        }
        const double total = referenceLogSumExp(values);
        EXPECT_NEAR(BNNS::logSumExp(values), total, 1e-6 * std::max(1.0, std::abs(total)));
        EXPECT_NEAR(BNNS::logSumExp(halfValues), total, 1e-6 * std::max(1.0, std::abs(total)));
        std::vector<float> probabilities(values.size());
        BNNS::softmax(halfValues, probabilities);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(probabilities[i], std::exp(values[i] - total), 1e-6) << "at " << i;
        }
        // No tolerance here: largestProbability must return the very float that softmax writes at
        // the argmax.
        EXPECT_EQ(BNNS::largestProbability(halfValues), probabilities[BNNS::argmax(halfValues)]);
    }
}

// Supplies the parameter; without an instantiation the bodies above would not run at any level.
INSTANTIATE_TEST_SUITE_P(Levels, BNNSRoutines, ::testing::ValuesIn(BNNSRoutines::float32Levels),
                         BNNSRoutines::name);

} // namespace
} // namespace platform
