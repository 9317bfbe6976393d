/*
 * Carries one decoding's text, tokens and scores as a plain value; copies duplicate the strings
 * and maps but share the cache's arrays, which are held by shared pointers.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillon/Core/Models/DecodingCache.hpp"
#include "Quillon/Core/Models/DecodingFallback.hpp"
#include "Quillon/Core/Models/TranscriptionTimings.hpp"

namespace quillon {

// One window decoded at one temperature.
struct DecodingResult {
    std::string language;
    std::map<std::string, float> languageProbs;
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    // DecodingFallback::make returns a value with needsFallback false for silence, so presence
    // alone does not mean a retry.
    std::optional<DecodingFallback> fallback;

    static DecodingResult emptyResults() { return {}; }
};

} // namespace quillon
