/*
 * Validates a beam configuration but refuses to sample: update and finalize throw decodingFailed
 * whatever they are given. Construction derives maxCandidates from beam size and patience, and
 * reset empties finishedSequences.
 */
#include "Quillon/Core/Text/BeamSearchTokenSampler.hpp"

#include <cmath>
#include <string>

#include "BrackenCore/Describe.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

std::int64_t candidateCount(std::int64_t beamSize, float patience)
{
    const double product = std::trunc(static_cast<double>(beamSize) * static_cast<double>(patience));
    // Written as a negation so that a NaN patience, for which comparisons are false, is refused
    // too; the upper bound keeps the cast in range. A size of 5 with patience 1.5 gives 7.5, cut
    // to 7.
    if (!(product >= 1.0) || product > 1e15) {
        throw WhisperError::decodingFailed("Invalid beam size " + std::to_string(beamSize) + " or patience " +
                                           bracken::describe(patience));
    }
    return static_cast<std::int64_t>(product);
}

} // namespace

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t size, std::int64_t endToken, float beamPatience)
    : beamSize(size), eotToken(endToken), patience(beamPatience), maxCandidates(candidateCount(size, beamPatience))
{
}

SamplingResult BeamSearchTokenSampler::update(const std::vector<std::int64_t>&, const platform::MLMultiArray&,
                                              const std::vector<float>&)
{
    throw WhisperError::decodingFailed("Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<std::int64_t>&, const std::vector<float>&)
{
    throw WhisperError::decodingFailed("Not implemented: finalize(tokens:logProbs:)");
}

void BeamSearchTokenSampler::reset()
{
    finishedSequences.clear();
}

} // namespace quillon
