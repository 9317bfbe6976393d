/*
 * Checks the wait computed for a recording's length at its lower bound, along its slope and at its
 * cap, and for negative and non-finite input.
 */
#include "TarnwellMacDictation/SoftDeadline.hpp"

#include <gtest/gtest.h>

#include <limits>

TEST(SoftDeadlineTests, GrowsWithTheRecordingBetweenSixAndTwentySeconds)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double audioSeconds;
        double deadline;
        const char* reason;
    } cases[] = {
        {0, 6, "no audio gets the minimum"},
        {-5, 6, "a negative duration counts as none"},
        {infinity, 6, "an infinite duration is not trusted"},
        {-infinity, 6, "nor a negative infinite one"},
        {std::numeric_limits<double>::quiet_NaN(), 6, "not a number gets the minimum"},
        {4, 6.6, "short dictation"},
        {10, 7.5, "0.15 s per audio second on top of 6 s"},
        {40, 12, "long dictation"},
        {14 / 0.15, 20, "the maximum is reached at 93 1/3 s"},
        {100, 20, "capped at 20 s"},
        {360, 20, "the recording limit stays capped"},
    };
    for (const auto& row : cases) {
        // The tolerance absorbs rounding: 14 / 0.15 x 0.15 + 6 need not come out as exactly 20,
        // nor 4 x 0.15 + 6 as exactly 6.6.
        EXPECT_NEAR(tarnwell::SoftDeadline::deadline(row.audioSeconds), row.deadline, 1e-12) << row.reason;
    }
}
