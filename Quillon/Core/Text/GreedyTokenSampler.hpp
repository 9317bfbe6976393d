#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Foundation/Float16.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Text/TokenSampling.hpp"

namespace quillon {

// The largest logit at temperature 0; above it, a draw among the `topK` most probable tokens of
// the temperature-scaled softmax. The scaling is done in 16-bit precision.
class GreedyTokenSampler final : public TokenSampling {
public:
    // 64 uniformly random bits per call.
    using RandomSource = std::function<std::uint64_t()>;

    // The system's secure random generator.
    static std::uint64_t secureRandom();

    GreedyTokenSampler(platform::Float16 temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                       RandomSource random = secureRandom);

    // Throws std::invalid_argument for logits that are not Float16 [1, 1, V] with V ≥ 1.
    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    // Appends `eotToken` (log-probability 0) unless the sequence already ends with it.
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;

    platform::Float16 temperature;
    std::int64_t eotToken;
    DecodingOptions decodingOptions; // only `topK` is read

private:
    struct Choice {
        std::int64_t token = 0;
        float logProb = 0;
    };

    Choice choose(std::span<const platform::Float16> logits);
    // softmax(logits × 1/T), each step in half precision; a view of `probabilities_`.
    std::span<const float> scaledProbabilities(std::span<const platform::Float16> logits);
    // A draw among the `topK` most probable tokens, in proportion to their probabilities.
    std::size_t drawAmongMostProbable(std::span<const float> probabilities);
    // Uniform in [0, upperBound).
    float draw(float upperBound);

    RandomSource random_;
    // Scratch of one vocabulary's size, kept from token to token: the scores in half precision,
    // and their probabilities.
    std::vector<platform::Float16> roundedScores_;
    std::vector<float> probabilities_;
};

} // namespace quillon
