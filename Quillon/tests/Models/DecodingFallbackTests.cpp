/*
 * Runs one table of decoding measurements through the fallback decision and compares the whole
 * result, flag and reason together. The rows fix the priority of the rules: first token, silence,
 * compression ratio, then average log probability.
 */
#include "Quillon/Core/Models/DecodingFallback.hpp"

#include <cmath>

#include <gtest/gtest.h>

using quillon::DecodingFallback;
using quillon::DecodingOptions;

TEST(DecodingFallback, RulesApplyInOrder)
{
    const DecodingOptions defaults;
    DecodingOptions noThresholds;
    noThresholds.compressionRatioThreshold.reset();
    noThresholds.logProbThreshold.reset();
    noThresholds.firstTokenLogProbThreshold.reset();
    noThresholds.noSpeechThreshold.reset();
    const float nan = std::nanf("");

    // Limits are strict: 0.6 is not yet silence, and 2.4 with -1.0 passes, while 2.5 or -1.01
    // falls back. NaN fails every comparison, so it triggers nothing. The first row shows that the
    // first-token flag counts even when its threshold is unset.
    const struct {
        const DecodingOptions& options;
        bool firstTokenTooLow;
        float noSpeech, compression, avgLogProb;
        std::optional<DecodingFallback> expected;
    } cases[] = {
        {noThresholds, true, 0, 0, 0, DecodingFallback{true, "firstTokenLogProbThreshold"}},
        {defaults, false, 0.7f, 5.0f, -3.0f, DecodingFallback{false, "silence"}},
        {defaults, false, 0.6f, 2.5f, 0, DecodingFallback{true, "compressionRatioThreshold"}},
        {defaults, false, 0, 2.4f, -1.0f, std::nullopt},
        {defaults, false, 0, 1.0f, -1.01f, DecodingFallback{true, "logProbThreshold"}},
        {defaults, false, 0, INFINITY, 0, DecodingFallback{true, "compressionRatioThreshold"}},
        {defaults, false, nan, nan, nan, std::nullopt},
        {noThresholds, false, 1, 100, -100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodingFallback::make(c.options, c.firstTokenTooLow, c.noSpeech, c.compression, c.avgLogProb),
                  c.expected);
    }
}
