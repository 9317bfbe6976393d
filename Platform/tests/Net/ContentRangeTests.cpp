/*
 * Checks that ContentRange::parse reads a well-formed byte range into its bounds and total, and
 * gives an empty result for other text.
 */
#include "Platform/Net/ContentRange.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ContentRangeTests, ReadsTheRangeAndTheCompleteLength)
{
    const auto range = ContentRange::parse("bytes 100-199/200");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 100u);
    EXPECT_EQ(range->last, 199u);
    // Both bounds are inclusive: 199 - 100 + 1 = 100 bytes. The last byte of a 200-byte whole is
    // number 199, so this range reaches the end.
    EXPECT_EQ(range->length(), 100u);
    EXPECT_EQ(range->completeLength, 200u);
    EXPECT_TRUE(range->reachesEnd());

    const auto unknownLength = ContentRange::parse("bytes 0-9/*");
    ASSERT_TRUE(unknownLength);
    EXPECT_EQ(unknownLength->completeLength, std::nullopt);
    // Without a total nothing proves that byte 9 is the last one.
    EXPECT_FALSE(unknownLength->reachesEnd());
}

TEST(ContentRangeTests, RefusesAnythingButOneExactRange)
{
    // The near misses matter most: 0-10/10 fails because ten bytes end at 9, and
    // 18446744073709551616 is 2^64, one more than 64 bits hold.
    const std::vector<std::pair<std::string, const char*>> cases{
        {"", "empty"},
        {"bytes */200", "the unsatisfied form carries no range"},
        {"items 0-9/10", "another unit"},
        {"bytes 0-9/10 ", "trailing text"},
        {"bytes -1-9/10", "a sign"},
        {"bytes 5-4/10", "last before first"},
        {"bytes 0-10/10", "past the complete length"},
        {"bytes 0-18446744073709551616/*", "a number that overflows"},
        {"bytes 0-9", "no complete length"},
        {"bytes 0 -9/10", "a space inside"},
    };
    for (const auto& [value, reason] : cases) {
        EXPECT_FALSE(ContentRange::parse(value)) << reason;
    }
}

} // namespace
} // namespace platform
