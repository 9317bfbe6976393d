/*
 * Checks how the decoder's cache length and its two masks are rewritten before a new window is
 * decoded. The tests build small inputs, call reset with a prefilled length and a context length,
 * then read the shared arrays back through the accessors. Marker values beyond the context show
 * how far reset writes.
 */
#include "Quillon/Core/Models/DecodingInputs.hpp"

#include <gtest/gtest.h>

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quillon::DecodingInputs;

namespace {

std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, MLMultiArrayDataType type)
{
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Masks of length 10; positions 8 and 9 carry a marker that reset must never touch.
DecodingInputs makeInputs()
{
    auto updateMask = array({1, 10}, MLMultiArrayDataType::int32);
    auto paddingMask = array({1, 10}, MLMultiArrayDataType::float16);
    // The arrays are passed on as shared pointers, so the markers can be set before the inputs
    // object is built.
    for (const std::int64_t i : {8, 9}) {
        updateMask->setValue(i, 7);
        paddingMask->setValue(i, 7);
    }
    return DecodingInputs(
        {50258}, array({1}, MLMultiArrayDataType::int32), array({1}, MLMultiArrayDataType::int32),
        array({1, 4, 1, 10}, MLMultiArrayDataType::float16), array({1, 4, 1, 10}, MLMultiArrayDataType::float16),
        array({1, 1500}, MLMultiArrayDataType::float16), updateMask, paddingMask,
        array({1, 4, 1, 10}, MLMultiArrayDataType::float16), array({1, 4, 1, 10}, MLMultiArrayDataType::float16));
}

std::vector<double> firstValues(const MLMultiArray& mask, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(mask.value(i));
    }
    return values;
}

} // namespace

TEST(DecodingInputs, ResetPreparesMasksForTheNextWindow)
{
    // Within the context, padding is 0 up to and including the prefilled position and -10000 after
    // it, and the update mask holds a single 1 at that position. With 3 prefilled of 8, slots 0 to
    // 3 are open and slot 3 is updated. A prefilled length past the context is held to its last
    // slot: 9 of 6 marks slot 5. A context of 0 leaves both masks as they were.
    const struct {
        std::int64_t prefilled, context;
        std::vector<double> padding, update;
    } cases[] = {
        {3, 8, {0, 0, 0, 0, -10000, -10000, -10000, -10000, 7, 7}, {0, 0, 0, 1, 0, 0, 0, 0, 7, 7}},
        {0, 4, {0, -10000, -10000, -10000, 0, 0, 0, 0, 7, 7}, {1, 0, 0, 0, 0, 0, 0, 0, 7, 7}},
        {9, 6, {0, 0, 0, 0, 0, 0, 0, 0, 7, 7}, {0, 0, 0, 0, 0, 1, 0, 0, 7, 7}},
        {2, 0, {0, 0, 0, 0, 0, 0, 0, 0, 7, 7}, {0, 0, 0, 0, 0, 0, 0, 0, 7, 7}},
    };
    for (const auto& c : cases) {
        auto inputs = makeInputs();
        inputs.reset(c.prefilled, c.context);
        EXPECT_EQ(inputs.cacheLength()->value(0), static_cast<double>(c.prefilled));
        EXPECT_EQ(firstValues(*inputs.decoderKeyPaddingMask(), 10), c.padding) << c.prefilled << "/" << c.context;
        EXPECT_EQ(firstValues(*inputs.kvCacheUpdateMask(), 10), c.update) << c.prefilled << "/" << c.context;
    }
}

TEST(DecodingInputs, ResetBeyondTheMasksThrowsAndWritesNothing)
{
    auto inputs = makeInputs();
    // A cache length other than 2 shows that the range check comes before the first write.
    inputs.cacheLength()->setValue(0, 5);
    EXPECT_THROW(inputs.reset(2, 11), std::out_of_range);
    EXPECT_THROW(inputs.reset(2, -1), std::out_of_range);
    EXPECT_EQ(inputs.cacheLength()->value(0), 5);
    EXPECT_EQ(inputs.kvCacheUpdateMask()->value(0), 0);
}

TEST(DecodingInputs, PaddingMaskUsesTheHalfPrecisionBitsOfMinusTenThousand)
{
    auto inputs = makeInputs();
    inputs.reset(0, 2);
    const auto values = inputs.decoderKeyPaddingMask()->values<platform::Float16>();
    // Half precision holds -10000 exactly: 1.220703125 times 2 to the 13th gives sign 1, exponent
    // field 28 and fraction 226, which is 0xF0E2. Slot 1 is the first padded one when nothing is
    // prefilled.
    EXPECT_EQ(values[1].bits(), 0xF0E2);
}
