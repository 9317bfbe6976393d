/*
 * Checks how transcription results become JSON, SRT and VTT files, from the formatting of a single
 * time up to whole files. One sample result runs through each writer and is compared with stored
 * golden files, and the JSON is also read back into a result. The failure cases pin down that a
 * write reports its error through the returned outcome and leaves the disk as it was. Each test
 * that writes uses its own temporary folder.
 */
#include "Quillon/Utilities/WriteJSON.hpp"
#include "Quillon/Utilities/WriteSRT.hpp"
#include "Quillon/Utilities/WriteVTT.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/SourceFolder.hpp"
#include "TestSupport/TestFiles.hpp"

using quillon::ResultWriting;
using quillon::TranscriptionResult;
using quillon::TranscriptionSegment;
using quillon::WordTiming;

namespace {

using testsupport::readFile;

std::filesystem::path golden(const std::string& name)
{
    return testsupport::sourceFolder() / "Quillon/tests/Writers/golden" / name;
}

// Fills the fields the tests do not vary with fractions such as 0.25 and 0.0625, which binary
// floats hold exactly, so they print the same short way as text.
TranscriptionSegment segment(std::int64_t id, float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt)
{
    return {.id = id,
            .seek = 0,
            .start = start,
            .end = end,
            .text = std::move(text),
            .tokens = {50364, 1012, 50414},
            .tokenLogProbs = {{{50364, -0.25f}}, {{1012, -0.5f}}, {{50414, -0.125f}}},
            .temperature = 0,
            .avgLogprob = -0.25f,
            .compressionRatio = 1.5f,
            .noSpeechProb = 0.0625f,
            .words = std::move(words)};
}

// Two segments; the first has word timings when asked.
TranscriptionResult sampleResult(bool withWords)
{
    std::optional<std::vector<WordTiming>> words;
    if (withWords) {
        // The last word ends at 1.234, the same time as its segment.
        words = std::vector<WordTiming>{{" Hello", {1012}, 0.0f, 0.5f, 0.75f}, {" there.", {456}, 0.5f, 1.234f, 0.5f}};
    }
    quillon::TranscriptionTimings timings;
    timings.fullPipeline = 2.5;
    // The second segment starts at 3661.5 seconds, past one hour, so the golden files also cover
    // times with an hour part.
    return {" Hello there. Second line",
            {segment(0, 0, 1.234f, " Hello there.", words), segment(1, 3661.5f, 3700, " Second line")},
            "en",
            timings,
            std::nullopt};
}

} // namespace

// Milliseconds are cut off, not rounded: 1.234f is stored as about 1.23399997 and gives 233, and
// 7.2f as about 7.1999998 and gives 199. The flag forces the hour part, which otherwise appears
// only when it is needed, as for 3600.
TEST(ResultWriting, FormatTime)
{
    const struct {
        float seconds;
        bool hours;
        const char* marker;
        const char* expected;
    } cases[] = {
        {3661.5f, true, ",", "01:01:01,500"}, {3600, false, ".", "01:00:00.000"}, {5, false, ".", "00:05.000"},
        {0, true, ",", "00:00:00,000"},       {1.234f, false, ".", "00:01.233"},  {7.2f, true, ",", "00:00:07,199"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultWriting::formatTime(c.seconds, c.hours, c.marker), c.expected) << c.seconds;
    }
}

TEST(ResultWriting, CueTextCannotBreakTheCueStructure)
{
    // A blank line would end the cue early and `-->` would look like a timing line. So the arrow
    // is shortened, empty and white-space lines are dropped, and the only blank line left is the
    // one that closes the cue. The leading space of the text stays.
    EXPECT_EQ(ResultWriting::formatTiming(0, 1, " a --> b\n\n\nc\r\n \n"), "00:00.000 --> 00:01.000\n a -> b\nc\n\n");
    EXPECT_EQ(ResultWriting::formatSegment(3, 0, 1, " keep leading space"),
              "3\n00:00:00,000 --> 00:00:01,000\n keep leading space\n\n");
}

TEST(ResultWriters, GoldenFiles)
{
    const platform::TemporaryDirectory folder;
    const struct {
        bool words;
        std::string name;
    } variants[] = {{false, "plain"}, {true, "words"}};
    for (const auto& variant : variants) {
        const auto result = sampleResult(variant.words);
        for (const auto& [writer, extension] : std::vector<std::pair<std::shared_ptr<ResultWriting>, std::string>>{
                 {std::make_shared<quillon::WriteJSON>(folder.path().string()), "json"},
                 {std::make_shared<quillon::WriteSRT>(folder.path().string()), "srt"},
                 {std::make_shared<quillon::WriteVTT>(folder.path().string()), "vtt"}}) {
            const auto outcome = writer->write(result, variant.name, ResultWriting::Options{{"ignored", 1}});
            // Has to stop the test here, because value() throws on a failed outcome.
            ASSERT_TRUE(outcome.isSuccess());
            const auto file = folder.path() / (variant.name + "." + extension);
            EXPECT_EQ(outcome.value(), "file://" + file.string());
            const auto expected = golden(variant.name + "." + extension);
            // With this variable set, the fresh output replaces the golden file first, so the
            // comparison below then passes whatever was written. The copy goes into the source
            // folder and has to be checked by eye.
            if (std::getenv("TARNWELL_UPDATE_GOLDEN_FILES")) {
                std::filesystem::copy_file(file, expected, std::filesystem::copy_options::overwrite_existing);
            }
            EXPECT_EQ(readFile(file), readFile(expected)) << file;
        }
    }
}

TEST(ResultWriters, JsonRoundTripsThroughTheDecoder)
{
    const platform::TemporaryDirectory folder;
    const auto result = sampleResult(true);
    ASSERT_TRUE(quillon::WriteJSON(folder.path().string()).write(result, "r").isSuccess());
    const auto decoded = TranscriptionResult::fromJson(nlohmann::ordered_json::parse(readFile(folder / "r.json")));
    EXPECT_EQ(decoded.segments(), result.segments());
    EXPECT_EQ(decoded.timings(), result.timings());
    EXPECT_EQ(decoded.text(), result.text());
}

TEST(ResultWriters, EmptyResultAndFailures)
{
    const platform::TemporaryDirectory folder;
    const TranscriptionResult empty("", {}, "en", {}, std::nullopt);
    ASSERT_TRUE(quillon::WriteSRT(folder.path().string()).write(empty, "e").isSuccess());
    ASSERT_TRUE(quillon::WriteVTT(folder.path().string()).write(empty, "e").isSuccess());
    EXPECT_EQ(readFile(folder / "e.srt"), "");
    // Even without cues a VTT file needs its header, while an empty SRT file has nothing to say.
    EXPECT_EQ(readFile(folder / "e.vtt"), "WEBVTT\n\n");

    // The writer does not create its folder. The failure is held in the outcome and thrown only
    // when value() is called.
    const auto missing = folder / "missing";
    const auto outcome = quillon::WriteVTT(missing.string()).write(empty, "e");
    EXPECT_FALSE(outcome.isSuccess());
    EXPECT_THROW(outcome.value(), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto bad = sampleResult(false);
    // JSON has no way to write infinity, so the writer has to refuse this result.
    bad.modifySegments([](auto& segments) { segments[0].compressionRatio = INFINITY; });
    ASSERT_TRUE(quillon::WriteJSON(folder.path().string()).write(sampleResult(false), "keep").isSuccess());
    // A good file of the same name is written first. The failed write must leave it byte for byte
    // the same, so the writer may not touch the old file before the new content is known to be
    // valid.
    const auto before = readFile(folder / "keep.json");
    EXPECT_FALSE(quillon::WriteJSON(folder.path().string()).write(bad, "keep").isSuccess());
    EXPECT_EQ(readFile(folder / "keep.json"), before);
}
