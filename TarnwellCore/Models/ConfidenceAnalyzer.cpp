/*
 * Condenses token log probabilities into one confidence and sorts a confidence into a band.
 */
#include "TarnwellCore/Models/ConfidenceAnalyzer.hpp"

#include "TarnwellCore/Models/ConfidenceThreshold.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarnwell::ConfidenceAnalyzer {

ConfidenceLevel analyze(double confidence)
{
    // The higher threshold is tested first; NaN fails both comparisons and falls through to swipe.
    if (confidence >= ConfidenceThreshold::silent) return ConfidenceLevel::silent;
    if (confidence >= ConfidenceThreshold::soft) return ConfidenceLevel::soft;
    return ConfidenceLevel::swipe;
}

double aggregateConfidence(const std::vector<TranscriptionSegment>& segments)
{
    double sum = 0;
    std::size_t count = 0;
    for (const TranscriptionSegment& segment : segments) {
        for (const TokenInfo& token : segment.tokens) {
            sum += token.logProbability;
            ++count;
        }
    }
    if (count == 0) return 0;
    // Averaging logarithms gives the geometric mean: probabilities 0.5 and 0.8 give about 0.632,
    // which is soft.
    const double mean = std::exp(sum / static_cast<double>(count));
    // Tested before the clamp, which would let NaN through.
    if (std::isnan(mean)) return 0;
    return std::clamp(mean, 0.0, 1.0);
}

} // namespace tarnwell::ConfidenceAnalyzer
