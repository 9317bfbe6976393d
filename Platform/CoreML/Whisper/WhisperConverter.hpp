#pragma once

#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Turns a Whisper checkpoint in the Hugging Face layout (config.json, optional
// generation_config.json, model.safetensors in float32, float16 or bfloat16, standard tensor
// names) into a variant folder "openai_whisper-<variant>" holding MelSpectrogram.mlmodelc,
// AudioEncoder.mlmodelc, TextDecoder.mlmodelc and the tokenizer files.
struct WhisperConverter {
    static constexpr std::int64_t kDecoderCacheLength = 224;
    static constexpr std::int64_t kSamplesPerMelFrame = 160;

    std::filesystem::path checkpoint;
    // Where tokenizer.json and tokenizer_config.json are taken from; the checkpoint by default.
    std::optional<std::filesystem::path> tokenizerFolder;

    // The variant's name from the vocabulary size and width, as the engine detects it.
    static std::string variantName(std::int64_t vocabulary, std::int64_t width);

    // Writes the variant folder below `outputRoot` and returns it. Throws std::runtime_error
    // naming the offending file for a missing or malformed input.
    std::filesystem::path convert(const std::filesystem::path& outputRoot) const;
};

} // namespace platform
