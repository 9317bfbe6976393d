/*
 * Judges one decoding by testing its scores in a fixed order, where the first match returns and an
 * unset threshold skips its test.
 */
#include "Quillon/Core/Models/DecodingFallback.hpp"

namespace quillon {

std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb)
{
    if (isFirstTokenLogProbTooLow) {
        return DecodingFallback{true, "firstTokenLogProbThreshold"};
    }
    // Tested before the two quality rules, so silence wins: with the default thresholds,
    // noSpeechProb 0.7 and avgLogProb -1.2 give "silence" without a retry.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
        return DecodingFallback{false, "silence"};
    }
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
        return DecodingFallback{true, "logProbThreshold"};
    }
    return std::nullopt;
}

} // namespace quillon
