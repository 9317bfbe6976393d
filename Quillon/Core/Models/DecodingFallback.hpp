#pragma once

#include <optional>
#include <string>

#include "Quillon/Core/DecodingOptions.hpp"

namespace quillon {

// The verdict on one decoding: decode the window again at the next temperature, and why.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    // The first rule that holds decides; no value when none does. Comparisons are strict and
    // a NaN operand satisfies no rule.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);

    bool operator==(const DecodingFallback&) const = default;
};

} // namespace quillon
