// Greedy and top-K sampling over Float16 logits, the closing step, and the beam-search stub.
#include "DecodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "Quillon/Core/Text/BeamSearchTokenSampler.hpp"
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon::testing {
namespace {

using platform::Float16;

// Also the last index of the four-token vocabularies below, so a sampler can pick the end token
// from the logits like any other.
constexpr std::int64_t kEnd = 3;
// Marks a forbidden token: exp(-∞) is 0, so it adds nothing to the softmax total.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

DecodingOptions topK(int k)
{
    DecodingOptions options;
    options.topK = k;
    return options;
}

// The lambda is mutable because each draw advances the generator it owns. The standard fixes the
// output of mt19937_64, so a seed gives the same draws on every platform.
GreedyTokenSampler::RandomSource seeded(std::uint64_t seed)
{
    return [generator = std::mt19937_64(seed)]() mutable { return generator(); };
}

// Every draw returns the same bits, which lets a test place the draw at an exact point of the kept
// probability mass.
GreedyTokenSampler::RandomSource constant(std::uint64_t bits)
{
    return [bits] { return bits; };
}

// log softmax(logits × (1/T)) at `token`, with 1/T and every product rounded to half
// precision and the rest in double.
double halfPipelineLogProb(const std::vector<float>& logits, float temperature, std::size_t token)
{
    // The temperature is rounded before it is inverted, and the inverse is rounded again: 0.3
    // becomes 0.30005, and 1/0.30005 = 3.33279 becomes 3.33203.
    const Float16 inverse(1.0 / static_cast<double>(Float16(temperature).toFloat()));
    std::vector<double> scaled;
    for (const float logit : logits) {
        // The product of two half-precision values fits exactly in a float (11 + 11 bits against
        // 24), so the outer Float16 is the only rounding of the product.
        scaled.push_back(Float16(Float16(logit).toFloat() * inverse.toFloat()).toFloat());
    }
    // Subtracting the log of the sum equals taking the log of the quotient. For {0.5, 2, -1, 1} at
    // temperature 1 the sum is 12.124 and token 1 gets 2 - 2.4952 = -0.4952.
    double total = 0;
    for (const double value : scaled) total += std::exp(value);
    return scaled[token] - std::log(total);
}

TEST(GreedyTokenSampler, TemperatureZeroTakesTheLargestLogit)
{
    GreedyTokenSampler sampler(Float16(0.0f), kEnd, topK(5));
    const std::vector<float> values{0.5f, 2.0f, -1.0f, 1.0f};
    // The earlier tokens 7 and 8 lie outside the four-token vocabulary; update must carry them and
    // their log-probabilities over unchanged and append its own choice.
    const auto result = sampler.update({7, 8}, *makeLogits(values), {0.0f, -0.25f});
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{7, 8, 1}));
    ASSERT_EQ(result.logProbs.size(), 3u);
    EXPECT_EQ(result.logProbs[1], -0.25f);
    // At temperature 0 the log-probability is that of the unscaled logits, hence the helper's
    // temperature of 1.
    EXPECT_NEAR(result.logProbs[2], halfPipelineLogProb(values, 1.0f, 1), 1e-5);
    EXPECT_FALSE(result.completed);

    // Ties go to the first; the end token completes the sequence.
    EXPECT_EQ(sampler.update({}, *makeLogits({1.0f, 1.0f, 1.0f, 1.0f}), {}).tokens.back(), 0);
    const auto end = sampler.update({}, *makeLogits({0.0f, 0.0f, 0.0f, 4.0f}), {});
    EXPECT_EQ(end.tokens.back(), kEnd);
    EXPECT_TRUE(end.completed);
}

TEST(GreedyTokenSampler, ScalesByTheTemperatureInHalfPrecision)
{
    // 1/0.3 is 3.3339 in half precision and each scaled logit is rounded again; the
    // log-probability is that of the scaled softmax over the whole vocabulary.
    const std::vector<float> values{2.9f, 3.0f, 1.3f, -0.7f};
    // Keeping one candidate makes the choice independent of the seed, while the log-probability
    // still counts all four tokens.
    GreedyTokenSampler sampler(Float16(0.3f), kEnd, topK(1), seeded(1));
    const auto result = sampler.update({}, *makeLogits(values), {});
    EXPECT_EQ(result.tokens, std::vector<std::int64_t>{1});
    // The tolerance is tight enough to notice the rounding: without it the gap between the two
    // best scaled logits would be 0.3333 instead of 0.3359, moving the result by about 0.001.
    EXPECT_NEAR(result.logProbs[0], halfPipelineLogProb(values, 0.3f, 1), 1e-6);
}

TEST(GreedyTokenSampler, WalksTheTopKCandidatesByTheDraw)
{
    // Probabilities about 0.64, 0.24, 0.09, 0.03 for tokens 2, 0, 1, 3.
    const auto logits = makeLogits({1.0f, 0.0f, 2.0f, -1.0f});
    // The bits, read as a fraction of 2^64, are scaled to the sum of the kept probabilities, and
    // the candidates are walked from the most probable down. With k = 2 the sum is 0.8808, and
    // three quarters of it, 0.6606, lies past token 2's 0.6439, so token 0 is taken.
    const struct {
        std::uint64_t bits;
        int k;
        std::int64_t expected;
    } cases[] = {
        {0, 3, 2},                      // draw 0: the most probable
        {~std::uint64_t{0}, 3, 1},      // draw just below the sum: the last kept candidate
        {~std::uint64_t{0}, 1, 2},      // top-1 is greedy
        {std::uint64_t{3} << 62, 2, 0}, // three quarters of the kept mass: the second
        {~std::uint64_t{0}, 99, 3},     // k larger than the vocabulary keeps all of it
        {~std::uint64_t{0}, 0, 2},      // k below 1 keeps one
    };
    for (const auto& c : cases) {
        GreedyTokenSampler sampler(Float16(1.0f), kEnd, topK(c.k), constant(c.bits));
        EXPECT_EQ(sampler.update({}, *logits, {}).tokens.back(), c.expected) << "k " << c.k << " bits " << c.bits;
    }
}

TEST(GreedyTokenSampler, SeededDrawsRepeatAndFollowTheProbabilities)
{
    const auto logits = makeLogits({1.0f, 0.0f, 2.0f, -1.0f, kNegativeInfinity});
    // Each call builds its own sampler and generator, so runs share no state and equal seeds must
    // give equal sequences. Within a run the one sampler is kept, so its generator moves on with
    // every draw.
    const auto draw = [&logits](std::uint64_t seed) {
        GreedyTokenSampler sampler(Float16(1.0f), kEnd, topK(5), seeded(seed));
        std::map<std::int64_t, int> counts;
        std::vector<std::int64_t> sequence;
        for (int i = 0; i < 4000; ++i) {
            const auto token = sampler.update({}, *logits, {}).tokens.back();
            ++counts[token];
            sequence.push_back(token);
        }
        return std::pair(counts, sequence);
    };
    const auto [counts, sequence] = draw(42);
    EXPECT_EQ(sequence, draw(42).second);
    EXPECT_NE(sequence, draw(43).second);
    EXPECT_EQ(counts.count(4), 0u) << "a forbidden token is never drawn";
    // 0.6439 is e² / (e² + e + 1 + e⁻¹). Over 4000 draws the standard deviation is about 0.0076,
    // so the margin of 0.03 is roughly four of them.
    EXPECT_NEAR(counts.at(2) / 4000.0, 0.6439, 0.03);
    EXPECT_NEAR(counts.at(0) / 4000.0, 0.2369, 0.03);
    EXPECT_NEAR(counts.at(1) / 4000.0, 0.0871, 0.02);
}

TEST(GreedyTokenSampler, OneAllowedTokenIsChosenAtAnyTemperature)
{
    // With a single finite logit the softmax gives that token probability 1, so its
    // log-probability must be exactly 0 whatever the scaling. Keeping four candidates leaves the
    // forbidden tokens in reach of the draw, and they must still never be picked.
    const auto logits = makeLogits({kNegativeInfinity, kNegativeInfinity, -3.0f, kNegativeInfinity});
    for (const float temperature : {0.0f, 0.2f, 1.0f}) {
        GreedyTokenSampler sampler(Float16(temperature), kEnd, topK(4), seeded(7));
        for (int i = 0; i < 20; ++i) {
            const auto result = sampler.update({}, *logits, {});
            EXPECT_EQ(result.tokens.back(), 2) << temperature;
            EXPECT_EQ(result.logProbs.back(), 0.0f) << temperature;
        }
    }
}

TEST(GreedyTokenSampler, RejectsLogitsOfAnotherShape)
{
    GreedyTokenSampler sampler(Float16(0.0f), kEnd, topK(5));
    // Each array is wrong in one way: this one has the right element type but a single dimension,
    // the next has three dimensions but holds float32.
    const platform::MLMultiArray flat({4}, platform::MLMultiArrayDataType::float16);
    const platform::MLMultiArray wide({1, 1, 4}, platform::MLMultiArrayDataType::float32);
    EXPECT_THROW(sampler.update({}, flat, {}), std::invalid_argument);
    EXPECT_THROW(sampler.update({}, wide, {}), std::invalid_argument);
}

TEST(GreedyTokenSampler, FinalizeClosesTheSequenceWithTheEndToken)
{
    GreedyTokenSampler sampler(Float16(0.0f), kEnd, topK(5));
    // An empty sequence, an unfinished one, and one already ended. An added end token gets
    // log-probability 0, which leaves the sequence's sum unchanged; an end token already there
    // keeps its own -0.125 and is not repeated.
    const struct {
        std::vector<std::int64_t> tokens;
        std::vector<float> logProbs;
        SamplingResult expected;
    } cases[] = {
        {{}, {}, {{kEnd}, {0.0f}, true}},
        {{1, 2}, {-0.5f, -0.25f}, {{1, 2, kEnd}, {-0.5f, -0.25f, 0.0f}, true}},
        {{1, kEnd}, {-0.5f, -0.125f}, {{1, kEnd}, {-0.5f, -0.125f}, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(sampler.finalize(c.tokens, c.logProbs), c.expected);
}

TEST(BeamSearchTokenSampler, RefusesAnEmptyBeamAndEveryStep)
{
    try {
        // The candidate count is beam size times patience, cut to a whole number: 2 × 0.25 = 0.5
        // leaves none and is refused, while 5 × 1.5 = 7.5 below gives 7.
        BeamSearchTokenSampler(2, kEnd, 0.25f);
        ADD_FAILURE() << "an empty beam was accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Invalid beam size 2 or patience 0.25");
    }
    BeamSearchTokenSampler sampler(5, kEnd, 1.5f);
    EXPECT_EQ(sampler.maxCandidates, 7);
    // Construction succeeds, but sampling does not: update throws with the name of the missing
    // step, and finalize throws the same error type.
    try {
        sampler.update({}, *makeLogits({0.0f}), {});
        ADD_FAILURE() << "update ran";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Not implemented: update(tokens:logits:logProbs:)");
    }
    EXPECT_THROW(sampler.finalize({}, {}), WhisperError);
}

} // namespace
} // namespace quillon::testing
