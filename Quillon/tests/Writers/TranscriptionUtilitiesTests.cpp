/*
 * Checks the helpers that shift, print, compare and merge transcription pieces, and the conversion
 * of outcomes to optionals. Small builders make words and results with fixed filler values, so a
 * test states only what it is about. The merge tests then read those fillers back to tell which
 * fields are summed, which are taken from one result and which are reset.
 */
#include "Quillon/Utilities/TranscriptionUtilities.hpp"

#include <gtest/gtest.h>

#include "Quillon/Utilities/Outcome.hpp"

namespace tu = quillon::TranscriptionUtilities;
using quillon::TranscriptionResult;
using quillon::TranscriptionSegment;
using quillon::TranscriptionTimings;
using quillon::WordTiming;

namespace {

WordTiming word(std::string text, float start = 0)
{
    return {std::move(text), {1}, start, start + 0.5f, 0.9f};
}

// Each segment gets the whole text, copied before the final move empties it. Ids start at 40, so a
// merge that kept them would be noticed. `fullPipeline` also serves as the model loading time, and
// the first token comes 0.1 seconds after the start.
std::shared_ptr<TranscriptionResult> result(std::string text, int segments, std::string language = "en",
                                            double pipelineStart = 0, double fullPipeline = 0)
{
    std::vector<TranscriptionSegment> list(static_cast<std::size_t>(segments));
    for (int i = 0; i < segments; ++i) {
        list[static_cast<std::size_t>(i)].id = 40 + i;
        list[static_cast<std::size_t>(i)].text = text;
    }
    TranscriptionTimings timings;
    timings.pipelineStart = pipelineStart;
    timings.firstTokenTime = pipelineStart + 0.1;
    timings.fullPipeline = fullPipeline;
    timings.totalDecodingLoops = 3;
    timings.modelLoading = fullPipeline;
    timings.encoderSpecializationTime = 9;
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(list), std::move(language), timings,
                                                 std::nullopt);
}

std::vector<std::string> texts(const std::vector<WordTiming>& words)
{
    std::vector<std::string> result;
    for (const auto& w : words) {
        result.push_back(w.word);
    }
    return result;
}

} // namespace

TEST(TranscriptionUtilities, SegmentShiftAndLines)
{
    TranscriptionSegment segment{
        .id = 2, .seek = 100, .start = 1.234f, .end = 5, .text = "x", .words = std::vector{word(" x", 1.25f)}};
    const auto moved = tu::updateSegmentTimings(segment, 1.5f);
    // Seek counts samples, so 1.5 seconds at 16 kHz add 24000. The times of the segment and of its
    // words move by the plain 1.5 seconds.
    EXPECT_EQ(moved.seek, 100 + 24000);
    EXPECT_FLOAT_EQ(moved.start, 2.734f);
    EXPECT_FLOAT_EQ(moved.words->at(0).start, 2.75f);
    EXPECT_EQ(moved.id, 2);

    // The unshifted 1.23 shows that the shift worked on a copy.
    EXPECT_EQ(tu::formatSegments({segment}, true), std::vector<std::string>{"[1.23 --> 5.00] x"});
    EXPECT_EQ(tu::formatSegments({segment}, false), std::vector<std::string>{"x"});
    EXPECT_TRUE(tu::formatSegments({}, true).empty());
}

TEST(TranscriptionUtilities, PrefixComparisonNormalisesWords)
{
    const std::vector<WordTiming> first{word("Hello,"), word("world"), word("again")};
    const std::vector<WordTiming> second{word(" hello"), word("World!"), word("there")};
    // Words are matched in normalised form, and the ones returned come from the second list with
    // their own spelling and spaces.
    EXPECT_EQ(texts(tu::findLongestCommonPrefix(first, second)), (std::vector<std::string>{" hello", "World!"}));
    EXPECT_EQ(texts(tu::findLongestDifferentSuffix(first, second)), std::vector<std::string>{"there"});
    EXPECT_EQ(tu::findLongestCommonPrefix({word("well-known")}, {word("well known")}).size(), 1u);
    EXPECT_EQ(tu::findLongestCommonPrefix({word("it's")}, {word("its")}).size(), 1u);
    // With nothing to compare against, the whole second list counts as different.
    EXPECT_EQ(tu::findLongestDifferentSuffix({}, second).size(), 3u);
}

TEST(TranscriptionUtilities, MergeJoinsTextsAndRenumbersSegments)
{
    const auto merged =
        tu::mergeTranscriptionResults({result("Hello", 2, "de", 0, 10), nullptr, result("world", 2, "en", 5, 7)});
    // The absent result still takes its place in the join as an empty text, hence two spaces.
    EXPECT_EQ(merged->text(), "Hello  world");
    std::vector<std::int64_t> ids;
    for (const auto& s : merged->segments()) {
        ids.push_back(s.id);
    }
    // The ids 40 and 41 are gone, and 1 occurs twice, so an id does not identify a segment of a
    // merged result.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 1, 2}));
    EXPECT_EQ(merged->language(), "de");
    const auto timings = merged->timings();
    EXPECT_EQ(timings.pipelineStart, 0);
    EXPECT_DOUBLE_EQ(timings.firstTokenTime, 0.1);
    // The runs cover 0 to 10 and 5 to 12. The shared five seconds count once, giving 12 and not
    // 17.
    EXPECT_EQ(timings.fullPipeline, 12);
    EXPECT_EQ(timings.modelLoading, 10);
    EXPECT_EQ(timings.totalDecodingLoops, 6);
    // Both inputs hold 9 here, and the merge carries neither over.
    EXPECT_EQ(timings.encoderSpecializationTime, 0);
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 0.002);
    EXPECT_FALSE(merged->seekTime());

    // These runs cover 0 to 2 and 5 to 6. The idle gap between them is left out, so the total is 2
    // + 1 = 3.
    EXPECT_EQ(
        tu::mergeTranscriptionResults({result("a", 1, "en", 0, 2), result("b", 1, "en", 5, 1)})->timings().fullPipeline,
        3);
    // When words are passed in, the text is built from them and the texts of the results are not
    // used.
    EXPECT_EQ(tu::mergeTranscriptionResults({result("a", 1)}, std::vector{word(" one"), word(" two")})->text(),
              " one two");
}

TEST(TranscriptionUtilities, MergeOfOnlyAbsentResults)
{
    const auto merged = tu::mergeTranscriptionResults({nullptr, nullptr, nullptr});
    // Three empty texts joined by two spaces.
    EXPECT_EQ(merged->text(), "  ");
    EXPECT_TRUE(merged->segments().empty());
    EXPECT_EQ(merged->language(), "en");
    // Goes through the table of fields, so a timing added there is checked without a change here.
    for (const auto& field : TranscriptionTimings::fields) {
        EXPECT_EQ(merged->timings().*field.member, 0) << field.name;
    }
}

// A failure becomes an empty optional at the same index, which keeps positions aligned with the
// input. A success with an empty list stays a present value and so differs from a failure.
TEST(Outcome, ToOptionalArraysKeepsOrderAndDropsErrors)
{
    using Results = std::vector<int>;
    const std::vector<quillon::Outcome<Results>> outcomes{
        quillon::Outcome<Results>::success({1}),
        quillon::Outcome<Results>::failure(std::make_exception_ptr(std::runtime_error("x"))),
        quillon::Outcome<Results>::success({})};
    const auto values = quillon::toOptionalArrays(outcomes);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], Results{1});
    EXPECT_FALSE(values[1]);
    EXPECT_EQ(values[2], Results{});
    EXPECT_THROW(outcomes[1].value(), std::runtime_error);
}
