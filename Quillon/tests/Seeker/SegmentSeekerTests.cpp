// Segments and the next seek from known token sequences, and word timings: the warping, the
// duration rules, punctuation merging and the segment boundaries.
#include "Quillon/tests/Decoding/DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include "Quillon/Core/Text/SegmentSeeker.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon::testing {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Tokens = std::vector<std::int64_t>;

// Token ids and sample counts the tests share. T is the 0.00 timestamp, and each id above it adds
// 0.02 s, or 320 samples at kRate: T + 50 is 1.00 s into the window. The window of 480000 samples
// is 30 s, so a segment that fills it from kSeek ends at 32.0 s.
constexpr std::int64_t SOT = 50258;
constexpr std::int64_t EN = 50259;
constexpr std::int64_t TR = 50359;
constexpr std::int64_t NO_TS = 50363;
constexpr std::int64_t T = 50364;
constexpr std::int64_t EOT = 50257;
constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kWindow = 480000;
constexpr std::int64_t kSeek = 32000; // 2.00 s

const WhisperTokenizer& tokenizer()
{
    return *whisperTokenizer();
}

// The text tokens of `text`, without what the tokenizer wraps them in.
Tokens textTokens(const std::string& text)
{
    Tokens tokens;
    for (const auto token : tokenizer().encode(text)) {
        // Special tokens and timestamps used here have ids from EOT upwards, so this one
        // comparison leaves only the text.
        if (token < EOT) tokens.push_back(token);
    }
    return tokens;
}

DecodingResult resultOf(const Tokens& tokens)
{
    DecodingResult result;
    result.tokens = tokens;
    // Token i gets the log probability -0.1 * i, so every position differs and a segment cut at
    // the wrong token shows up: one that begins at token 6 must begin with -0.6.
    for (std::size_t i = 0; i < tokens.size(); ++i) result.tokenLogProbs.push_back({{tokens[i], -0.1f * float(i)}});
    result.avgLogProb = -0.3f;
    result.temperature = 0.2f;
    result.compressionRatio = 1.5f;
    // Zero keeps the result from counting as silence; the test of silent windows raises it.
    result.noSpeechProb = 0.0f;
    return result;
}

struct Expected {
    float start;
    float end;
    std::size_t begin; // the segment's tokens are [begin, end) of the window's
    // Exclusive token index; the field `end` is a time in seconds.
    std::size_t stop;
};

// Two adjacent timestamps close one segment and open the next. The next seek then follows the last
// timestamp: T + 125 gives 125 * 320 = 40000 samples, and a closing pair T + 50, T + 60 gives 60 *
// 320 = 19200 although its segment ends at 3.0 s. Without a pair, or with text after the last one,
// the seek moves a whole window.
TEST(SegmentSeeker, SegmentsAndNextSeekFromTimestampTokens)
{
    const std::int64_t a = 440;
    const std::int64_t b = 1012;
    const struct {
        const char* name;
        Tokens tokens;
        // The last segment keeps EOT when no pair occurs or when text trails the last pair, but a
        // single final timestamp or a closing pair leaves EOT out.
        std::vector<Expected> segments;
        // An absolute position in samples, so it includes kSeek.
        std::int64_t nextSeek;
    } cases[] = {
        {"no adjacent timestamps", {SOT, EN, TR, T, a, T + 100, EOT}, {{2.0f, 4.0f, 0, 7}}, kSeek + kWindow},
        {"a pair, then a single final timestamp",
         {SOT, EN, TR, T, a, T + 50, T + 50, b, T + 125, EOT},
         {{2.0f, 3.0f, 0, 6}, {3.0f, 4.5f, 6, 9}},
         kSeek + 40000},
        {"ends in a pair", {SOT, EN, TR, T, a, T + 50, T + 60, EOT}, {{2.0f, 3.0f, 0, 6}}, kSeek + 19200},
        {"a pair, then text without timestamp",
         {SOT, EN, TR, T, a, T + 50, T + 50, a, b, EOT},
         {{2.0f, 3.0f, 0, 6}, {3.0f, 3.0f, 6, 10}},
         kSeek + kWindow},
        {"no timestamps", {SOT, EN, TR, NO_TS, a, b, EOT}, {{2.0f, 32.0f, 0, 7}}, kSeek + kWindow},
        {"only the 0.00 timestamp", {SOT, EN, TR, T, a, b, EOT}, {{2.0f, 32.0f, 0, 7}}, kSeek + kWindow},
        {"two tokens, a pair", {T + 10, T + 10}, {{2.2f, 2.2f, 0, 1}}, kSeek + 3200},
    };
    SegmentSeeker seeker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = resultOf(c.tokens);
        // The 7 is the id the first segment must get; later ones count up from it.
        const auto [seek, segments] =
            seeker.findSeekPointAndSegments(result, DecodingOptions{}, 7, kSeek, kWindow, kRate, T, EOT, tokenizer());
        EXPECT_EQ(seek, c.nextSeek);
        // An ASSERT leaves the whole test, not just this case, which protects the dereferences
        // below.
        ASSERT_TRUE(segments);
        ASSERT_EQ(segments->size(), c.segments.size());
        for (std::size_t i = 0; i < segments->size(); ++i) {
            const auto& segment = (*segments)[i];
            const auto& expected = c.segments[i];
            const Tokens tokens(c.tokens.begin() + static_cast<std::ptrdiff_t>(expected.begin),
                                c.tokens.begin() + static_cast<std::ptrdiff_t>(expected.stop));
            EXPECT_EQ(segment.id, 7 + static_cast<std::int64_t>(i));
            EXPECT_EQ(segment.seek, kSeek);
            EXPECT_FLOAT_EQ(segment.start, expected.start);
            EXPECT_FLOAT_EQ(segment.end, expected.end);
            EXPECT_EQ(segment.tokens, tokens);
            ASSERT_EQ(segment.tokenLogProbs.size(), tokens.size());
            // Checks that the log probabilities were cut at the same index as the tokens.
            EXPECT_EQ(segment.tokenLogProbs.front(), result.tokenLogProbs[expected.begin]);
            EXPECT_EQ(segment.text, tokenizer().decode(tokens));
            // These values come from resultOf and are passed through without arithmetic, so exact
            // comparison holds.
            EXPECT_EQ(segment.temperature, 0.2f);
            EXPECT_EQ(segment.avgLogprob, -0.3f);
            EXPECT_EQ(segment.compressionRatio, 1.5f);
            // Words stay unset here; they are filled in only by the alignment steps tested further
            // down.
            EXPECT_FALSE(segment.words);
        }
    }
}

// A window with a no-speech probability of 0.7 yields no segments unless its average log
// probability beats the threshold: -0.5 is above -1.0 and saves it, -2.0 does not. With no log
// probability threshold nothing can save it.
TEST(SegmentSeeker, SilentWindowsAreSkippedUnlessConfident)
{
    SegmentSeeker seeker;
    auto result = resultOf({SOT, EN, TR, T, 440, T + 100, EOT});
    result.noSpeechProb = 0.7f;
    const struct {
        float avgLogProb;
        std::optional<float> logProbThreshold;
        bool skipped;
    } cases[] = {{-2.0f, -1.0f, true}, {-0.5f, -1.0f, false}, {-0.5f, std::nullopt, true}};
    for (const auto& c : cases) {
        result.avgLogProb = c.avgLogProb;
        DecodingOptions options;
        options.logProbThreshold = c.logProbThreshold;
        const auto [seek, segments] =
            seeker.findSeekPointAndSegments(result, options, 0, kSeek, kWindow, kRate, T, EOT, tokenizer());
        EXPECT_EQ(!segments, c.skipped);
        // The seek is the same whether the window is skipped or kept, as these tokens hold no
        // timestamp pair; only the missing segments tell the two apart.
        EXPECT_EQ(seek, kSeek + kWindow);
    }
    DecodingOptions noThreshold;
    // Without a no-speech threshold the 0.7 is not held against the window, so segments come back.
    noThreshold.noSpeechThreshold.reset();
    EXPECT_TRUE(
        seeker.findSeekPointAndSegments(result, noThreshold, 0, kSeek, kWindow, kRate, T, EOT, tokenizer()).second);
}

TEST(SegmentSeeker, TextWithoutSpecialTokensWhenAsked)
{
    SegmentSeeker seeker;
    const Tokens hello = textTokens(" Hello");
    Tokens tokens{SOT, EN, TR, T};
    tokens.insert(tokens.end(), hello.begin(), hello.end());
    tokens.insert(tokens.end(), {T + 40, EOT});
    DecodingOptions options;
    // Affects the text: the segment's start, timestamp and end tokens must not appear in the
    // decoded string.
    options.skipSpecialTokens = true;
    const auto segments =
        seeker.findSeekPointAndSegments(resultOf(tokens), options, 0, 0, kWindow, kRate, T, EOT, tokenizer()).second;
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->front().text, " Hello");
}

// The cost arguments stand for the diagonal, up and left moves, traced as 0, 1 and 2, and the
// weight is subtracted from the chosen cost. Diagonal or up wins only when strictly cheaper than
// both others; otherwise left is taken, even when it costs more, as with 0, 0, 1, which gives 1.
TEST(SegmentSeeker, WarpingFollowsTheHighestWeightsAndBreaksTiesToTheLeft)
{
    SegmentSeeker seeker;
    EXPECT_EQ(seeker.minCostAndTrace(0, 1, 1, 0.5), (std::pair<double, int>{-0.5, 0}));
    EXPECT_EQ(seeker.minCostAndTrace(1, 0, 1, 0), (std::pair<double, int>{0, 1}));
    EXPECT_EQ(seeker.minCostAndTrace(0, 0, 1, 0), (std::pair<double, int>{1, 2})); // diagonal and up tie
    EXPECT_EQ(seeker.minCostAndTrace(1, 1, 1, 0), (std::pair<double, int>{1, 2}));

    MLMultiArray identity({3, 3}, MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < 3; ++i) identity.setValue({i, i}, 1.0);
    const auto path = seeker.dynamicTimeWarping(identity);
    // Cell (1, 1) can be reached from (0, 0), (0, 1) and (1, 0), each at cost -1. The tie goes
    // left, so the path passes through (1, 0) and has five points instead of the three on the
    // diagonal.
    EXPECT_EQ(path.textIndices, (Tokens{0, 1, 1, 2, 2}));
    EXPECT_EQ(path.timeIndices, (Tokens{0, 0, 1, 1, 2}));

    // Two tokens over five frames, the first on frames 0-1, the second on 2-4: the path steps down
    // at frame 1, where going up ties with the diagonal.
    MLMultiArray weights({2, 5}, MLMultiArrayDataType::float16);
    for (const auto& [row, column] : {std::pair{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}) {
        weights.setValue({row, column}, 1.0);
    }
    const auto split = seeker.dynamicTimeWarping(weights);
    // Six points for five frames, since a step down uses no new frame and frame 1 appears in both
    // rows. Reaching row 1 at frame 2 costs -2 by any move, so the tie goes left to frame 1.
    EXPECT_EQ(split.textIndices, (Tokens{0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(split.timeIndices, (Tokens{0, 1, 1, 2, 3, 4}));

    try {
        seeker.dynamicTimeWarping(MLMultiArray({1, 2, 2}, MLMultiArrayDataType::float16));
        // Reached only when nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "a three-dimensional matrix was accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::segmentingFailed("Invalid alignment matrix shape"));
    }
}

// The default probability of 0.9 differs from those given to some marks, so a merged word can be
// seen to keep its own.
WordTiming word(std::string text, Tokens tokens, float start, float end, float probability = 0.9f)
{
    return {
        .word = std::move(text), .tokens = std::move(tokens), .start = start, .end = end, .probability = probability};
}

// The median is the upper middle value, 0.6 of four durations, and is capped at 0.7; the maximum
// is twice that. The durations 0.9, 1.0, 0.9 therefore give 0.7 and 1.4, while an empty list, or
// one with no positive duration, gives zeros.
TEST(SegmentSeeker, DurationConstraintsAndSentenceMarks)
{
    SegmentSeeker seeker;
    const struct {
        std::vector<float> durations;
        float median;
        float max;
    } cases[] = {
        {{}, 0.0f, 0.0f},
        {{0.0f, -0.1f}, 0.0f, 0.0f},
        {{0.2f, 0.4f, 0.6f, 0.8f}, 0.6f, 1.2f},
        {{0.9f, 1.0f, 0.9f}, 0.7f, 1.4f},
    };
    for (const auto& c : cases) {
        std::vector<WordTiming> words;
        // Only end minus start matters, so all words may share the start 1.0.
        for (const float duration : c.durations) words.push_back(word(" a", {1}, 1.0f, 1.0f + duration));
        const auto [median, max] = seeker.calculateWordDurationConstraints(words);
        EXPECT_FLOAT_EQ(median, c.median);
        EXPECT_FLOAT_EQ(max, c.max);
    }

    // With a maximum of 1.0 the mark is cut to 0.5 to 1.5 and the word after it to 5.0 to 6.0.
    // Neighbours are not pulled along, which leaves a gap between them.
    const auto truncated = seeker.truncateLongWordsAtSentenceBoundaries(
        {word(" Hi", {1}, 0.0f, 0.5f), word(".", {2}, 0.5f, 3.0f), word(" Next", {3}, 3.0f, 6.0f),
         word(" .", {4}, 6.0f, 9.0f), word(" end", {5}, 9.0f, 9.5f)},
        1.0f);
    EXPECT_FLOAT_EQ(truncated[1].end, 1.5f);   // a mark longer than max ends max after its start
    EXPECT_FLOAT_EQ(truncated[2].start, 5.0f); // the word after it starts max before its end
    EXPECT_FLOAT_EQ(truncated[3].end, 9.0f);   // " ." is not a sentence mark
    EXPECT_FLOAT_EQ(truncated[4].start, 9.0f);
}

// An opening mark joins the word after it and a closing mark the word before it. Text and tokens
// are joined in order, but the times and probability stay those of the word: " (Hello" runs from
// 0.1 to 0.6, not from 0.0. A closing mark is dropped with its tokens when no word precedes it or
// when that word ends in a space.
TEST(SegmentSeeker, PunctuationJoinsItsWord)
{
    const std::string prepended(Constants::defaultPrependPunctuations);
    const std::string appended(Constants::defaultAppendPunctuations);
    const struct {
        const char* name;
        std::vector<WordTiming> words;
        std::vector<WordTiming> merged;
    } cases[] = {
        {"opening parenthesis",
         {word(" (", {1}, 0.0f, 0.1f, 0.5f), word("Hello", {2}, 0.1f, 0.6f)},
         {word(" (Hello", {1, 2}, 0.1f, 0.6f)}},
        {"comma",
         {word(" Hello", {1}, 0.0f, 0.5f), word(",", {2}, 0.5f, 0.6f, 0.4f), word(" you", {3}, 0.6f, 0.9f)},
         {word(" Hello,", {1, 2}, 0.0f, 0.5f), word(" you", {3}, 0.6f, 0.9f)}},
        {"lone comma first",
         {word(",", {1}, 0.0f, 0.1f), word(" Hello", {2}, 0.1f, 0.5f)},
         {word(" Hello", {2}, 0.1f, 0.5f)}},
        // A run of marks keeps the word before it.
        {"two marks",
         {word(" Really", {1}, 0.0f, 0.5f), word("!", {2}, 0.5f, 0.6f), word("?", {3}, 0.6f, 0.7f)},
         {word(" Really!?", {1, 2, 3}, 0.0f, 0.5f)}},
        {"two opening marks",
         {word(" \"", {1}, 0.0f, 0.1f), word(" (", {2}, 0.1f, 0.2f), word("Hi", {3}, 0.2f, 0.5f)},
         {word(" \" (Hi", {1, 2, 3}, 0.2f, 0.5f)}},
        {"word ending in a space",
         {word(" Hello ", {1}, 0.0f, 0.5f), word(".", {2}, 0.5f, 0.6f)},
         {word(" Hello ", {1}, 0.0f, 0.5f)}},
    };
    SegmentSeeker seeker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seeker.mergePunctuations(c.words, prepended, appended), c.merged);
    }
}

// Each segment takes words from the alignment until its own count of text tokens is used up, and
// the next one continues from there. The segments must therefore be in the same order as the
// alignment.
TEST(SegmentSeeker, WordsAreHandedToSegmentsByTheirTextTokens)
{
    const Tokens hello = textTokens(" Hello");
    const Tokens world = textTokens(" world");
    const Tokens again = textTokens(" again");
    // Segments are built from hello[0] while the alignment uses the whole vector, so the two agree
    // only for a one-token word.
    ASSERT_EQ(hello.size(), 1u);
    TranscriptionSegment first{.id = 0, .seek = 16000, .start = 1.0f, .end = 3.0f};
    first.tokens = {SOT, hello[0], world[0], T + 50};
    TranscriptionSegment second{.id = 1, .seek = 16000, .start = 3.0f, .end = 4.0f};
    second.tokens = {T + 50, again[0], EOT};
    const std::vector<WordTiming> alignment{word("<|startoftranscript|>", {SOT}, 0.0f, 0.0f),
                                            word(" Hello", hello, 0.5f, 0.9f, 0.876f),
                                            word(" world", world, 0.9f, 1.2f),
                                            word("<|1.00|>", {T + 50}, 1.2f, 1.2f),
                                            word(" again", again, 2.1f, 2.4f),
                                            word("<|endoftext|>", {EOT}, 2.4f, 2.4f)};

    SegmentSeeker seeker;
    // The seek of 16000 samples adds 1.0 s to each word time, so " Hello" at 0.5 becomes 1.5.
    const auto updated =
        seeker.updateSegmentsWithWordTimings({first, second}, alignment, 16000, 0.0f, 0.2f, 0.4f, tokenizer());
    ASSERT_EQ(updated.size(), 2u);
    ASSERT_TRUE(updated[0].words);
    ASSERT_EQ(updated[0].words->size(), 2u);
    const auto& hi = (*updated[0].words)[0];
    EXPECT_EQ(hi.word, " Hello");
    EXPECT_FLOAT_EQ(hi.start, 1.5f);
    EXPECT_FLOAT_EQ(hi.end, 1.9f);
    // Probabilities are rounded to two decimals: 0.876 becomes 0.88.
    EXPECT_FLOAT_EQ(hi.probability, 0.88f);
    EXPECT_FLOAT_EQ(updated[0].start, 1.5f); // moved to the first word
    EXPECT_FLOAT_EQ(updated[0].end, 2.2f);   // and to the last
    // The timestamp word has no text tokens: skipped, yet the next segment starts after it.
    ASSERT_EQ(updated[1].words->size(), 1u);
    EXPECT_EQ((*updated[1].words)[0].word, " again");
    EXPECT_FLOAT_EQ((*updated[1].words)[0].start, 3.1f);
    EXPECT_FLOAT_EQ(updated[1].start, 3.1f);
    // The last word's end, 2.4 + 1.0, replaces the segment's own 4.0.
    EXPECT_FLOAT_EQ(updated[1].end, 3.4f);

    // No words left: the segment keeps its times and gets an empty list.
    const auto bare = seeker.updateSegmentsWithWordTimings({first}, {}, 16000, 0.0f, 0.0f, 0.0f, tokenizer());
    EXPECT_EQ(bare[0].words, std::vector<WordTiming>{});
    EXPECT_EQ(bare[0].start, 1.0f);
}

TEST(SegmentSeeker, BoundaryRulesOfTheFirstAndLastWords)
{
    const Tokens hello = textTokens(" Hello");
    const Tokens world = textTokens(" world");
    // In the third row the boundary moves first, to 4.5 - 0.4 = 4.1, and the first word then
    // starts at 4.1 - 0.4 = 3.7. In the last two rows the segment's own limit wins: the start
    // becomes 2.0 rather than 2.5 - 0.2 = 2.3, and the end 2.9 rather than 2.5 + 0.2 = 2.7.
    const struct {
        const char* name;
        float segmentStart, segmentEnd;
        float helloStart, helloEnd, worldStart, worldEnd;
        // A maximum of 4.0 is longer than any word in its row, which keeps the long-word rule out
        // of the last two cases.
        float median, max;
        // Expected word and segment times.
        float s0, e0, s1, e1, start, end;
    } cases[] = {
        // " world" lasts 0.02 s, under a quarter of the median, 0.5 s after " Hello" ended.
        {"short word reaches back", 0.0f, 2.0f, 0.0f, 0.5f, 1.0f, 1.02f, 0.5f, 1.0f, 0.0f, 0.5f, 0.75f, 1.02f, 0.0f,
         1.02f},
        // Long after the last speech and longer than max: starts max before its end.
        {"long first word", 0.0f, 5.0f, 2.0f, 3.5f, 3.5f, 3.8f, 0.2f, 0.4f, 3.1f, 3.5f, 3.5f, 3.8f, 3.1f, 3.8f},
        // ... and a long second word moves the boundary between them.
        {"long first and second words", 0.0f, 5.0f, 2.0f, 3.5f, 3.5f, 4.5f, 0.2f, 0.4f, 3.7f, 4.1f, 4.1f, 4.5f, 3.7f,
         4.5f},
        // The segment starts well after the first word: the word starts a median before its end.
        {"segment starts late", 2.0f, 3.0f, 1.0f, 2.5f, 2.5f, 2.8f, 0.2f, 4.0f, 2.0f, 2.5f, 2.5f, 2.8f, 2.0f, 2.8f},
        // The last word runs on well past the segment's end: it ends a median after its start.
        {"last word runs on", 0.0f, 2.9f, 0.0f, 0.5f, 2.5f, 3.6f, 0.2f, 4.0f, 0.0f, 0.5f, 2.5f, 2.9f, 0.0f, 2.9f},
    };
    SegmentSeeker seeker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionSegment segment{.start = c.segmentStart, .end = c.segmentEnd};
        segment.tokens = {hello[0], world[0]};
        // Seek and last speech time are both zero, so the times in the table are compared
        // unshifted.
        const auto updated = seeker.updateSegmentsWithWordTimings(
            {segment},
            {word(" Hello", hello, c.helloStart, c.helloEnd), word(" world", world, c.worldStart, c.worldEnd)}, 0, 0.0f,
            c.median, c.max, tokenizer());
        const auto& words = *updated[0].words;
        EXPECT_FLOAT_EQ(words[0].start, c.s0);
        EXPECT_FLOAT_EQ(words[0].end, c.e0);
        EXPECT_FLOAT_EQ(words[1].start, c.s1);
        EXPECT_FLOAT_EQ(words[1].end, c.e1);
        EXPECT_FLOAT_EQ(updated[0].start, c.start);
        EXPECT_FLOAT_EQ(updated[0].end, c.end);
    }
}

// Runs the whole chain from window tokens to timed words: segments, warping, punctuation and
// segment boundaries.
TEST(SegmentSeeker, WordTimestampsFromAlignmentWeights)
{
    const Tokens hello = textTokens(" Hello");
    const Tokens world = textTokens(" world");
    const Tokens stop = textTokens(".");
    const Tokens tokens{SOT, EN, TR, T, hello[0], world[0], stop[0], T + 30, EOT};
    SegmentSeeker seeker;
    // The tokens hold no timestamp pair, so one segment keeps all nine and token k stays on row k
    // of the weights.
    const auto segments =
        seeker.findSeekPointAndSegments(resultOf(tokens), DecodingOptions{}, 0, 0, kWindow, kRate, T, EOT, tokenizer())
            .second;
    ASSERT_TRUE(segments);

    // More rows than tokens, 40 frames; token k attends to frames 4k to 4k + 3.
    auto weights = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{12, 40}, MLMultiArrayDataType::float16);
    for (std::int64_t k = 0; k < 10; ++k) {
        for (std::int64_t f = 4 * k; f < 4 * k + 4; ++f) weights->setValue({k, f}, 1.0);
    }
    TranscriptionTimings timings;
    const auto timed = seeker.addWordTimestamps(
        *segments, weights, tokenizer(), 0, kWindow, std::string(Constants::defaultPrependPunctuations),
        std::string(Constants::defaultAppendPunctuations), 0.0f, DecodingOptions{}, timings);
    ASSERT_TRUE(timed);
    ASSERT_EQ(timed->size(), 1u);
    const auto& words = *timed->front().words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " Hello");
    EXPECT_EQ(words[1].word, " world.");
    EXPECT_EQ(words[1].tokens, (Tokens{world[0], stop[0]}));
    // The path steps to token k at frame 4k - 1; the full stop takes the timing of its word.
    EXPECT_FLOAT_EQ(words[0].start, 0.30f);
    EXPECT_FLOAT_EQ(words[0].end, 0.38f);
    EXPECT_FLOAT_EQ(words[1].start, 0.38f);
    // Token 6, the full stop, is entered at frame 23, or 0.46; its own duration is not added to
    // the word.
    EXPECT_FLOAT_EQ(words[1].end, 0.46f);
    for (const auto& w : words) {
        EXPECT_GT(w.probability, 0.0f);
        EXPECT_LE(w.probability, 1.0f);
    }
    EXPECT_FLOAT_EQ(timed->front().start, 0.30f);
    // The word's end replaces the 0.60 s given by T + 30.
    EXPECT_FLOAT_EQ(timed->front().end, 0.46f);

    try {
        // Null weights must raise the segmenting error rather than return segments without words.
        seeker.addWordTimestamps(*segments, nullptr, tokenizer(), 0, kWindow, "", "", 0.0f, DecodingOptions{}, timings);
        ADD_FAILURE() << "missing weights were accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::segmentingFailed("Invalid shape in alignmentWeights"));
    }
}

} // namespace
} // namespace quillon::testing
