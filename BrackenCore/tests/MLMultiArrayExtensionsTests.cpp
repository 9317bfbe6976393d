/*
 * Covers creating, indexing and filling multi-dimensional arrays, mostly with 16-bit floats.
 * Results are often compared as raw bits, which makes the check exact and tells an untouched zero
 * from a written value. The fill tests also fix the error behaviour: bad indices, shapes or value
 * types throw, and a rejected fill leaves the array unchanged.
 */
#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/CoreML/MLModelError.hpp"

#include <gtest/gtest.h>

namespace bracken {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TEST(MakeMultiArray, FillsOnlyWithAValueOfTheElementType)
{
    const auto mask = makeMultiArray({1, 4, 1, 8}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    // As a half float, -10000 is exact: sign 1, exponent 13 + 15 = 28 and fraction 226 give
    // 0xF0E2.
    for (const Float16 element : mask->values<Float16>()) ASSERT_EQ(element.bits(), 0xF0E2);

    // The fill value is a double while the elements are Float16. It is not converted; the array
    // simply stays zero. The float given for a float64 array below behaves the same way.
    const auto unfilled = makeMultiArray({1, 4, 1, 8}, MLMultiArrayDataType::float16, -10000.0);
    for (const Float16 element : unfilled->values<Float16>()) ASSERT_EQ(element.bits(), 0);

    const auto bytes = makeMultiArray({3}, MLMultiArrayDataType::int8, std::int8_t{-3});
    EXPECT_EQ(bytes->value(2), -3);
    const auto ints = makeMultiArray({1, 5}, MLMultiArrayDataType::int32, std::int32_t{7});
    EXPECT_EQ(ints->value(4), 7);
    const auto floats = makeMultiArray({2}, MLMultiArrayDataType::float32, 1.5f);
    EXPECT_EQ(floats->value(1), 1.5);
    const auto doubles = makeMultiArray({2}, MLMultiArrayDataType::float64, 1.5f);
    EXPECT_EQ(doubles->value(1), 0);
}

TEST(MakeMultiArray, EmptyShapeFailsWithThePixelBufferError)
{
    EXPECT_FALSE(pixelBuffer({}));
    try {
        makeMultiArray({}, MLMultiArrayDataType::float16, Float16(0.0f));
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "created";
    } catch (const MLMultiArrayCreationError& error) {
        EXPECT_EQ(error.errorCase(), MLMultiArrayCreationError::Case::pixelBufferFailed);
        EXPECT_STREQ(error.what(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
    }
    // For float32 the same empty shape is reported with a different error type.
    EXPECT_THROW(makeMultiArray({}, MLMultiArrayDataType::float32, 0.0f), platform::MLModelError);
    const auto size = pixelBuffer({3, 5, 7});
    ASSERT_TRUE(size);
    // The last dimension becomes the width, and the others multiply into the height: 3 * 5 = 15.
    // With a single dimension the height is 1.
    EXPECT_EQ(size->width, 7);
    EXPECT_EQ(size->height, 15);
    EXPECT_EQ(pixelBuffer({9})->height, 1);
}

TEST(MultiArrayFrom, BuildsOneRowOfInt32)
{
    const auto flat = multiArrayFrom({7, 8, 9}, 1);
    EXPECT_EQ(flat->shape(), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(flat->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(flat->value(2), 9);
    // The second argument is the number of dimensions; the missing ones are added in front with
    // size 1.
    EXPECT_EQ(multiArrayFrom({7, 8, 9}, 3)->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(multiArrayFrom({50259}, 1)->value(0), 50259);
    EXPECT_THROW(multiArrayFrom({1}, 0), std::invalid_argument);
    // The value 1 << 40 does not fit into an int32 element and is refused, not truncated.
    EXPECT_THROW(multiArrayFrom({1LL << 40}, 1), std::invalid_argument);
}

TEST(LinearOffset, SumsOverTheShorterList)
{
    const MLMultiArray array({2, 3, 10}, MLMultiArrayDataType::float16);
    // 0 * 100 + 2 * 10 + 5 * 1 = 25. With only two strides the last index is ignored, which leaves
    // 20.
    EXPECT_EQ(linearOffset(array, {0, 2, 5}, std::vector<std::int64_t>{100, 10, 1}), 25);
    EXPECT_EQ(linearOffset(array, {0, 2, 5}, std::vector<std::int64_t>{100, 10}), 20);
    // Without explicit strides the array's own are used: shape {2, 3, 10} gives 30, 10 and 1.
    EXPECT_EQ(linearOffset(array, {1, 2, 5}), 30 + 20 + 5);
    EXPECT_EQ(linearOffset(array, {}), 0);
}

TEST(Fill, WritesAtEveryIndexTuple)
{
    MLMultiArray logits({1, 1, 16}, MLMultiArrayDataType::float16);
    fill(logits, {{0, 0, 3}, {0, 0, 15}}, Float16::negativeInfinity());
    EXPECT_EQ(logits.values<Float16>()[3].bits(), 0xFC00);
    EXPECT_EQ(logits.values<Float16>()[15].bits(), 0xFC00);
    EXPECT_EQ(logits.values<Float16>()[4].bits(), 0);
    // The first index is valid and the second is one past the end, so this shows that all indices
    // are checked before the first write.
    EXPECT_THROW(fill(logits, {{0, 0, 2}, {0, 0, 16}}, Float16(1.0f)), std::out_of_range);
    EXPECT_EQ(logits.values<Float16>()[2].bits(), 0); // nothing written
    EXPECT_THROW(fill(logits, {{0, 0, 2}}, 1.0f), std::logic_error);
}

TEST(FillLastDimension, SetsExactlyTheRange)
{
    MLMultiArray logits({1, 1, 51865}, MLMultiArrayDataType::float16);
    // The range excludes its end, so 3 to 3 is empty and must write nothing.
    fillLastDimension(logits, 3, 3, Float16::negativeInfinity());
    fillLastDimension(logits, 50257, 51865, Float16::negativeInfinity());
    int forbidden = 0;
    // Each comparison adds 0 or 1. The expected count is 51865 - 50257 = 1608, which also shows
    // that the empty range added none.
    for (const Float16 element : logits.values<Float16>()) forbidden += element.bits() == 0xFC00;
    EXPECT_EQ(forbidden, 1608);
    EXPECT_EQ(logits.values<Float16>()[50256].bits(), 0);
    EXPECT_EQ(logits.values<Float16>()[51864].bits(), 0xFC00);
    EXPECT_THROW(fillLastDimension(logits, 51000, 51866, Float16(0.0f)), std::out_of_range);
    MLMultiArray wrongShape({2, 1, 4}, MLMultiArrayDataType::float16);
    EXPECT_THROW(fillLastDimension(wrongShape, 0, 1, Float16(0.0f)), std::invalid_argument);
}

} // namespace
} // namespace bracken
