/*
 * Compares the shared, thread-aware transcription result with its plain struct counterpart and
 * checks what the shared one logs. Both write the same JSON apart from the seek time: the shared
 * form always writes the key and demands it on reading, while the struct omits an absent one. Log
 * tests capture the engine's output and compare its text, so layout and number format are part of
 * the expectation.
 */
#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Core/Models/TranscriptionResultStruct.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "Quillon/tests/Support/EngineLogCapture.hpp"

using quillon::TranscriptionResult;
using quillon::TranscriptionSegment;
using quillon::TranscriptionTimings;
using quillon::WordTiming;

namespace {

// Gives every segment two tokens, a count that the timing log test relies on.
TranscriptionSegment segment(std::int64_t id, float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt)
{
    return {.id = id,
            .start = start,
            .end = end,
            .text = std::move(text),
            .tokens = {1, 2},
            .tokenLogProbs = {{}, {}},
            .words = std::move(words)};
}

} // namespace

TEST(TranscriptionResult, JsonWritesNullSeekTimeAndRequiresTheKey)
{
    const TranscriptionResult result(" Hi", {segment(0, 0, 1, " Hi")}, "en", {}, std::nullopt);
    const auto json = result.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    // An absent seek time is written as null so that the key is always there for the reader, which
    // rejects a document without it.
    EXPECT_TRUE(json.at("seekTime").is_null());

    const auto decoded = TranscriptionResult::fromJson(json);
    EXPECT_EQ(decoded.segments(), result.segments());
    EXPECT_EQ(decoded.timings(), result.timings());
    EXPECT_FALSE(decoded.seekTime());

    auto missing = json;
    missing.erase("seekTime");
    EXPECT_THROW(TranscriptionResult::fromJson(missing), nlohmann::json::exception);

    auto withSeek = json;
    withSeek["seekTime"] = 12.5;
    // 12.5 has an exact float value, so the double from JSON can be compared without a tolerance.
    EXPECT_EQ(TranscriptionResult::fromJson(withSeek).seekTime(), 12.5f);
}

TEST(TranscriptionResultStruct, JsonLeavesOutAnAbsentSeekTimeAndAcceptsItMissingOrNull)
{
    TranscriptionTimings timings;
    // A non-default timing shows that the record is really carried through, not rebuilt from
    // defaults.
    timings.encoding = 0.25;
    const quillon::TranscriptionResultStruct result{.text = " Hi",
                                                    .segments = {segment(0, 0, 1, " Hi")},
                                                    .language = "de",
                                                    .timings = timings,
                                                    .seekTime = std::nullopt};
    const auto json = result.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings"}));

    // The same document as the shared result's, apart from the seek time.
    auto shared =
        TranscriptionResult(result.text, result.segments, result.language, result.timings, std::nullopt).toJson();
    // Removing this one key must make the two documents identical, so a field added to one form
    // has to be added to the other as well.
    shared.erase("seekTime");
    EXPECT_EQ(json, shared);

    const auto decoded = quillon::TranscriptionResultStruct::fromJson(json);
    EXPECT_EQ(decoded.text, result.text);
    EXPECT_EQ(decoded.segments, result.segments);
    EXPECT_EQ(decoded.language, "de");
    EXPECT_EQ(decoded.timings, timings);
    EXPECT_FALSE(decoded.seekTime);

    auto withNull = json;
    withNull["seekTime"] = nullptr;
    // Null and a missing key both read as absent, unlike in the shared result, where the missing
    // key throws.
    EXPECT_FALSE(quillon::TranscriptionResultStruct::fromJson(withNull).seekTime);
    auto withSeek = json;
    withSeek["seekTime"] = 12.5;
    const auto seeking = quillon::TranscriptionResultStruct::fromJson(withSeek);
    EXPECT_EQ(seeking.seekTime, 12.5f);
    // A seek time that is present is written back, so the key is left out solely when there is no
    // value.
    EXPECT_EQ(seeking.toJson().at("seekTime"), 12.5);

    for (const auto* required : {"text", "segments", "language", "timings"}) {
        auto missing = json;
        missing.erase(required);
        EXPECT_THROW(quillon::TranscriptionResultStruct::fromJson(missing), nlohmann::json::exception) << required;
    }
}

TEST(TranscriptionResult, AllWordsSkipsSegmentsWithoutWords)
{
    const WordTiming a{" a", {1}, 0, 0.5f, 0.9f}, b{" b", {2}, 0.5f, 1, 0.8f}, c{" c", {3}, 2, 3, 0.7f};
    // The middle segment has no word list. It must be passed over without ending the walk, and the
    // words must keep segment order.
    const TranscriptionResult result(
        "",
        {segment(0, 0, 1, " a b", std::vector{a, b}), segment(1, 1, 2, " x"), segment(2, 2, 3, " c", std::vector{c})},
        "en", {}, std::nullopt);
    EXPECT_EQ(result.allWords(), (std::vector<WordTiming>{a, b, c}));
}

TEST(TranscriptionResult, LogSegmentsNumbersByPosition)
{
    const quillon::testing::EngineLogCapture capture;
    const TranscriptionResult result("", {segment(7, 0, 1.5f, " One"), segment(9, 1.5f, 3.25f, " Two")}, "en", {},
                                     std::nullopt);
    result.logSegments();
    // The double space is one from the format and one from the segment text, which is logged
    // untrimmed.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"[Segment 0] [0.00 --> 1.50]  One", "[Segment 1] [1.50 --> 3.25]  Two"}));
}

TEST(TranscriptionResult, LogTimingsOfAFreshRecord)
{
    const quillon::testing::EngineLogCapture capture(bracken::Logging::LogLevel::info);
    const TranscriptionResult result("", {segment(0, 0, 1, " a")}, "en", {}, std::nullopt);
    result.logTimings();
    // The whole report is a single log entry with embedded newlines, so it is split by hand below.
    ASSERT_EQ(capture.lines().size(), 1u);
    const auto message = capture.lines()[0];
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(message.substr(start, end - start));
    }
    // The report does not end in a newline, so the last line is what remains after the loop.
    lines.push_back(message.substr(start));
    // The checks below go by line number, so adding a line to the report shifts them.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "---- Transcription Timings ----");
    EXPECT_EQ(lines[16], "-------------------------------");
    // In a blank record the start and first-token marks hold the same huge value, so the gap
    // between them is 0, not an enormous number.
    EXPECT_EQ(lines[25], "Time to first token:           0.00 seconds");
    // The count comes from the segment's two tokens, since every counter in the blank timings is
    // 0.
    EXPECT_EQ(lines[26], "Total Tokens:                  2");
    EXPECT_EQ(lines[28], "Real Time Factor:              0.000");
    EXPECT_EQ(lines[29], "Speed Factor:                  inf");
    EXPECT_EQ(lines[30], "Fallbacks:                     0.0");
    // With no recorded time a percentage is 0 divided by 0, and the report prints the NaN as it
    // is.
    EXPECT_NE(lines[1].find("nan"), std::string::npos);
}

TEST(TranscriptionResult, PercentagesFollowTheLongerOfLoopAndPipeline)
{
    const quillon::testing::EngineLogCapture capture(bracken::Logging::LogLevel::info);
    TranscriptionTimings timings;
    // The loop is longer than the pipeline, so percentages are taken of 2 seconds and the loop
    // shows 100%. Dividing by the pipeline's 1 second would print 200%.
    timings.decodingLoop = 2;
    timings.fullPipeline = 1;
    timings.totalDecodingLoops = 10;
    timings.totalDecodingFallbacks = 2;
    TranscriptionResult("", {}, "en", timings, std::nullopt).logTimings();
    const auto message = capture.lines().at(0);
    EXPECT_NE(message.find("Decoding Full Loop:  "), std::string::npos);
    const auto fullLoop = message.substr(message.find("Decoding Full Loop:  "));
    // Cut at the newline so that a 100% on some later line cannot satisfy the check.
    EXPECT_NE(fullLoop.substr(0, fullLoop.find('\n')).find("100.00%"), std::string::npos) << fullLoop;
    EXPECT_NE(message.find("Fallbacks:                     2.0"), std::string::npos);
}

TEST(TranscriptionResult, FieldsCanBeUpdatedFromSeveralThreads)
{
    TranscriptionResult result("", {}, "en", {}, std::nullopt);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The result is captured by reference so the threads share it, while the index is copied
        // because the loop changes it.
        threads.emplace_back([&result, i] {
            for (int n = 0; n < 200; ++n) {
                result.setText(std::to_string(i));
                result.setSeekTime(static_cast<float>(n));
                (void)result.text();
                (void)result.timings();
            }
        });
    }
    for (auto& thread : threads) {
        // Every thread must be joined before the result is read and before the vector is
        // destroyed; destroying a joinable std::thread terminates the program.
        thread.join();
    }
    // The final text and seek time depend on scheduling, so just a field that no thread writes is
    // compared.
    EXPECT_EQ(result.language(), "en");
}
