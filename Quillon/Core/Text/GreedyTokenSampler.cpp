/*
 * Picks the next token from one step's logits and appends it, with its log-probability, to copies
 * of the lists the caller passes in. Temperature 0 takes the largest logit directly; otherwise the
 * logits are scaled, turned into probabilities, cut to the top K and sampled with the random
 * source. The scaled path writes into scratch vectors held by the object, so calls to update on
 * one sampler must not overlap.
 */
#include "Quillon/Core/Text/GreedyTokenSampler.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Platform/Accelerate/Bnns.hpp"
#include "Quillon/Core/Text/LogitsSuppression.hpp"

namespace quillon {

std::uint64_t GreedyTokenSampler::secureRandom()
{
    std::uint64_t bits = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&bits);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already filled.
    while (filled < sizeof bits) {
        const auto got = ::getrandom(bytes + filled, sizeof bits - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bits;
}

// An empty function passed as the source is replaced with secureRandom, so draw can call random_
// without checking it.
GreedyTokenSampler::GreedyTokenSampler(platform::Float16 samplingTemperature, std::int64_t endToken,
                                       DecodingOptions options, RandomSource random)
    : temperature(samplingTemperature),
      eotToken(endToken),
      decodingOptions(std::move(options)),
      random_(random ? std::move(random) : RandomSource(secureRandom))
{
}

SamplingResult GreedyTokenSampler::update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                                          const std::vector<float>& logProbs)
{
    if (LogitsSuppression::vocabularySize(logits) < 1) throw std::invalid_argument("logits must not be empty");
    const Choice choice = choose(logits.values<platform::Float16>());
    SamplingResult result{.tokens = tokens, .logProbs = logProbs, .completed = choice.token == eotToken};
    result.tokens.push_back(choice.token);
    result.logProbs.push_back(choice.logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs)
{
    SamplingResult result{.tokens = tokens, .logProbs = logProbs, .completed = true};
    if (result.tokens.empty() || result.tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

GreedyTokenSampler::Choice GreedyTokenSampler::choose(std::span<const platform::Float16> logits)
{
    if (temperature.toFloat() == 0.0f) {
        // The largest logit's probability takes one pass over the logits, not a vector of them all.
        return {.token = static_cast<std::int64_t>(platform::BNNS::argmax(logits)),
                .logProb = std::log(platform::BNNS::largestProbability(logits))};
    }
    const std::span<const float> probabilities = scaledProbabilities(logits);
    const std::size_t token = drawAmongMostProbable(probabilities);
    // The log-probability comes from the softmax over the whole vocabulary; it is not renormalised
    // over the top K candidates.
    return {.token = static_cast<std::int64_t>(token), .logProb = std::log(probabilities[token])};
}

std::span<const float> GreedyTokenSampler::scaledProbabilities(std::span<const platform::Float16> logits)
{
    // 1/T rounded to half precision, then each logit × (1/T) rounded again: the scores the
    // softmax sees are those of a 16-bit pipeline.
    roundedScores_.resize(logits.size());
    probabilities_.resize(logits.size());
    const platform::Float16 inverse(1.0 / static_cast<double>(temperature.toFloat()));
    platform::BNNS::linear(logits, inverse, roundedScores_);
    platform::BNNS::softmax(roundedScores_, probabilities_);
    return probabilities_;
}

std::size_t GreedyTokenSampler::drawAmongMostProbable(std::span<const float> probabilities)
{
    // A topK of zero or less becomes 1, and one above the vocabulary size becomes that size.
    const auto k = static_cast<std::size_t>(
        std::clamp<std::int64_t>(decodingOptions.topK, 1, static_cast<std::int64_t>(probabilities.size())));
    const auto candidates = platform::BNNS::topK(probabilities, k);
    float sum = 0;
    for (const auto& candidate : candidates) sum += candidate.value;
    // The draw covers the candidates' own sum, so their probabilities need no rescaling. With 0.5
    // and 0.3 the sum is 0.8; a unit draw of 0.75 gives 0.6, which 0.5 does not pass and 0.8 does,
    // so the second is chosen.
    const float threshold = draw(sum);
    float running = 0;
    for (const auto& candidate : candidates) {
        running += candidate.value;
        if (running > threshold) return candidate.index;
    }
    return candidates.front().index; // when rounding lets no running sum pass the draw
}

float GreedyTokenSampler::draw(float upperBound)
{
    // The top 24 bits fit a float's significand exactly, giving multiples of 2^-24 from 0 to just
    // under 1.
    const float unit = static_cast<float>(random_() >> 40) * 0x1p-24f;
    const float value = unit * upperBound;
    // The product can round up to the bound itself; the next float below is then returned.
    return value < upperBound ? value : std::nextafter(upperBound, 0.0f);
}

} // namespace quillon
