#pragma once

#include "Platform/CoreML/Whisper/WhisperTensors.hpp"

#include <cstdint>
#include <string>

namespace platform {

// The tensors of one pre-norm attention block, as the encoder and decoder checkpoints name
// them: "<prefix>.q_proj.weight" … and "<normName>.weight". The key projection has no bias.
struct WhisperAttentionWeights {
    const float* normWeight;
    const float* normBias;
    whisper::WeightRows queryWeight;
    const float* queryBias;
    whisper::WeightRows keyWeight;
    whisper::WeightRows valueWeight;
    const float* valueBias;
    whisper::WeightRows outputWeight;
    const float* outputBias;

    // Throws MLModelError when a tensor is missing or not [width] / [width, width].
    static WhisperAttentionWeights bind(const WhisperTensors& tensors, std::int64_t width, const std::string& prefix,
                                        const std::string& normName);
};

} // namespace platform
