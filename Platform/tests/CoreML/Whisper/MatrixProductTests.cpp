// Our matrix product against a double-precision sum, for every micro-kernel this processor
// runs and for bfloat16 weights, at shapes that cut tiles, blocks and runs of the depth unevenly.
#include "Platform/CoreML/Whisper/MatrixProduct.hpp"

#include "Platform/CoreML/Whisper/BFloat16Pair.hpp"
#include "Platform/Runtime/WorkerPool.hpp"

#include "EveryProductKernel.hpp"
#include "WhisperTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::whisper {
namespace {

using platform::testing::ExactSum;
using platform::testing::randomValues;

double geluOf(double v)
{
    return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
}

using Element = PackedMatrix::Element;

// Both operands of a bfloat16 product are rounded to bfloat16 before they meet; their products
// are exact in float32 and summed in float32, so such a product is within float32 rounding of
// the exact sum of the rounded operands. float16 panels hold weights a model stores in float16:
// rounded so here, they meet the input in float32.
double inputValue(float value, Element element)
{
    return element == Element::bfloat16 ? bfloat16Value(bfloat16Bits(value)) : value;
}

double weightValue(float value, Element element)
{
    if (element == Element::float16) return Float16(value).toFloat();
    return inputValue(value, element);
}

struct Shape {
    std::size_t rows;
    std::size_t depth;
    std::size_t out;
    const char* reason;
};

const Shape kShapes[] = {
    {7, 5, 3, "smaller than one tile in every direction; an odd depth"},
    {1500, 48, 40, "a model's frames: the last block of rows is partial"},
    {37, 3500, 70, "depth cut into uneven runs; outputs end inside a panel"},
    {130, 64, 1600, "more outputs than one block, the last block partial"},
    {200, 96, 900, "few blocks of rows: the outputs are cut finer to give every thread tasks"},
    {25, 3072, 40, "the longest depth of the models"},
    {13, 3073, 33, "an odd depth cut into runs: the last run ends in half a pair"},
};

// x [rows, depth] as rows of bfloat16 pairs `stride` pairs apart, the pairs past each row's
// garbage that the product must not read.
std::vector<std::uint32_t> pairedRows(const std::vector<float>& x, std::size_t rows, std::size_t depth,
                                      std::size_t stride)
{
    std::vector<std::uint32_t> paired(rows * stride, 0x7fc07fc0u);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = 0; k < depth; k += 2) {
            const float second = k + 1 < depth ? x[r * depth + k + 1] : 0.0f;
            paired[r * stride + k / 2] = bfloat16Pair(x[r * depth + k], second);
        }
    }
    return paired;
}

// With `paired`, the input is handed over already in bfloat16 pairs (bfloat16 weights only).
void expectExactSumForEveryOutputKind(const Shape& shape, Element element, ProductKernel kernel, bool paired = false)
{
    const LinearOutput outputs[] = {LinearOutput::store, LinearOutput::gelu, LinearOutput::accumulate};
    const auto x = randomValues(shape.rows * shape.depth, 1);
    const std::size_t pairStride = (shape.depth + 1) / 2 + 3;
    const auto pairs = pairedRows(x, shape.rows, shape.depth, pairStride);
    // Rows further apart than their depth, NaN between them: the product reads rows where they lie.
    const std::size_t rowStride = shape.depth + 3;
    std::vector<float> rows(shape.rows * rowStride, std::nanf(""));
    for (std::size_t r = 0; r < shape.rows; ++r) {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(r * shape.depth), shape.depth,
                    rows.begin() + static_cast<std::ptrdiff_t>(r * rowStride));
    }
    const auto input = paired ? ProductOperand::pairs(pairs.data(), shape.rows, shape.depth, pairStride)
                              : ProductOperand::matrix(rows.data(), shape.rows, shape.depth, rowStride);
    const auto weight = randomValues(shape.out * shape.depth, 2);
    const auto bias = randomValues(shape.out, 3);
    const PackedMatrix packed(weight.data(), shape.out, shape.depth, element);
    // A wider stride than the outputs: the columns past them must stay untouched.
    const std::size_t stride = shape.out + 5;
    const auto before = randomValues(shape.rows * stride, 4);
    for (const LinearOutput output : outputs) {
        for (const bool withBias : {true, false}) {
            SCOPED_TRACE(std::string(shape.reason) + ", output " + std::to_string(static_cast<int>(output)) +
                         (withBias ? ", bias" : ", no bias"));
            auto y = before;
            multiply(input, packed, withBias ? bias.data() : nullptr, y.data(), stride, output, kernel);
            for (std::size_t r = 0; r < shape.rows; ++r) {
                for (std::size_t o = 0; o < stride; ++o) {
                    const std::size_t at = r * stride + o;
                    if (o >= shape.out) {
                        ASSERT_EQ(y[at], before[at]) << "row " << r << " column " << o;
                        continue;
                    }
                    ExactSum expected;
                    if (withBias) expected.add(bias[o]);
                    for (std::size_t k = 0; k < shape.depth; ++k) {
                        expected.add(inputValue(x[r * shape.depth + k], element) *
                                     weightValue(weight[o * shape.depth + k], element));
                    }
                    if (output == LinearOutput::accumulate) expected.value += before[at];
                    if (output == LinearOutput::gelu) expected.value = geluOf(expected.value);
                    ASSERT_NEAR(y[at], expected.value, expected.tolerance()) << "row " << r << " output " << o;
                }
            }
        }
    }
}

struct ConvolutionCase {
    std::size_t steps;
    std::size_t channels;
    std::size_t stride;
    bool channelMajor;
    const char* reason;
};

const ConvolutionCase kConvolutions[] = {
    {300, 20, 1, true, "the first convolution: band-major input, every step"},
    {301, 48, 2, false, "the second: time-major input, every other step, an odd count of steps"},
    {40, 700, 2, false, "channels cut across runs of the depth"},
    {50, 7, 1, true, "an odd count of channels: bfloat16 pairs straddle two taps"},
};

// A kernel-3, padding-1 convolution written out directly, against the product over the
// unfolded input: the first and last output steps read the zero padding.
void expectDirectConvolutionSum(const ConvolutionCase& c, Element element, ProductKernel kernel)
{
    constexpr std::size_t kOut = 45;
    SCOPED_TRACE(c.reason);
    const std::size_t outputSteps = (c.steps + c.stride - 1) / c.stride;
    const auto input = randomValues(c.steps * c.channels, 5);
    const auto weight = randomValues(kOut * c.channels * 3, 6); // [out, channels, 3]
    const auto bias = randomValues(kOut, 7);
    const auto at = [&](std::size_t step, std::size_t channel) {
        return c.channelMajor ? input[channel * c.steps + step] : input[step * c.channels + channel];
    };
    std::vector<float> byTap(kOut * 3 * c.channels); // [out, 3·channels], tap by tap
    for (std::size_t o = 0; o < kOut; ++o) {
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            for (std::size_t k = 0; k < 3; ++k)
                byTap[(o * 3 + k) * c.channels + ch] = weight[(o * c.channels + ch) * 3 + k];
        }
    }
    std::vector<float> y(outputSteps * kOut);
    multiply(ProductOperand::convolution(input.data(), c.steps, c.channels, c.channelMajor, c.stride, outputSteps),
             PackedMatrix(byTap.data(), kOut, 3 * c.channels, element), bias.data(), y.data(), kOut,
             LinearOutput::store, kernel);
    for (std::size_t t = 0; t < outputSteps; ++t) {
        for (std::size_t o = 0; o < kOut; ++o) {
            ExactSum expected;
            expected.add(bias[o]);
            for (std::size_t k = 0; k < 3; ++k) {
                const long step = static_cast<long>(t * c.stride + k) - 1;
                if (step < 0 || step >= static_cast<long>(c.steps)) continue;
                for (std::size_t ch = 0; ch < c.channels; ++ch) {
                    expected.add(inputValue(at(static_cast<std::size_t>(step), ch), element) *
                                 weightValue(weight[(o * c.channels + ch) * 3 + k], element));
                }
            }
            ASSERT_NEAR(y[t * kOut + o], expected.value, expected.tolerance()) << "step " << t << " output " << o;
        }
    }
}

class MatrixProduct : public platform::testing::EveryProductKernel {};

TEST_P(MatrixProduct, MatchesTheExactSumForEveryOutputKind)
{
    for (const Shape& shape : kShapes) expectExactSumForEveryOutputKind(shape, Element::float32, GetParam());
}

// Catches a float16 panel widened from the wrong column or panel, or left stale between runs.
TEST_P(MatrixProduct, Float16WeightsMatchTheExactSumOfTheirValues)
{
    for (const Shape& shape : kShapes) expectExactSumForEveryOutputKind(shape, Element::float16, GetParam());
    for (const auto& c : kConvolutions) expectDirectConvolutionSum(c, Element::float16, GetParam());
}

TEST_P(MatrixProduct, ConvolutionOverTheUnfoldedInputMatchesTheDirectSum)
{
    for (const auto& c : kConvolutions) expectDirectConvolutionSum(c, Element::float32, GetParam());
}

// Catches pairs split across runs of the depth or panels, a wrong half of a pair, and an odd
// depth's last, unpaired step; for rows handed over in pairs, a run read from the wrong pair or
// past a row's last.
TEST(BFloat16Product, MatchesTheExactSumOfTheRoundedOperands)
{
    if (!canRunBFloat16()) GTEST_SKIP() << "this processor has no bfloat16 dot products";
    for (const Shape& shape : kShapes) {
        expectExactSumForEveryOutputKind(shape, Element::bfloat16, fastestProductKernel());
        expectExactSumForEveryOutputKind(shape, Element::bfloat16, fastestProductKernel(), true);
    }
    for (const auto& c : kConvolutions) expectDirectConvolutionSum(c, Element::bfloat16, fastestProductKernel());
}

struct BrokenProduct {
    std::size_t depth;
    std::size_t out;
    std::size_t yStride;
    bool paired;
    bool inPlace;
    const char* reason;
};

const BrokenProduct kBrokenProducts[] = {
    {48, 40, 40, false, false, "the weights have more columns than the input's depth"},
    {64, 40, 39, false, false, "output rows closer together than the outputs: rows would overwrite each other"},
    {64, 40, 40, true, false, "rows in bfloat16 pairs against float32 weights"},
    {64, 40, 64, false, true, "the output is the input: rows would be overwritten before they are read"},
};

constexpr std::size_t kBrokenRows = 30;
constexpr std::size_t kWeightDepth = 64;

// A product whose operands do not fit reads or writes outside them. On the pool it must throw
// before it writes anything; inside a task (multiplyInline), where an exception cannot leave
// safely, the process stops with the reason.
TEST(MatrixProductPreconditions, OperandsThatDoNotFitAreRefusedBeforeAnyWrite)
{
    for (const BrokenProduct& broken : kBrokenProducts) {
        SCOPED_TRACE(broken.reason);
        auto x = randomValues(kBrokenRows * broken.depth, 1);
        const auto pairs = pairedRows(x, kBrokenRows, broken.depth, broken.depth / 2);
        const auto input = broken.paired
                               ? ProductOperand::pairs(pairs.data(), kBrokenRows, broken.depth, broken.depth / 2)
                               : ProductOperand::matrix(x.data(), kBrokenRows, broken.depth, broken.depth);
        const PackedMatrix weight(randomValues(broken.out * kWeightDepth, 2).data(), broken.out, kWeightDepth,
                                  Element::float32);
        std::vector<float> separate(kBrokenRows * broken.yStride, 42.0f);
        float* y = broken.inPlace ? x.data() : separate.data();
        const std::vector<float> before(y, y + kBrokenRows * std::min(broken.yStride, broken.depth));
        EXPECT_THROW(multiply(input, weight, nullptr, y, broken.yStride, LinearOutput::store), std::invalid_argument);
        EXPECT_EQ(std::vector<float>(y, y + before.size()), before);
    }
}

// The message a call refuses with; none when it did not throw std::invalid_argument.
std::optional<std::string> refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return std::nullopt;
}

// Inside a parallel task a broken product throws its reason; the pool hands it to the caller.
TEST(MatrixProductPreconditions, InsideATaskABrokenProductThrowsItsReasonToThePoolsCaller)
{
    const auto x = randomValues(kBrokenRows * 48, 1);
    const PackedMatrix weight(randomValues(40 * kWeightDepth, 2).data(), 40, kWeightDepth, Element::float32);
    std::vector<float> y(kBrokenRows * 40, 42.0f);
    const auto broken = refusal([&] {
        WorkerPool::shared().parallelFor(4, 1, [&](std::size_t, std::size_t) {
            multiplyInline(ProductOperand::matrix(x.data(), kBrokenRows, 48, 48), weight, nullptr, y.data(), 40,
                           LinearOutput::store);
        });
    });
    EXPECT_EQ(broken, "matrix product: the input's depth 48 is not the weights' 64");
    EXPECT_EQ(y, std::vector<float>(kBrokenRows * 40, 42.0f)) << "nothing written";
}

// Packing runs inside tasks as well: a source with neither stride 1 is not a matrix it can read.
TEST(PackedMatrixPreconditions, PackingWithNeitherStrideOneThrowsItsReason)
{
    const auto data = randomValues(64 * 64, 1);
    PackedMatrix packed(8, 8);
    EXPECT_EQ(refusal([&] { packed.pack(data.data(), 8, 2); }), "packed matrix: neither stride 8 nor 2 is 1");
}

INSTANTIATE_TEST_SUITE_P(Kernels, MatrixProduct, ::testing::ValuesIn(MatrixProduct::kernels), MatrixProduct::name);

} // namespace
} // namespace platform::whisper
