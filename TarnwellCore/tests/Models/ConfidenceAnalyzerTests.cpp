/*
 * Checks how token log-probabilities become one confidence number and how such a number is sorted
 * into a level. The two steps are tested apart: the bands get plain doubles, while aggregation
 * gets segments built by a shared helper. Both must give a defined answer for NaN and infinite
 * input, because neither reports an error.
 */
#include "TarnwellCore/Models/ConfidenceAnalyzer.hpp"
#include "TarnwellCore/Models/ConfidenceThreshold.hpp"
#include "TarnwellCore/Models/TranscriptionResult.hpp"
#include "TarnwellCore/Models/TarnwellVersion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarnwell {
namespace {

TEST(ConfidenceAnalyzerTest, BandsIncludeTheirThresholds)
{
    EXPECT_EQ(ConfidenceThreshold::silent, 0.75);
    EXPECT_EQ(ConfidenceThreshold::soft, 0.6);
    // Each threshold belongs to the higher band, so 0.75 is silent and 0.7499 is soft. Values
    // outside 0 to 1 are accepted rather than rejected. NaN compares false with any number, so it
    // has to end in swipe, the lowest band.
    const std::vector<std::pair<double, ConfidenceLevel>> cases = {
        {1.2, ConfidenceLevel::silent},
        {1.0, ConfidenceLevel::silent},
        {0.75, ConfidenceLevel::silent},
        {0.7499, ConfidenceLevel::soft},
        {0.6, ConfidenceLevel::soft},
        {0.5999, ConfidenceLevel::swipe},
        {0.0, ConfidenceLevel::swipe},
        {-1.0, ConfidenceLevel::swipe},
        {std::numeric_limits<double>::quiet_NaN(), ConfidenceLevel::swipe},
        {std::numeric_limits<double>::infinity(), ConfidenceLevel::silent},
    };
    for (const auto& [confidence, level] : cases) {
        EXPECT_EQ(ConfidenceAnalyzer::analyze(confidence), level) << confidence;
    }
}

TEST(ConfidenceAnalyzerTest, LevelRawValues)
{
    EXPECT_EQ(to_string(ConfidenceLevel::silent), "silent");
    EXPECT_EQ(to_string(ConfidenceLevel::soft), "soft");
    EXPECT_EQ(to_string(ConfidenceLevel::swipe), "swipe");
    EXPECT_EQ(confidenceLevelFromString("soft"), ConfidenceLevel::soft);
    EXPECT_EQ(confidenceLevelFromString("Soft"), std::nullopt);
    EXPECT_EQ(confidenceLevelFromString(""), std::nullopt);
}

// The segment's own confidence stays 0, so a nonzero aggregate in the tests below can come only
// from its tokens. The probability is derived from the logarithm to keep the two token fields
// consistent.
TranscriptionSegment segmentWith(std::vector<double> logProbabilities)
{
    TranscriptionSegment segment{
        .text = "x", .startTime = 0, .endTime = 1, .confidence = 0, .noSpeechProb = 0, .tokens = {}};
    for (double logProbability : logProbabilities) {
        segment.tokens.push_back(
            TokenInfo{.text = "t", .probability = std::exp(logProbability), .logProbability = logProbability});
    }
    return segment;
}

TEST(ConfidenceAnalyzerTest, AggregatesTheGeometricMeanOfAllTokens)
{
    struct Case {
        const char* name;
        std::vector<TranscriptionSegment> segments;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The mean is taken over tokens, not segments: log(0.5) and log(0.125) average to log(0.25),
    // and the empty segment between them adds nothing to the count. Log-probabilities 0.5 and 2
    // would give exp(1.25), about 3.49, hence the clamp to 1. A NaN or minus infinity token pulls
    // the whole result to 0, even beside a certain token.
    const std::vector<Case> cases = {
        {"no segments", {}, 0},
        {"segments without tokens", {segmentWith({}), segmentWith({})}, 0},
        {"one certain token", {segmentWith({0})}, 1},
        {"positive log-probabilities clamp", {segmentWith({0.5, 2})}, 1},
        {"mean across segments", {segmentWith({std::log(0.5)}), segmentWith({}), segmentWith({std::log(0.125)})}, 0.25},
        {"NaN token", {segmentWith({nan, 0})}, 0},
        {"impossible token", {segmentWith({-inf, 0})}, 0},
    };
    for (const auto& c : cases) {
        // A NaN result would fail here as well, since its difference from the expected value is
        // never within the tolerance.
        EXPECT_NEAR(ConfidenceAnalyzer::aggregateConfidence(c.segments), c.expected, 1e-12) << c.name;
    }
}

TEST(TranscriptionResultTest, IsBuiltMemberwise)
{
    const TranscriptionResult result{
        .id = platform::Uuid::random(),
        .rawText = "hello",
        .language = "en",
        .confidence = 0.9,
        .segments = {segmentWith({0})},
        .timestamp = std::chrono::system_clock::now(),
        .processingTimeMs = 120,
    };
    EXPECT_EQ(result.segments.front().tokens.size(), 1u);
    EXPECT_EQ(TarnwellVersion::current, "0.1.0");
}

} // namespace
} // namespace tarnwell
