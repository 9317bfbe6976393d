#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillon/Core/Models/ChunkingStrategy.hpp"
#include "Quillon/Core/Models/DecodingTask.hpp"

namespace quillon {

// The settings of one transcription. A plain aggregate holds exactly what it is given;
// `make` is the initialiser, which resolves its three wider arguments.
struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> supressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy;

    // Takes every field from `fields` but the three wider ones: an absent `detectLanguage`
    // becomes !usePrefillPrompt, absent `supressTokens` empty, absent `concurrentWorkerCount`
    // 16 (an explicit 0 is kept).
    static DecodingOptions make(DecodingOptions fields, std::optional<bool> detectLanguage = std::nullopt,
                                std::optional<std::vector<int>> supressTokens = std::nullopt,
                                std::optional<int> concurrentWorkerCount = std::nullopt);

    // Clip timestamps as (start, end) sample pairs, exactly as given: neither sorted nor
    // clamped. Throws std::invalid_argument for a timestamp that is not finite or too large.
    std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(std::int64_t contentFrames) const;

    nlohmann::ordered_json toJson() const;
    // Throws the JSON library's error when a required key is missing or mistyped.
    static DecodingOptions fromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon
