/*
 * Pins down the contract of MLMultiArray: type codes, memory layout, refused shapes, number
 * conversion, index checks and copies to another type. Tables of cases drive the first four tests,
 * while the last two use one small array each. Values go in through setValue or a typed values
 * view and are read back through another route, so that flat offsets, index lists and raw bits
 * must agree with each other.
 */
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {
namespace {

TEST(MLMultiArrayDataType, RawValuesSizesAndNames)
{
    struct Case {
        MLMultiArrayDataType type;
        std::int32_t raw;
        std::size_t size;
        const char* name;
    };
    // The raw code is 65536 plus the width in bits for floating types and 131072 plus it for
    // integers: float16 is 65536 + 16 = 65552.
    const Case cases[] = {
        {MLMultiArrayDataType::float16, 65552, 2, "float16"}, {MLMultiArrayDataType::float32, 65568, 4, "float32"},
        {MLMultiArrayDataType::float64, 65600, 8, "float64"}, {MLMultiArrayDataType::int32, 131104, 4, "int32"},
        {MLMultiArrayDataType::int8, 131080, 1, "int8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::int32_t>(c.type), c.raw);
        EXPECT_EQ(elementSize(c.type), c.size);
        EXPECT_EQ(to_string(c.type), c.name);
        EXPECT_EQ(multiArrayDataTypeFromString(c.name), c.type);
        EXPECT_EQ(multiArrayDataTypeFromRawValue(c.raw), c.type);
    }
    // Names are matched with their case, and 65536 alone carries no width, so neither yields a
    // type.
    EXPECT_FALSE(multiArrayDataTypeFromString("Float16"));
    EXPECT_FALSE(multiArrayDataTypeFromRawValue(65536));
}

TEST(MLMultiArray, IsRowMajorZeroFilledAndAligned)
{
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        std::int64_t count;
    };
    // Each stride is the product of the dimensions after it: for {1, 384, 1, 224} that gives 1,
    // 224, 224 * 1 = 224 and 224 * 384 = 86016.
    const Case cases[] = {
        {{7}, {1}, 7},
        {{1, 224}, {224, 1}, 224},
        {{1, 1, 51865}, {51865, 51865, 1}, 51865},
        {{1, 384, 1, 224}, {86016, 224, 224, 1}, 86016},
        {{3, 5, 7}, {35, 7, 1}, 105},
    };
    for (const auto& c : cases) {
        const MLMultiArray array(c.shape, MLMultiArrayDataType::float16);
        EXPECT_EQ(array.shape(), c.shape);
        EXPECT_EQ(array.strides(), c.strides);
        EXPECT_EQ(array.count(), c.count);
        EXPECT_EQ(array.byteCount(), static_cast<std::size_t>(c.count) * 2);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        // Compares bits, since a negative zero would pass a comparison by value; ASSERT stops at
        // the first bad element.
        for (const Float16 element : array.values<Float16>()) ASSERT_EQ(element.bits(), 0);
    }
}

TEST(MLMultiArray, RefusesImpossibleShapes)
{
    // The last shape has 2^62 elements, a count that still fits in int64, but at 4 bytes each the
    // size is 2^64 and overflows.
    const std::vector<std::vector<std::int64_t>> shapes = {{}, {0}, {1, 0, 3}, {-1}, {1LL << 31, 1LL << 31}};
    for (const auto& shape : shapes) {
        EXPECT_THROW(MLMultiArray(shape, MLMultiArrayDataType::float32), MLModelError);
    }
    try {
        MLMultiArray({}, MLMultiArrayDataType::int32);
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::generic);
    }
}

TEST(MLMultiArray, SetsAndGetsThroughNumbersWithConversion)
{
    struct Case {
        MLMultiArrayDataType type;
        double written;
        double read;
    };
    const double huge = 1e12;
    // Floating types round to the nearest value they hold, and float16 goes to infinity past its
    // range. Integers truncate toward zero, clamp at their limits and turn NaN into 0.
    const Case cases[] = {
        {MLMultiArrayDataType::float16, -10000, -10000},
        {MLMultiArrayDataType::float16, 0.1, 0.0999755859375},
        {MLMultiArrayDataType::float16, 1e6, std::numeric_limits<double>::infinity()},
        {MLMultiArrayDataType::float32, 0.1, static_cast<double>(0.1f)},
        {MLMultiArrayDataType::float64, 0.1, 0.1},
        {MLMultiArrayDataType::int32, 3.9, 3},
        {MLMultiArrayDataType::int32, -3.9, -3},
        {MLMultiArrayDataType::int32, huge, std::numeric_limits<std::int32_t>::max()},
        {MLMultiArrayDataType::int32, -huge, std::numeric_limits<std::int32_t>::min()},
        {MLMultiArrayDataType::int32, std::nan(""), 0},
        {MLMultiArrayDataType::int8, 200, 127},
        {MLMultiArrayDataType::int8, -7, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_string(c.type) + " " + std::to_string(c.written));
        MLMultiArray array({2, 3}, c.type);
        // With strides {3, 1}, index {1, 1} is offset 1 * 3 + 1 = 4, so both reads must find the
        // same element, while its neighbour at 3 stays zero.
        array.setValue(4, c.written);
        EXPECT_EQ(array.value(4), c.read);
        EXPECT_EQ(array.value({1, 1}), c.read);
        EXPECT_EQ(array.value(3), 0);
    }
    MLMultiArray mask({1, 224}, MLMultiArrayDataType::float16);
    mask.setValue({0, 5}, -10000);
    EXPECT_EQ(mask.values<Float16>()[5].bits(), 0xF0E2);
}

TEST(MLMultiArray, ChecksIndexesAndElementTypes)
{
    MLMultiArray array({2, 3}, MLMultiArrayDataType::int32);
    EXPECT_THROW(array.value(6), std::out_of_range);
    EXPECT_THROW(array.setValue(-1, 0), std::out_of_range);
    EXPECT_THROW(array.value({2, 0}), std::out_of_range);
    // Offset 0 * 3 + 3 would lie inside the array, so this throws only if each index is checked
    // against its own dimension.
    EXPECT_THROW(array.value({0, 3}), std::out_of_range);
    // The vector is spelled out because a braced {0} would pick the flat-offset overload, where 0
    // is valid.
    EXPECT_THROW(array.value(std::vector<std::int64_t>{0}), std::out_of_range);
    // float and int32 are both 4 bytes wide, so the check must compare types and not sizes.
    EXPECT_THROW(array.values<float>(), std::logic_error);
    EXPECT_NO_THROW(array.values<std::int32_t>());
}

TEST(MLMultiArray, ConvertsToAnotherDataType)
{
    MLMultiArray source({4}, MLMultiArrayDataType::float32);
    const float values[] = {-10000.0f, 0.5f, 2.75f, -1e9f};
    for (int i = 0; i < 4; ++i) source.values<float>()[i] = values[i];

    const auto half = source.converted(MLMultiArrayDataType::float16);
    EXPECT_EQ(half->shape(), source.shape());
    EXPECT_EQ(half->values<Float16>()[0].bits(), 0xF0E2);
    // -1e9 is beyond the float16 range and becomes negative infinity, 0xFC00.
    EXPECT_EQ(half->values<Float16>()[3].bits(), 0xFC00);
    const auto integers = source.converted(MLMultiArrayDataType::int32);
    EXPECT_EQ(integers->values<std::int32_t>()[2], 2);
    const auto copy = source.converted(MLMultiArrayDataType::float32);
    // Converting to the type the array already has must still give separate storage.
    EXPECT_NE(copy->dataPointer(), source.dataPointer());
    EXPECT_EQ(copy->values<float>()[1], 0.5f);
}

} // namespace
} // namespace platform
