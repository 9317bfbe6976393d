#pragma once

#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Writes a random-weight Whisper checkpoint in the Hugging Face layout (config.json,
// generation_config.json, model.safetensors) for tests and benchmarks. The same seed gives
// the same bytes on every machine. At weightScale 1, weights are scaled so activations stay
// near unit size through any depth; the encoder positions are the real sinusoids.
struct WhisperCheckpointGenerator {
    WhisperDimensions dimensions;
    AlignmentHeads alignmentHeads;
    std::uint64_t seed = 1;
    std::string dtype = "F32"; // or "F16"
    // Multiplies the matrices' weights: activations, attention scores and logits grow with it.
    float weightScale = 1.0f;

    // Creates `folder` when needed; throws std::runtime_error on a write error.
    void write(const std::filesystem::path& folder) const;
};

} // namespace platform
