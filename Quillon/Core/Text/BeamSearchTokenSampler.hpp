#pragma once

#include <cstdint>
#include <vector>

#include "Quillon/Core/Text/TokenSampling.hpp"

namespace quillon {

// Beam search is not implemented; the type exists so that the sampler interface has a second
// implementation to grow into. Its operations refuse with a WhisperError (decodingFailed).
class BeamSearchTokenSampler final : public TokenSampling {
public:
    // Throws WhisperError (decodingFailed) when beamSize × patience, truncated, is below 1.
    BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience = 1.0f);

    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;
    void reset();

    std::int64_t beamSize;
    std::int64_t eotToken;
    float patience;
    std::int64_t maxCandidates;
    std::vector<float> finishedSequences;
};

} // namespace quillon
