#pragma once

#include "Platform/CoreML/Whisper/WhisperDimensions.hpp"
#include "Platform/CoreML/Whisper/WhisperTensors.hpp"

#include <vector>

namespace platform {

// Whisper's audio encoder: two convolutions with GELU (the second halving time), sinusoidal
// positions, pre-norm transformer blocks, final LayerNorm. Stateless after construction, so
// encode() may run on several threads at once.
class WhisperEncoder {
public:
    // Binds the tensors (named as in the checkpoint below "model.encoder."); throws
    // MLModelError when one is missing or has the wrong shape.
    WhisperEncoder(const WhisperDimensions& dimensions, WhisperTensors tensors);

    // mel [melBins, melFrames] band-major → embeddings [audioFrames, width] time-major.
    [[nodiscard]] std::vector<float> encode(const float* mel) const;

    [[nodiscard]] const WhisperDimensions& dimensions() const { return dimensions_; }

    // Whisper's fixed positions: [sin(t·f_i) | cos(t·f_i)], f_i = 10000^(-i/(width/2-1)).
    static std::vector<float> sinusoids(std::size_t frames, std::size_t width);

private:
    struct Layer {
        const float* attentionNormWeight;
        const float* attentionNormBias;
        const float* queryWeight;
        const float* queryBias;
        const float* keyWeight;
        const float* valueWeight;
        const float* valueBias;
        const float* outputWeight;
        const float* outputBias;
        const float* mlpNormWeight;
        const float* mlpNormBias;
        const float* fc1Weight;
        const float* fc1Bias;
        const float* fc2Weight;
        const float* fc2Bias;
    };

    void attention(const Layer& layer, std::vector<float>& x) const;
    void feedForward(const Layer& layer, std::vector<float>& x) const;

    WhisperDimensions dimensions_;
    WhisperTensors tensors_;
    const float* conv1Weight_;
    const float* conv1Bias_;
    const float* conv2Weight_;
    const float* conv2Bias_;
    const float* positions_;
    const float* finalNormWeight_;
    const float* finalNormBias_;
    std::vector<Layer> layers_;
};

} // namespace platform
