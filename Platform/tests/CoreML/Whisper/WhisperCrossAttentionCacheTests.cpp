/*
 * Checks when the cache computes an entry, shares it and drops it. A lookup passes an encoder
 * output and a function to run on a miss; the fixture counts those runs in computed_. Entries are
 * matched by the array's contents and kept while the window's array is alive, so the test steers
 * the cache by resetting and refilling arrays.
 */
#include "Platform/CoreML/Whisper/WhisperCrossAttentionCache.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

std::shared_ptr<MLMultiArray> output(float value)
{
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 1, 6}, MLMultiArrayDataType::float16);
    for (auto& element : array->values<Float16>()) element = Float16(value);
    return array;
}

class WhisperCrossAttentionCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<const WhisperCrossAttention> find(const std::shared_ptr<MLMultiArray>& array)
    {
        return cache_.find(array, [this] {
            ++computed_;
            return std::make_shared<const WhisperCrossAttention>();
        });
    }

    WhisperCrossAttentionCache cache_{1};
    int computed_ = 0;
};

TEST_F(WhisperCrossAttentionCacheTest, WindowsInFlightKeepTheirEntriesAndFinishedOnesLeave)
{
    auto first = output(1.0f);
    auto second = output(2.0f);
    for (int step = 0; step < 3; ++step) {
        const auto a = find(first);
        EXPECT_EQ(find(output(1.0f)), a) << "the same output in another array shares the entry";
        find(second);
    }
    // Nine lookups, but only two different contents.
    EXPECT_EQ(computed_, 2);
    EXPECT_EQ(cache_.size(), 2u);

    second.reset(); // that window is done
    first.reset();
    auto third = output(3.0f);
    find(third);
    EXPECT_EQ(cache_.size(), 1u) << "finished windows beyond the most recent one are dropped";

    // An array reused for the next window's output no longer pins the previous entry.
    for (auto& element : third->values<Float16>()) element = Float16(4.0f);
    // Same array, new contents: this must miss, which makes the fourth computation after those for
    // 1, 2 and 3.
    find(third);
    EXPECT_EQ(cache_.size(), 1u);
    EXPECT_EQ(computed_, 4);
}

} // namespace
} // namespace platform
