/*
 * Covers the value types that carry a transcription's output: timings, segments, words and the
 * state names. One sample segment is the baseline; tests change a field at a time and check JSON
 * text, equality and hashing against it. Equality and hashing have to agree, since segments are
 * kept in unordered sets.
 */
#include "Quillon/Core/Models/TranscriptionSegment.hpp"
#include "Quillon/Core/Models/TranscriptionState.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"

#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>

using quillon::TranscriptionSegment;
using quillon::TranscriptionTimings;
using quillon::WordTiming;
using Json = nlohmann::ordered_json;

namespace {

TranscriptionSegment sampleSegment()
{
    return {.id = 3,
            .seek = 480000,
            .start = 0.5f,
            .end = 1.25f,
            .text = " Hello",
            .tokens = {50364, 2425},
            .tokenLogProbs = {{{50257, -0.5f}}, {{2425, -0.1f}}},
            .temperature = 0.2f,
            .avgLogprob = -0.3f,
            .compressionRatio = 1.5f,
            .noSpeechProb = 0.01f,
            .words = std::nullopt};
}

} // namespace

TEST(TranscriptionTimings, NewRecordHoldsSentinelsAndZeros)
{
    const TranscriptionTimings timings;
    // The largest finite double marks a time that has not been recorded yet, so a minimum taken
    // with a real time would pick the real one.
    EXPECT_EQ(timings.pipelineStart, 1.7976931348623157e308);
    EXPECT_EQ(timings.firstTokenTime, 1.7976931348623157e308);
    EXPECT_EQ(timings.inputAudioSeconds, 0.001);
    int zeros = 0;
    // The field table holds member pointers, so the loop reaches each listed timing without naming
    // it. Of 34 fields, the two time marks and the input duration are not zero, which leaves 31.
    for (const auto& field : TranscriptionTimings::fields) {
        zeros += (timings.*field.member == 0.0);
    }
    EXPECT_EQ(zeros, 31);
    // The tiny non-zero input duration keeps this ratio at 0 on a blank record, while the other
    // two come out as infinity and NaN instead of throwing.
    EXPECT_EQ(timings.realTimeFactor(), 0.0);
    EXPECT_TRUE(std::isinf(timings.speedFactor()));
    EXPECT_TRUE(std::isnan(timings.tokensPerSecond()));
}

TEST(TranscriptionTimings, JsonHasEveryKeyInOrderAndRoundTrips)
{
    TranscriptionTimings timings;
    timings.decodingWordTimestamps = 0.25;
    timings.totalDecodingFallbacks = 2;
    const auto json = timings.toJson();
    // Stop here on a wrong size, because the lookups of the first and last key below need a filled
    // object.
    ASSERT_EQ(json.size(), 34u);
    EXPECT_EQ(json.begin().key(), "pipelineStart");
    EXPECT_EQ((--json.end()).key(), "fullPipeline");
    EXPECT_EQ(json.at("decodingWordTimestamps"), 0.25);
    EXPECT_EQ(TranscriptionTimings::fromJson(json), timings);

    auto missing = json;
    // A timing has no fallback on reading: one missing key rejects the whole record.
    missing.erase("prefill");
    EXPECT_THROW(TranscriptionTimings::fromJson(missing), nlohmann::json::exception);
}

TEST(TranscriptionSegment, JsonFormWithoutWords)
{
    const auto segment = sampleSegment();
    const auto json = segment.toJson();
    // Token ids become string keys because JSON object keys must be strings. Floats appear in
    // short decimal form, and absent words leave out the key instead of writing null.
    EXPECT_EQ(json.dump(), R"({"id":3,"seek":480000,"start":0.5,"end":1.25,"text":" Hello","tokens":[50364,2425],)"
                           R"("tokenLogProbs":[{"50257":-0.5},{"2425":-0.1}],"temperature":0.2,"avgLogprob":-0.3,)"
                           R"("compressionRatio":1.5,"noSpeechProb":0.01})");
    EXPECT_EQ(TranscriptionSegment::fromJson(json), segment);

    auto withNull = json;
    withNull["words"] = nullptr;
    // Reading is more lenient than writing: an explicit null means the same as a missing key.
    EXPECT_EQ(TranscriptionSegment::fromJson(withNull), segment);
}

TEST(TranscriptionSegment, JsonRoundTripWithWords)
{
    auto segment = sampleSegment();
    segment.words = std::vector<WordTiming>{{" Hello", {2425}, 0.5f, 1.25f, 0.91f}};
    const auto json = segment.toJson();
    EXPECT_EQ(json.at("words").dump(),
              R"([{"word":" Hello","tokens":[2425],"start":0.5,"end":1.25,"probability":0.91}])");
    EXPECT_EQ(TranscriptionSegment::fromJson(json), segment);
}

TEST(TranscriptionSegment, EqualityIsMemberWise)
{
    auto other = sampleSegment();
    other.tokenLogProbs[0][50257] = -0.6f;
    EXPECT_NE(other, sampleSegment());

    auto nanSegment = sampleSegment();
    nanSegment.avgLogprob = std::nanf("");
    // Both sides are the same object, so this fails if equality ever takes a shortcut by comparing
    // addresses.
    EXPECT_NE(nanSegment, nanSegment);

    auto negativeZero = sampleSegment();
    negativeZero.temperature = -0.0f;
    auto positiveZero = sampleSegment();
    positiveZero.temperature = 0.0f;
    EXPECT_EQ(negativeZero, positiveZero);
}

TEST(TranscriptionSegment, HashingAgreesWithEquality)
{
    const auto hash = [](const TranscriptionSegment& segment) { return std::hash<TranscriptionSegment>{}(segment); };
    auto negativeZero = sampleSegment();
    negativeZero.temperature = -0.0f;
    auto positiveZero = sampleSegment();
    positiveZero.temperature = 0.0f;
    // The two zeros compare equal but differ in their bits, so hashing the raw bits would break
    // the rule that equal keys have equal hashes.
    EXPECT_EQ(hash(negativeZero), hash(positiveZero));
    EXPECT_EQ(hash(sampleSegment()), hash(sampleSegment()));

    // Each of these differs from the sample in one field; a set keeps them all apart.
    std::vector<TranscriptionSegment> variants(9, sampleSegment());
    // Index 0 stays unchanged as the reference. Variant 4 holds the same tokens in another order,
    // and variant 7 has an empty word list, which must differ from having none.
    variants[1].id = 4;
    variants[2].start = 0.75f;
    variants[3].text = " Hello!";
    variants[4].tokens = {2425, 50364};
    variants[5].tokenLogProbs[0][50257] = -0.6f;
    variants[6].noSpeechProb = 0.02f;
    variants[7].words = std::vector<WordTiming>{};
    variants[8].words = std::vector<WordTiming>{{" Hello", {2425}, 0.5f, 1.25f, 0.91f}};
    std::unordered_set<TranscriptionSegment> distinct(variants.begin(), variants.end());
    // This equals variant 0, so the set must refuse it and stay at nine entries.
    distinct.insert(sampleSegment());
    EXPECT_EQ(distinct.size(), variants.size());
    // The set alone would pass with colliding hashes, since it falls back on equality; this loop
    // shows that each changed field reaches the hash.
    for (std::size_t i = 1; i < variants.size(); ++i) EXPECT_NE(hash(variants[i]), hash(variants[0])) << i;

    const WordTiming word{" Hello", {2425}, 0.5f, 1.25f, 0.91f};
    auto later = word;
    later.end = 1.5f;
    auto zeroStart = word;
    zeroStart.start = -0.0f;
    auto plusZeroStart = word;
    plusZeroStart.start = 0.0f;
    EXPECT_EQ(std::hash<WordTiming>{}(word), std::hash<WordTiming>{}(WordTiming(word)));
    EXPECT_NE(std::hash<WordTiming>{}(word), std::hash<WordTiming>{}(later));
    EXPECT_EQ(std::hash<WordTiming>{}(zeroStart), std::hash<WordTiming>{}(plusZeroStart));
}

TEST(TranscriptionSegment, NonFiniteValuesCannotBeWritten)
{
    auto segment = sampleSegment();
    segment.compressionRatio = INFINITY;
    // JSON has no infinity and nlohmann would write null in its place, so the conversion refuses
    // instead of losing the value.
    EXPECT_THROW(segment.toJson(), std::invalid_argument);
}

TEST(TranscriptionState, Descriptions)
{
    EXPECT_EQ(quillon::to_string(quillon::TranscriptionState::convertingAudio), "Converting Audio");
    EXPECT_EQ(quillon::to_string(quillon::TranscriptionState::transcribing), "Transcribing");
    EXPECT_EQ(quillon::to_string(quillon::TranscriptionState::finished), "Finished");
}
