#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Hyper-parameters of a Whisper model. Encoder and decoder share the embedding width.
struct WhisperDimensions {
    std::int64_t melBins = 80;
    std::int64_t audioFrames = 1500; // encoder positions (30 s at 20 ms)
    std::int64_t width = 384;
    std::int64_t encoderLayers = 4;
    std::int64_t encoderHeads = 6;
    std::int64_t encoderFeedForward = 1536;
    std::int64_t decoderLayers = 4;
    std::int64_t decoderHeads = 6;
    std::int64_t decoderFeedForward = 1536;
    std::int64_t vocabulary = 51865;
    std::int64_t textPositions = 448; // learned decoder positions

    [[nodiscard]] std::int64_t melFrames() const { return 2 * audioFrames; }

    // Reads the fields of a Hugging Face `config.json` (model.json keeps the same keys);
    // throws std::runtime_error on a missing or inconsistent field.
    static WhisperDimensions fromHuggingFaceConfig(const nlohmann::json& config);
    [[nodiscard]] nlohmann::json toHuggingFaceConfig() const;

    // Throws std::runtime_error when a width, count or head split is impossible.
    void validate() const;

    // The smallest model worth running: width 64, 2 + 2 layers of 4 heads, with the real
    // vocabulary and frame count, so that tests exercise every real shape cheaply.
    static WhisperDimensions micro();

    // The published sizes "tiny", "base" and "small" (multilingual vocabulary); nothing for
    // another name.
    static std::optional<WhisperDimensions> ofSize(std::string_view name);
};

// (layer, head) pairs whose cross-attention follows the audio timing.
using AlignmentHeads = std::vector<std::pair<std::int64_t, std::int64_t>>;

} // namespace platform
