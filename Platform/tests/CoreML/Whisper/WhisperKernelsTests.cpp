// The decoder's vector kernels against a double-precision sum: float16 rows widened as they are
// read (for every instruction set this processor runs), the transposed product, and the split
// of several projections over the pool; the attention's softmax numerators against exp.
#include "Platform/CoreML/Whisper/WhisperKernels.hpp"

#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"

#include "EveryProductKernel.hpp"
#include "WhisperTestSupport.hpp"
#include "TestSupport/EveryVectorLevel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace platform::whisper {
namespace {

using platform::testing::ExactSum;
using platform::testing::randomValues;

std::vector<Float16> randomHalves(std::size_t count, unsigned seed)
{
    std::vector<Float16> halves;
    for (const float value : randomValues(count, seed)) halves.emplace_back(value);
    return halves;
}

void expectSum(float actual, const ExactSum& exact, const std::string& where)
{
    EXPECT_NEAR(actual, exact.value, exact.tolerance()) << where;
}

struct MatrixShape {
    std::size_t rows;
    std::size_t cols;
    std::size_t ld;
    const char* reason;
};

const MatrixShape kHalfShapes[] = {
    {7, 5, 5, "shorter than one vector of either width; rows not a whole row group"},
    {9, 37, 40, "rows further apart than their length; columns left after the last vector"},
    {13, 768, 768, "a model's width: whole vectors, one row past the last row group"},
    {4, 3072, 3072, "the longest rows of the models, one row group"},
    {1, 16, 16, "a single row of exactly one wide vector"},
};

class HalfMatrixVector : public platform::testing::EveryProductKernel {};

TEST_P(HalfMatrixVector, MatchesTheExactSumOfTheWidenedWeights)
{
    for (const MatrixShape& shape : kHalfShapes) {
        const auto a = randomHalves(shape.rows * shape.ld, 11);
        const auto x = randomValues(shape.cols, 12);
        std::vector<float> y(shape.rows + 1, 42.0f);
        halfMatrixVector(GetParam(), a.data(), shape.ld, shape.rows, shape.cols, x.data(), y.data());
        for (std::size_t r = 0; r < shape.rows; ++r) {
            ExactSum exact;
            for (std::size_t i = 0; i < shape.cols; ++i)
                exact.add(static_cast<double>(a[r * shape.ld + i].toFloat()) * x[i]);
            expectSum(y[r], exact, std::string(shape.reason) + ", row " + std::to_string(r));
        }
        EXPECT_EQ(y[shape.rows], 42.0f) << shape.reason << ": wrote past the last row";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, HalfMatrixVector, ::testing::ValuesIn(HalfMatrixVector::kernels),
                         HalfMatrixVector::name);

const MatrixShape kTransposedShapes[] = {
    {0, 70, 70, "no rows: every output is zero, not what the buffer held"},
    {64, 64, 1500, "a head's keys: one block of columns summed in registers, rows a window apart"},
    {28, 70, 768, "a block of columns and a tail after it"},
    {5, 5, 9, "only a tail"},
    {3, 200, 200, "several blocks of columns and a tail"},
    {64, 28, 28, "a window's last block of frames: one vector and a tail"},
};

// float32 rows, and float16 rows (the cross-attention's keys and values) widened as read, at
// every level.
class TransposedMatrixVector : public platform::testing::EveryVectorLevel {};

TEST_P(TransposedMatrixVector, MatchesTheExactSumOverEveryRow)
{
    for (const MatrixShape& shape : kTransposedShapes) {
        const auto a = randomValues(shape.rows * shape.ld, 21);
        const auto halves = randomHalves(shape.rows * shape.ld, 21);
        const auto weights = randomValues(shape.rows, 22);
        for (const bool half : {false, true}) {
            std::vector<float> y(shape.cols + 1, 42.0f);
            if (half) {
                halfTransposedMatrixVector(halves.data(), shape.ld, shape.rows, shape.cols, weights.data(), y.data());
            } else {
                transposedMatrixVector(a.data(), shape.ld, shape.rows, shape.cols, weights.data(), y.data());
            }
            const std::string where = std::string(shape.reason) + (half ? ", float16" : ", float32");
            for (std::size_t i = 0; i < shape.cols; ++i) {
                ExactSum exact;
                for (std::size_t r = 0; r < shape.rows; ++r) {
                    const std::size_t at = r * shape.ld + i;
                    exact.add(static_cast<double>(weights[r]) * (half ? halves[at].toFloat() : a[at]));
                }
                expectSum(y[i], exact, where + ", column " + std::to_string(i));
            }
            EXPECT_EQ(y[shape.cols], 42.0f) << where << ": wrote past the last column";
        }
    }
}

// Softmax numerators: the exponentials against exp in double precision, within the error the
// kernel states, at the lengths that end in a partial vector and over the whole range a score
// can take, down to where exp leaves float32.
struct ExponentialCase {
    std::size_t count;
    float low;
    float high;
    const char* reason;
};

const ExponentialCase kExponentialCases[] = {
    {1500, -20.0f, 20.0f, "a window's scores: whole vectors only"},
    {37, -5.0f, 5.0f, "two vectors and a partial one"},
    {3, -1.0f, 1.0f, "shorter than one vector"},
    {4001, -87.0f, 1.0f, "from where exp is still a normal float32 to the maximum"},
};

// exp in double: the reference, and where it falls below float32's normal range, where only
// zero or a subnormal is asked for.
constexpr double kSmallestNormal = 1.1754943508222875e-38;
constexpr double kStatedRelativeError = 2.5e-7;

std::vector<float> spread(const ExponentialCase& c)
{
    std::vector<float> x(c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
        x[i] = c.low + (c.high - c.low) * static_cast<float>(i) / static_cast<float>(c.count > 1 ? c.count - 1 : 1);
    }
    return x;
}

class SoftmaxNumerators : public platform::testing::EveryVectorLevel {};

TEST_P(SoftmaxNumerators, StayWithinTheStatedErrorOfExpAndSumWhatTheyWrite)
{
    for (const ExponentialCase& c : kExponentialCases) {
        SCOPED_TRACE(c.reason);
        const auto x = spread(c);
        auto numerators = x;
        numerators.push_back(42.0f);
        const float sum = softmaxNumerators(numerators.data(), c.count);
        ExactSum written;
        for (std::size_t i = 0; i < c.count; ++i) {
            // The difference is taken in float32, as the kernel takes it; the error is exp's.
            const double expected = std::exp(static_cast<double>(x[i] - c.high));
            const double error = std::fabs(numerators[i] - expected);
            if (expected >= kSmallestNormal) {
                ASSERT_LE(error, kStatedRelativeError * expected) << "at " << x[i];
            } else {
                ASSERT_LE(numerators[i], 2 * kSmallestNormal) << "at " << x[i];
            }
            written.add(numerators[i]);
        }
        expectSum(sum, written, "the returned sum");
        EXPECT_EQ(numerators[c.count], 42.0f) << "wrote past the last element";
    }
}

// The softmax's maximum: vectors of sixteen and of eight lanes, then a tail of five.
TEST_P(SoftmaxNumerators, LargestSkipsNaNInEveryPartOfTheVector)
{
    constexpr std::size_t kCount = 37;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kNaN = std::nanf("");
    struct Case {
        std::vector<std::pair<std::size_t, float>> placed; // over -1, -2, ... -37
        float largest;
        const char* reason;
    };
    const Case cases[] = {
        {{}, -1.0f, "the first element"},
        {{{20, 3.0f}}, 3.0f, "in a whole vector"},
        {{{35, 3.0f}}, 3.0f, "in the tail"},
        {{{0, kNaN}, {9, kNaN}, {36, kNaN}}, -2.0f, "NaN in a vector and in the tail is skipped"},
        {{{17, kInf}}, kInf, "positive infinity"},
    };
    for (const Case& c : cases) {
        std::vector<float> x(kCount);
        for (std::size_t i = 0; i < kCount; ++i) x[i] = -1.0f - static_cast<float>(i);
        for (const auto& [index, value] : c.placed) x[index] = value;
        EXPECT_EQ(largest(x.data(), kCount), c.largest) << c.reason;
    }
    const std::vector<float> onlyNaN(kCount, kNaN);
    EXPECT_EQ(largest(onlyNaN.data(), kCount), -kInf) << "only NaN";
    EXPECT_EQ(largest(onlyNaN.data(), 0), -kInf) << "nothing";
}

// Rows of a self-attention's scores, scaled first: each row a distribution proportional to
// exp(scale · x), whatever its length.
TEST_P(SoftmaxNumerators, RowsAreTheScaledSoftmax)
{
    constexpr float kScale = 0.125f;
    for (const ExponentialCase& c : kExponentialCases) {
        SCOPED_TRACE(c.reason);
        auto x = spread(c);
        std::reverse(x.begin(), x.end()); // the largest first, as well as last in spread
        std::vector<float> rows = x;
        rows.insert(rows.end(), x.rbegin(), x.rend());
        rows.push_back(42.0f);
        softmaxRowsInline(rows.data(), 2, c.count, kScale);
        for (std::size_t r = 0; r < 2; ++r) {
            double total = 0;
            for (const float value : x) total += std::exp(kScale * (static_cast<double>(value) - c.high));
            for (std::size_t i = 0; i < c.count; ++i) {
                const float value = r == 0 ? x[i] : x[c.count - 1 - i];
                const double expected = std::exp(kScale * (static_cast<double>(value) - c.high)) / total;
                ASSERT_NEAR(rows[r * c.count + i], expected, 1e-6 * expected + 1e-12) << "row " << r << ", at " << i;
            }
        }
        EXPECT_EQ(rows[2 * c.count], 42.0f) << "wrote past the last row";
    }
}

// The pairs must be the float32 numerators rounded as bfloat16Pair rounds them (the processor
// takes subnormals as zero), the element past an odd count zero, nothing written past the
// last pair.
TEST(SoftmaxNumeratorPairs, AreTheRoundedNumeratorsInPairs)
{
    if (!canRunBFloat16()) GTEST_SKIP() << "this processor has no bfloat16 dot products";
    for (const ExponentialCase& c : kExponentialCases) {
        SCOPED_TRACE(c.reason);
        const auto x = spread(c);
        auto numerators = x;
        const float expectedSum = softmaxNumerators(numerators.data(), c.count);
        const std::size_t pairs = (c.count + 1) / 2;
        std::vector<std::uint32_t> paired(pairs + 1, 0xdeadbeefu);
        const float sum = softmaxNumeratorPairs(x.data(), c.count, paired.data());
        EXPECT_NEAR(sum, expectedSum, 1e-6 * expectedSum);
        for (std::size_t k = 0; k < pairs; ++k) {
            const auto element = [&](std::size_t i) {
                const float value = i < c.count ? numerators[i] : 0.0f;
                return std::fabs(value) < kSmallestNormal ? 0.0f : value;
            };
            ASSERT_EQ(paired[k], bfloat16Pair(element(2 * k), element(2 * k + 1))) << "pair " << k;
        }
        EXPECT_EQ(paired[pairs], 0xdeadbeefu) << "wrote past the last pair";
    }
}

// Several projections share one split over the pool: row groups that straddle two projections
// or end a projection short must reach the right matrix, each row once, with its bias.
TEST(LinearVector, EveryProjectionGetsEachOfItsRowsOnceWithItsBias)
{
    constexpr std::size_t in = 384;
    const std::size_t outs[] = {1030, 7, 2001};
    const auto x = randomValues(in, 31);
    const auto halfWeights = randomHalves(outs[0] * in, 32);
    const auto singleWeights = randomValues(outs[1] * in, 33);
    const auto lastWeights = randomHalves(outs[2] * in, 34);
    const auto bias = randomValues(outs[2], 35);
    std::vector<std::vector<float>> ys{std::vector<float>(outs[0]), std::vector<float>(outs[1]),
                                       std::vector<float>(outs[2])};
    linearVector(x.data(), in,
                 {{{.half = halfWeights.data()}, nullptr, ys[0].data(), outs[0]},
                  {{.single = singleWeights.data()}, nullptr, ys[1].data(), outs[1]},
                  {{.half = lastWeights.data()}, bias.data(), ys[2].data(), outs[2]}});

    const auto weightOf = [&](std::size_t p, std::size_t index) -> double {
        if (p == 0) return halfWeights[index].toFloat();
        if (p == 1) return singleWeights[index];
        return lastWeights[index].toFloat();
    };
    for (std::size_t p = 0; p < ys.size(); ++p) {
        for (std::size_t r = 0; r < outs[p]; ++r) {
            ExactSum exact;
            if (p == 2) exact.add(bias[r]);
            for (std::size_t i = 0; i < in; ++i) exact.add(weightOf(p, r * in + i) * x[i]);
            expectSum(ys[p][r], exact, "projection " + std::to_string(p) + ", row " + std::to_string(r));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TransposedMatrixVector,
                         ::testing::ValuesIn(TransposedMatrixVector::float32Levels), TransposedMatrixVector::name);
INSTANTIATE_TEST_SUITE_P(Levels, SoftmaxNumerators, ::testing::ValuesIn(SoftmaxNumerators::float32Levels),
                         SoftmaxNumerators::name);

} // namespace
} // namespace platform::whisper
