#pragma once

#include "Platform/CoreML/Whisper/WhisperTensors.hpp"

#include <cstdint>
#include <string>

namespace platform {

// The tensors of one pre-norm GELU MLP block: "<layer>final_layer_norm.*", "<layer>fc1.*" and
// "<layer>fc2.*", the same in encoder and decoder layers.
struct WhisperFeedForwardWeights {
    const float* normWeight;
    const float* normBias;
    whisper::WeightRows fc1Weight;
    const float* fc1Bias;
    whisper::WeightRows fc2Weight;
    const float* fc2Bias;

    // `layerPrefix` ends with the dot, e.g. "layers.3.". Throws MLModelError when a tensor is
    // missing or has the wrong shape.
    static WhisperFeedForwardWeights bind(const WhisperTensors& tensors, std::int64_t width, std::int64_t feedForward,
                                          const std::string& layerPrefix);
};

} // namespace platform
