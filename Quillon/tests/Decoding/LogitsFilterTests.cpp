// The four logits filters on a 24-token vocabulary: which positions each one forbids.
#include "DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "Quillon/Core/Text/LanguageLogitsFilter.hpp"
#include "Quillon/Core/Text/SuppressBlankFilter.hpp"
#include "Quillon/Core/Text/SuppressTokensFilter.hpp"
#include "Quillon/Core/Text/TimestampRulesFilter.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"

namespace quillon::testing {
namespace {

using Tokens = std::vector<std::int64_t>;
using Positions = std::set<std::int64_t>;

// Ids run from 0 to 23, matching smallSpecialTokens, whose six timestamps 18-23 fill the end of
// the range.
constexpr std::int64_t kVocabulary = 24;

// Text and specials at 0, timestamps far less likely: the timestamp-probability rule stays off.
std::shared_ptr<platform::MLMultiArray> quietTimestamps()
{
    std::vector<float> values(kVocabulary, 0.0f);
    // Six timestamps at -10 sum to about 6 * e^-10 = 0.0003, against 1 for a single token at 0, so
    // they cannot outweigh the text together.
    for (std::int64_t t = 18; t < kVocabulary; ++t) values[static_cast<std::size_t>(t)] = -10.0f;
    return makeLogits(values);
}

// Runs one filter on one token history and returns the forbidden positions. Without explicit
// logits it starts from a fresh quiet array, because filters write into the array they get and a
// reused one would carry over earlier results.
Positions filtered(LogitsFiltering& filter, const Tokens& tokens,
                   std::shared_ptr<platform::MLMultiArray> logits = nullptr)
{
    if (!logits) logits = quietTimestamps();
    // Keeps a second handle to the array so the returned pointer can be compared with the one
    // passed in.
    const auto same = logits;
    const auto result = filter.filterLogits(logits, tokens);
    EXPECT_EQ(result, same) << "filters change the logits in place";
    return forbidden(*result);
}

TEST(SuppressTokensFilter, ForbidsTheListedTokensThatExistAtEveryStep)
{
    const struct {
        Tokens suppress;
        Positions expected;
    } cases[] = {
        {{}, {}},
        {{1, 5}, {1, 5}},
        // A negative id (a "non-speech" marker) and one past the vocabulary are never written.
        {{-1, 3, kVocabulary, 99}, {3}},
    };
    // Both an empty history and a prompt with sampled text must give the same set, which shows
    // that the history has no influence on this filter.
    for (const auto& c : cases) {
        SuppressTokensFilter filter(c.suppress);
        EXPECT_EQ(filtered(filter, {}), c.expected);
        EXPECT_EQ(filtered(filter, {11, 12, 14, 18, 3}), c.expected);
    }
}

TEST(SuppressBlankFilter, ActsOnlyAtTheFirstSampledPosition)
{
    // With a sample begin of 4, histories of three and five tokens leave the logits alone. At
    // exactly four tokens the blank (2) and the end token (10) are forbidden, so the transcript
    // cannot open with either.
    SuppressBlankFilter filter(smallSpecialTokens(), 4);
    EXPECT_EQ(filtered(filter, {11, 12, 14}), Positions{});
    EXPECT_EQ(filtered(filter, {11, 12, 14, 18}), (Positions{2, 10}));
    EXPECT_EQ(filtered(filter, {11, 12, 14, 18, 5}), Positions{});
}

TEST(LanguageLogitsFilter, LeavesOnlyLanguageTokensFromSampleBegin)
{
    // Sample begin is 1: the empty history is too short to trigger the filter, while one token is
    // enough. Everything except 12 and 13 is then forbidden, specials and timestamps included.
    LanguageLogitsFilter filter({12, 13}, kVocabulary, 1);
    EXPECT_EQ(filtered(filter, {}), Positions{});
    const auto expected = join(range(0, 12), range(14, kVocabulary));
    EXPECT_EQ(filtered(filter, {11}), expected);

    // Built for a larger vocabulary than the logits have: the extra ids are skipped.
    LanguageLogitsFilter wider({12, 13}, kVocabulary + 8, 0);
    EXPECT_EQ(filtered(wider, {11}), expected);

    // Language ids at both ends, apart, and outside the vocabulary leave no run empty or reversed.
    LanguageLogitsFilter scattered({-3, 0, 5, 7, kVocabulary - 1, kVocabulary + 2}, kVocabulary, 0);
    // Runs are half-open gaps between the language ids inside the vocabulary, here 0, 5, 7 and 23.
    // They give 1-4, 6 and 8-22. Ids 0 and 23 touch the ends, so no run comes before the first or
    // after the last, and -3 and 26 are dropped.
    EXPECT_EQ(scattered.nonLanguageRuns, (LanguageLogitsFilter::Runs{{1, 5}, {6, 7}, {8, kVocabulary - 1}}));
    EXPECT_EQ(filtered(scattered, {11}), join(join(range(1, 5), range(6, 7)), range(8, kVocabulary - 1)));
}

TEST(TimestampRulesFilter, PairsAndOrderOfTimestamps)
{
    const Tokens prompt{11, 12, 14, 18}; // start, language, transcribe, <|0.00|>
    // Copies the prompt and appends the sampled tokens, so a case lists just what was sampled
    // after the four forced tokens.
    const auto with = [&prompt](const Tokens& sampled) {
        Tokens tokens = prompt;
        tokens.insert(tokens.end(), sampled.begin(), sampled.end());
        return tokens;
    };
    const Positions noTimestamps{17};
    // Expected whenever the sampled part ends in a completed pair. Text must come next, so not
    // even a later timestamp is allowed.
    const Positions allTimestamps = range(18, kVocabulary);
    const struct {
        const char* name;
        bool multilingual;
        Tokens tokens;
        Positions expected;
    } cases[] = {
        {"before the effective begin", true, {11, 12, 14}, {}},
        {"first sampled position: text stays allowed", true, prompt, noTimestamps},
        {"after text", true, with({5}), noTimestamps},
        {"timestamp closing a segment: no text, that timestamp may repeat", true, with({5, 20}),
         join(join(range(0, 10), noTimestamps), {18, 19})},
        {"a single sampled timestamp counts as a closed pair", true, with({20}), join(noTimestamps, allTimestamps)},
        {"two timestamps in a row", true, with({19, 20}), join(noTimestamps, allTimestamps)},
        {"text after a pair: the next timestamp must be later", true, with({19, 20, 5}),
         join(noTimestamps, {18, 19, 20})},
        {"previous-text prompt: no task token among the first three", true, {15, 3, 4, 11, 12, 14, 18, 20}, {}},
        {"English-only model uses sampleBegin", false, {11, 18, 20}, join(noTimestamps, allTimestamps)},
    };
    // In the {5, 20} case, 20 follows text and closes a segment: text 0-9 is forbidden, as are the
    // earlier timestamps 18 and 19, while 20 may repeat and the end token 10 stays possible. After
    // {19, 20, 5} the pair is complete, so 20 is forbidden as well and the next timestamp starts
    // at 21.
    for (const auto& c : cases) {
        // The multilingual cases begin sampling at 4 and the English-only one at 2, since its
        // prompt has no language or task token. Passing no initial bound keeps that separate rule
        // out of these expectations.
        TimestampRulesFilter filter(smallSpecialTokens(), c.multilingual ? 4 : 2, std::nullopt, c.multilingual);
        EXPECT_EQ(filtered(filter, c.tokens), c.expected) << c.name;
    }
}

TEST(TimestampRulesFilter, BoundsOnlyTheFirstSampledTimestamp)
{
    const Tokens prompt{11, 12, 14, 18}; // start, language, transcribe, <|0.00|>
    const Positions noTimestamps{17};
    const struct {
        const char* name;
        std::optional<std::int64_t> maxIndex;
        Tokens tokens;
        Positions expected;
    } cases[] = {
        {"no bound", std::nullopt, prompt, noTimestamps},
        {"up to <|0.04|>", 2, prompt, join(noTimestamps, range(21, kVocabulary))},
        {"negative bound keeps <|0.00|>", -3, prompt, join(noTimestamps, range(19, kVocabulary))},
        {"bound past the last timestamp", 500, prompt, noTimestamps},
        {"after the first sampled token the bound is gone", 2, {11, 12, 14, 18, 5}, noTimestamps},
    };
    // The bound is an offset from the first timestamp id. An index of 2 allows 18 + 2 = 20 and
    // forbids 21-23, -3 acts like 0 and leaves just 18, and 500 lies past the last id and forbids
    // nothing.
    for (const auto& c : cases) {
        TimestampRulesFilter filter(smallSpecialTokens(), 4, c.maxIndex, true);
        EXPECT_EQ(filtered(filter, c.tokens), c.expected) << c.name;
    }
}

TEST(TimestampRulesFilter, ForcesATimestampWhenTimestampsTogetherOutweighAnyOtherToken)
{
    // Each timestamp is less likely than token 5, but the six together are more likely.
    std::vector<float> values(kVocabulary, -20.0f);
    values[5] = 1.0f;
    // Before normalization the six timestamps weigh 6 * e^0 = 6 together, against e^1 = 2.72 for
    // token 5, so the rule fires although token 5 is the single most likely token.
    for (std::int64_t t = 18; t < kVocabulary; ++t) values[static_cast<std::size_t>(t)] = 0.0f;
    TimestampRulesFilter filter(smallSpecialTokens(), 4, std::nullopt, true);
    // Once a timestamp is forced, all ids below 18 are forbidden, the specials and the end token
    // among them. The logits are rebuilt for each call because the filter overwrites them.
    EXPECT_EQ(filtered(filter, {11, 12, 14, 18}, makeLogits(values)), range(0, 18));

    // After two timestamps every timestamp is forbidden, so nothing outweighs the text.
    EXPECT_EQ(filtered(filter, {11, 12, 14, 18, 19, 20}, makeLogits(values)), join({17}, range(18, kVocabulary)));

    // One timestamp alone is no more likely than token 5.
    std::vector<float> single(kVocabulary, -20.0f);
    single[5] = 1.0f;
    // Now 18 ties with token 5. The other timestamps at -20 add too little to survive 16-bit
    // rounding, and a tie does not count as above.
    single[18] = 1.0f;
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*makeLogits(single), 18));
    // A second timestamp at 1 doubles the total, which puts the timestamps ln 2 = 0.69 ahead of
    // token 5.
    single[19] = 1.0f;
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*makeLogits(single), 18));
}

TEST(TimestampRulesFilter, TheTimestampsAreWeighedInSixteenBitLogProbabilities)
{
    // Two equal timestamps weigh ln 2 = 0.693 more than one. In the near-tie case they reach
    // 0.30688 + 0.69315 = 1.00003 against 1 for the text. Each timestamp's log-probability of
    // -1.38628 rounds to -1.38672, their sum of -0.69357 rounds to -0.69336, and the text's
    // -0.69316 rounds to the same -0.69336, so the verdict is false.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* reason;
        float text;      // token 5; every other text token is forbidden
        float timestamp; // tokens 18 and 19; the other timestamps are forbidden
        float extra;     // token 7
        bool above;
    } cases[] = {
        {"two timestamps ahead of the text token by half a nat", 0.0f, 0.0f, -kInf, true},
        {"the text token ahead by a nat", 2.0f, 0.0f, -kInf, false},
        {"ahead by 3e-5 nats, a tie once rounded to 16 bits", 1.0f, 0.306884765625f, -kInf, false},
        {"every timestamp forbidden", 0.0f, -kInf, -kInf, false},
        {"a NaN logit leaves no probabilities to weigh", 0.0f, 0.0f, std::nanf(""), false},
    };
    for (const auto& c : cases) {
        // Starting from negative infinity gives all tokens zero probability except those set
        // below, so the verdict depends on those few values alone.
        std::vector<float> values(kVocabulary, -kInf);
        values[5] = c.text;
        values[7] = c.extra;
        values[18] = values[19] = c.timestamp;
        EXPECT_EQ(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*makeLogits(values), 18),
                  c.above)
            << c.reason;
    }
}

// The comparison the rule is meant to make, in double: each log-probability rounded to 16 bits,
// the timestamps' ones summed and rounded, against the largest text one.
bool sixteenBitVerdict(const std::vector<float>& values, std::size_t timestampsBegin)
{
    // Subtracting the largest term before exponentiating keeps the exponentials at 1 or less, so
    // they cannot overflow. Adding it back afterwards restores the scale.
    const auto logSumExp = [](const auto& terms) {
        const double largest = *std::max_element(terms.begin(), terms.end());
        double sum = 0;
        for (const double term : terms) sum += std::exp(term - largest);
        return largest + std::log(sum);
    };
    // The normalizer covers the whole vocabulary, text and timestamps together, so a logit minus
    // this total is its log-probability.
    const double total = logSumExp(values);
    const auto rounded = [](double value) { return platform::Float16(static_cast<float>(value)).toFloat(); };
    std::vector<double> timestampLogProbs;
    for (std::size_t i = timestampsBegin; i < values.size(); ++i) timestampLogProbs.push_back(rounded(values[i] - total));
    // Subtracting one shared total does not change the order, so the largest raw text logit also
    // has the largest log-probability. Both sides of timestampsBegin must hold at least one value,
    // as the maximum of an empty range cannot be read.
    const float largestText = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(timestampsBegin));
    // The comparison is strict, so values that round to the same 16-bit number count as not above.
    return rounded(logSumExp(timestampLogProbs)) > rounded(largestText - total);
}

TEST(TimestampRulesFilter, TheShortcutAgreesWithTheSixteenBitComparison)
{
    // The real vocabulary's size and timestamp range, one set of logits with the timestamps'
    // shifted from well below the text's to well above them, and finely through the boundary,
    // where 16-bit rounding decides and only the exact way can tell.
    constexpr std::size_t kRealVocabulary = 51865;
    constexpr std::size_t kRealTimestampsBegin = 50364;
    // The fixed seed gives the same noise on each run, so a disagreement can be reproduced from
    // the offset printed with it.
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> base(kRealVocabulary);
    for (float& value : base) value = normal(generator);
    const auto shifted = [&](double offset) {
        std::vector<float> values(base.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double shift = i < kRealTimestampsBegin ? 0.0 : offset;
            // Rounding here makes the reference work on exactly the values that makeLogits stores
            // later. Otherwise the two sides would judge slightly different logits near the
            // boundary.
            values[i] = platform::Float16(static_cast<float>(base[i] + shift)).toFloat();
        }
        return values;
    };
    double below = -12.0;
    double above = 12.0;
    // The bisection needs a false verdict at the low end and a true one at the high end. Without
    // that bracket the search would settle on a meaningless point, so the test stops here.
    ASSERT_FALSE(sixteenBitVerdict(shifted(below), kRealTimestampsBegin));
    ASSERT_TRUE(sixteenBitVerdict(shifted(above), kRealTimestampsBegin));
    // Keeps below on the false side and above on the true side while halving the gap. Starting 24
    // apart, 22 halvings bring it under 1e-5.
    while (above - below > 1e-5) {
        const double middle = (below + above) / 2;
        (sixteenBitVerdict(shifted(middle), kRealTimestampsBegin) ? above : below) = middle;
    }
    std::vector<double> offsets;
    for (double offset = -12.0; offset <= 12.0; offset += 1.0) offsets.push_back(offset);
    // Adds 81 offsets in steps of 0.00025, reaching 0.01 to either side of the boundary, to the 25
    // whole-number offsets from -12 to 12.
    for (int step = -40; step <= 40; ++step) offsets.push_back(below + step * 2.5e-4);
    for (const double offset : offsets) {
        const auto values = shifted(offset);
        EXPECT_EQ(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(
                      *makeLogits(values), static_cast<std::int64_t>(kRealTimestampsBegin)),
                  sixteenBitVerdict(values, kRealTimestampsBegin))
            << "timestamps shifted by " << offset;
    }
}

TEST(TimestampRulesFilter, ProbabilityTestFailureIsLoggedAndSkipsTheRule)
{
    // The capture has to exist before the call so that it sees the logged line.
    const EngineLogCapture log(bracken::Logging::LogLevel::error);
    // The shape is right and just the element type is wrong, so the failure comes from the type.
    // The call is expected to log it and return false instead of throwing, which leaves the rule
    // unapplied.
    const platform::MLMultiArray wrongType({1, 1, kVocabulary}, platform::MLMultiArrayDataType::float32);
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(wrongType, 18));
    ASSERT_EQ(log.lines().size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this checks the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(log.lines()[0].rfind("TimestampRulesFilter error: ", 0), 0u) << log.lines()[0];
}

TEST(LogitsFilters, RejectLogitsOfAnotherShape)
{
    // Holds the right number of elements but in one dimension instead of [1, 1, V]. A matching
    // element count is not enough, and a null array is rejected with the same exception type.
    auto flat = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{kVocabulary},
                                                         platform::MLMultiArrayDataType::float16);
    SuppressTokensFilter filter({1});
    EXPECT_THROW(filter.filterLogits(flat, {}), std::invalid_argument);
    EXPECT_THROW(filter.filterLogits(nullptr, {}), std::invalid_argument);
}

} // namespace
} // namespace quillon::testing
