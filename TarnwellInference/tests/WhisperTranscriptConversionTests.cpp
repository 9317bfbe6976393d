/*
 * Follows engine segments on their way to a transcript: keptSegment drops probable silence and
 * converts the rest, stripSpecialTokens cleans the joined text, combinedConfidence merges the
 * segments' values, and convert runs it all. Console output is captured where the notice about a
 * dropped segment is checked. Segments keep the engine's raw text, and only the result's text is
 * cleaned.
 */
#include "TarnwellInference/WhisperTranscriptConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/Foundation/ConsoleCapture.hpp"

namespace tarnwell {
namespace {

namespace conversion = WhisperTranscriptConversion;

// The times 1.5 and 3.25 are exact in binary, so they can be compared for equality after widening
// to double.
quillon::TranscriptionSegment engineSegment(std::string text, float noSpeech, float avgLogprob = -0.1f)
{
    quillon::TranscriptionSegment segment;
    segment.start = 1.5f;
    segment.end = 3.25f;
    segment.text = std::move(text);
    segment.avgLogprob = avgLogprob;
    segment.noSpeechProb = noSpeech;
    return segment;
}

// The engine's own full text is "ignored", so a result that used it instead of the segments would
// show at once.
quillon::TranscriptionResult engineResult(std::vector<quillon::TranscriptionSegment> segments)
{
    return quillon::TranscriptionResult("ignored", std::move(segments), "de", quillon::TranscriptionTimings(),
                                        std::nullopt);
}

TEST(WhisperTranscriptConversion, DropsOnlySegmentsAboveTheNoSpeechLimit)
{
    const platform::ConsoleCapture console;
    // The limit itself is still kept: 0.6 passes and 0.61 does not.
    EXPECT_TRUE(conversion::keptSegment(engineSegment(" kept", 0.6f)));
    EXPECT_TRUE(console.lines().empty());

    // The text has 6 characters but 8 bytes in UTF-8, so the notice must count characters. It
    // gives the length and not the words spoken.
    EXPECT_FALSE(conversion::keptSegment(engineSegment(" Grüße", 0.61f)));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[WhisperEngine] Skipping segment (noSpeech=0.61), 6 chars"});
}

TEST(WhisperTranscriptConversion, KeptSegmentCarriesTimesConfidenceAndEveryTokenInOrder)
{
    auto source = engineSegment(" Hello", 0.1f, -0.5f);
    // Two groups of one and two tokens become one flat list of three.
    source.tokenLogProbs = {{{50364, -0.25f}}, {{2425, -1.0f}, {2426, -2.0f}}};
    const auto segment = conversion::keptSegment(source);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->text, " Hello");
    EXPECT_EQ(segment->startTime, 1.5);
    EXPECT_EQ(segment->endTime, 3.25);
    EXPECT_EQ(segment->confidence, static_cast<double>(std::exp(-0.5f)));
    EXPECT_EQ(segment->noSpeechProb, static_cast<double>(0.1f));
    ASSERT_EQ(segment->tokens.size(), 3u);
    EXPECT_EQ(segment->tokens[0].logProbability, -0.25);
    EXPECT_EQ(segment->tokens[1].logProbability, -1.0);
    EXPECT_EQ(segment->tokens[2].probability, static_cast<double>(std::exp(-2.0f)));
    EXPECT_TRUE(segment->tokens[2].text.empty());
}

TEST(WhisperTranscriptConversion, StripsSpecialTokensAndCapitalTags)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<|en|> Hello [Music] world", "Hello world"},
        {"<|startoftranscript|><|0.00|> Hi there<|2.40|>", "Hi there"},
        {" wait [inaudible] here ", "wait [inaudible] here"},
        {"[BLANK_AUDIO]", ""},
        {"a\u00a0[Applause Break] b", "a b"},
        {"  \n ", ""},
        {"<|not closed", "<|not closed"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(conversion::stripSpecialTokens(input), expected) << input;
}

TEST(WhisperTranscriptConversion, ConfidenceIsTheClampedGeometricMean)
{
    const auto segments = [](std::vector<double> confidences) {
        std::vector<TranscriptionSegment> result;
        for (const double confidence : confidences) result.push_back(TranscriptionSegment{.confidence = confidence});
        return result;
    };
    EXPECT_EQ(conversion::combinedConfidence({}), 0.0);
    EXPECT_DOUBLE_EQ(conversion::combinedConfidence(segments({1.0, 0.25})), 0.5);
    // A zero is raised to 1e-10 before the mean, since its logarithm would be minus infinity: the
    // root of 1e-10 * 1 is 1e-5.
    EXPECT_DOUBLE_EQ(conversion::combinedConfidence(segments({0.0, 1.0})), 1e-5);
    // The mean of 2 and 8 is 4, which is clamped to 1.
    EXPECT_EQ(conversion::combinedConfidence(segments({2.0, 8.0})), 1.0);
}

TEST(WhisperTranscriptConversion, ConvertsTheEngineResult)
{
    const platform::ConsoleCapture console;
    // The middle segment is dropped with its confidence, leaving exp(0) = 1 and 0.25, whose
    // geometric mean is 0.5.
    const auto result =
        conversion::convert(engineResult({engineSegment("<|en|> Hello", 0.2f, 0.0f), engineSegment(" [Music]", 0.9f),
                                          engineSegment(" world.\n", 0.6f, std::log(0.25f))}));
    EXPECT_EQ(result.rawText, "Hello world.");
    EXPECT_EQ(result.language, "de");
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].text, "<|en|> Hello") << "segment text stays as the engine wrote it";
    EXPECT_NEAR(result.confidence, 0.5, 1e-6);
    EXPECT_EQ(console.lines().size(), 1u);
}

// With no segment left the confidence is 0, yet the detected language is kept.
TEST(WhisperTranscriptConversion, AllSilenceGivesAnEmptyResult)
{
    const auto result = conversion::convert(engineResult({engineSegment(" uh", 0.7f), engineSegment(" hm", 1.0f)}));
    EXPECT_EQ(result.rawText, "");
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(result.confidence, 0.0);
    EXPECT_EQ(result.language, "de");
}

} // namespace
} // namespace tarnwell
